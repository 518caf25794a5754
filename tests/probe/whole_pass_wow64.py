#!/usr/bin/env python3
"""One whole collection pass in a 64-bit wine prefix, checked against the stored
document it must give.

1. Lays the machine description out in the prefix (layout_products.py); the prefix
   is made first when it does not exist (and made anew when this script made it
   for another description). When the lay-out made services, the
   prefix's wineserver is stopped so that the pass runs in a new session whose
   service manager lists them: PREFIX must be one that nothing else is using.
2. Lays out a client tree in C:\\TarnPass: the App Paths entries of PelorHost.exe
   and HxTray.exe in the 32-bit view (where the 32-bit plug-in reads them), the
   scripting module, the logging double, the rules file config/dirprotect.dat and
   the run-mode switch.
3. Runs `tarn-host runmode on` and `tarn-host collect` under WOW64 and compares each
   installation of the stored document (type, ver, first directory, allow_process,
   and any other member the expectation names) with the expectation file, in order.

The scripting module is the real one (BIN/probe/ProbeLua.dll), which discovers the
installations and writes the mapping file itself. With --probe-result and
--mapping the scripting double BIN/ProbeLua.dll is used instead: it hands out the
given discovery result, and the given mapping file is put in place.
Usage: whole_pass_wow64.py BIN PREFIX DESCRIPTION.json EXPECT.json
       [--probe-result FILE --mapping FILE] [--rules FILE]
Exit status 0 when the stored document matches.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import layout_products  # noqa: E402

WINE64 = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine64"
WINE32 = "/usr/lib/wine/wine" if os.path.exists("/usr/lib/wine/wine") else "wine"
CLIENT = "C:\\TarnPass"


def wine_env(prefix):
    return dict(layout_products.wine_env(prefix), TARN_OSTLOG_FILE=CLIENT + "\\ostlog.txt")


def run(args, env, what):
    with tempfile.TemporaryFile() as output:
        done = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=output,
                              stderr=subprocess.STDOUT)
        output.seek(0)
        text = output.read().decode(errors="replace")
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (what, done.returncode, text.strip()))
    return text


MADE_FOR = ".whole-pass-description"


def make_prefix(prefix, description_text):
    """Makes the prefix when it does not exist. A prefix that this script made for
    another description is made anew: the lay-out never replaces the services an
    earlier one made, which would otherwise stay with their old command lines. A
    prefix made elsewhere is used as it is."""
    marker = os.path.join(prefix, MADE_FOR)
    digest = hashlib.sha256(description_text.encode("utf-8")).hexdigest()
    if os.path.isdir(os.path.join(prefix, "drive_c")):
        if not os.path.exists(marker):
            return
        with open(marker) as handle:
            if handle.read().strip() == digest:
                return
        print("layout: %s was made for another description; it is made anew" % prefix)
        layout_products.restart_server(WINE64, prefix)
        shutil.rmtree(prefix)
    os.makedirs(prefix, exist_ok=True)
    env = wine_env(prefix)
    run([WINE64, "wineboot", "-i"], env, "wineboot")
    with open(marker, "w") as handle:
        handle.write(digest + "\n")


def client_tree(prefix, bin_dir, rules, probe_result, mapping):
    root = layout_products.host_path(prefix, CLIENT)
    shutil.rmtree(root, ignore_errors=True)
    pelorhost, hxtray = os.path.join(root, "PelorHost"), os.path.join(root, "HxTray")
    for folder in ("hxEng/kvdp/dbrules/dirprotect", "EngConfig", "hxEng/CollectInfo/data"):
        os.makedirs(os.path.join(pelorhost, folder))
    for folder in ("HxEng", "HxClient/config/data"):
        os.makedirs(os.path.join(hxtray, folder))
    if probe_result:
        shutil.copyfile(os.path.join(bin_dir, "ProbeLua.dll"), os.path.join(pelorhost, "ProbeLua.dll"))
        shutil.copyfile(probe_result, os.path.join(root, "probe_result.json"))
        shutil.copyfile(mapping, os.path.join(pelorhost, "EngConfig", "dp_env_mapping.json"))
    else:
        shutil.copyfile(os.path.join(bin_dir, "probe", "ProbeLua.dll"), os.path.join(pelorhost, "ProbeLua.dll"))
    shutil.copyfile(os.path.join(bin_dir, "OstLog.dll"), os.path.join(hxtray, "HxEng", "OstLog.dll"))
    shutil.copyfile(rules, os.path.join(pelorhost, "hxEng", "kvdp", "dbrules", "dirprotect", "dirprotect.dat"))
    with open(os.path.join(hxtray, "HxClient", "config", "data", "beaswitch.dat"), "w", newline="") as switch:
        switch.write("[global_switch]\r\ndb_runmode=0\r\n")
    return os.path.join(pelorhost, "hxEng", "CollectInfo", "data", "dp_db_collect.dat")


def compare(stored, expected):
    """The differences between the stored installations and the expected ones."""
    problems = []
    if len(stored) != len(expected):
        problems.append("%d installations stored, %d expected" % (len(stored), len(expected)))
    for index, (have, want) in enumerate(zip(stored, expected)):
        data = have.get("data") or [None]
        got = {"type": have.get("type"), "ver": have.get("ver"), "install": data[0],
               "allow_process": have.get("allow_process")}
        # Any other member the expectation names is compared as stored.
        for member in want:
            if member not in got:
                got[member] = have.get(member)
        for member in got:
            if got[member] != want.get(member):
                problems.append("[%d] %s: stored %s, expected %s" % (
                    index, member, json.dumps(got[member]), json.dumps(want.get(member))))
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin")
    parser.add_argument("prefix")
    parser.add_argument("description")
    parser.add_argument("expect")
    parser.add_argument("--probe-result")
    parser.add_argument("--mapping")
    parser.add_argument("--rules", default=os.path.join(ROOT, "config", "dirprotect.dat"))
    options = parser.parse_args(argv)
    if bool(options.probe_result) != bool(options.mapping):
        parser.error("--probe-result and --mapping go together")
    prefix, bin_dir = os.path.abspath(options.prefix), os.path.abspath(options.bin)
    with open(options.description, encoding="utf-8") as handle:
        description_text = handle.read()
    description = json.loads(description_text)
    with open(options.expect, encoding="utf-8") as handle:
        expected = json.load(handle)["installations"]

    make_prefix(prefix, description_text)
    created = []
    for note in layout_products.lay_out(prefix, description, WINE64, created):
        print("layout: %s" % note)
    if created:
        print("layout: services %s made; the prefix's wineserver starts again" % ", ".join(created))
        layout_products.restart_server(WINE64, prefix)
    stored_path = client_tree(prefix, bin_dir, options.rules, options.probe_result, options.mapping)

    env = wine_env(prefix)
    if options.probe_result:
        env["TARN_PROBE_RESULT"] = CLIENT + "\\probe_result.json"
    app_paths = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"
    for name, folder in (("PelorHost.exe", "PelorHost"), ("HxTray.exe", "HxTray")):
        run([WINE64, "reg", "add", app_paths + name, "/v", "Path", "/t", "REG_SZ",
             "/d", CLIENT + "\\" + folder, "/f", "/reg:32"], env, "reg add " + name)
    host = os.path.join(bin_dir, "tarn-host.exe")
    run([WINE32, host, "runmode", "on"], env, "tarn-host runmode on")
    print(run([WINE32, host, "collect"], env, "tarn-host collect"))

    with open(stored_path, encoding="utf-8-sig") as handle:
        stored = json.load(handle)
    problems = compare(stored if isinstance(stored, list) else [], expected)
    for problem in problems:
        print("whole pass: " + problem)
    print("whole pass: %s" % ("stored document as expected" if not problems else "MISMATCH"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
