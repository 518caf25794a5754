#!/usr/bin/env python3
"""The release's packing step (release.py pack) over the packing fixtures of the
Windows test tree: two copies of the plug-in that trust one throwaway key pair,
one built as a development-key build and one not.

- A key is a development key once its fingerprint is in the record
  (tools/modsign/dev_keys.py), also as a copy elsewhere.
- A release from keys that are not development keys carries no mark: zip and
  folder named <product>-<version>-win32, INSTALL.txt without the banner, no
  SpecialBuild in the version resource, "development_keys": false.
- A release from keys in the record of development keys, or from a build that
  marked its keys, is marked in all four places.
- A release whose binaries are not marked as its keys require is refused, and
  leaves no zip; so is one whose plug-in trusts other keys than the manifest's,
  or whose key resource gives a fingerprint that is not its key's.
- The README's "Writing rules" (with the reasons of tarn-rules explain) and "Trying
  rules safely" ship as RULES.txt, with its line in INSTALL.txt.
- SHA256SUMS covers every other file, include/ICollectPlugin.h among them, and
  release.py check refuses a folder with a file missing from it, a listed file
  missing, a changed file or a line too many.

Usage: pack_test.py --fixture DIR --work DIR --dev-host TARN-HOST.exe --build-key0 PEM --key PEM
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
RELEASE = os.path.join(os.path.dirname(HERE), "release.py")
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(HERE))
import release  # noqa: E402

FAILURES = []


def check(ok, what):
    print("%s %s" % ("ok  " if ok else "FAIL", what), flush=True)
    if not ok:
        FAILURES.append(what)


def run_pack(manifest, out):
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    return subprocess.run([sys.executable, RELEASE, "pack", "--manifest", manifest, "--out", out],
                          capture_output=True, text=True)


def write_manifest(base, path, record, **changes):
    with open(base) as f:
        manifest = json.load(f)
    manifest["dev_key_record"] = record
    manifest.update(changes)
    with open(path, "w") as f:
        json.dump(manifest, f, indent=2)
    return path


def zips(out):
    return sorted(n for n in os.listdir(out) if n.endswith(".zip"))


def inspect(out):
    """What a packed release says about itself, from its zip alone."""
    (zip_name,) = zips(out)
    with zipfile.ZipFile(os.path.join(out, zip_name)) as archive:
        names = archive.namelist()
        top = names[0].split("/")[0]
        install = archive.read(top + "/INSTALL.txt").decode("utf-8")
        dll = archive.read(top + "/TarnCollect.dll")
        header = archive.read(top + "/include/ICollectPlugin.h")
        rules = archive.read(top + "/RULES.txt").decode("utf-8") if top + "/RULES.txt" in names else ""
    flags, strings = release.version_info(release.Image(dll))
    with open(os.path.join(out, "release-result.json")) as f:
        result = json.load(f)
    return {"zip": zip_name, "top": top, "names": names, "install": install, "flags": flags,
            "strings": strings, "result": result, "header": header, "rules": rules}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--dev-host", required=True)
    parser.add_argument("--build-key0", required=True)
    parser.add_argument("--key", required=True, help="the throwaway public key the fixtures trust")
    args = parser.parse_args()
    if os.path.isdir(args.work):
        shutil.rmtree(args.work)
    os.makedirs(args.work)
    fixture = args.fixture
    public = args.key
    empty_record = os.path.join(args.work, "no-record.txt")
    record = os.path.join(args.work, "record.txt")
    dev_keys = os.path.join(release.SOURCE, "tools", "modsign", "dev_keys.py")

    def key_kind(key_record):
        return subprocess.run([sys.executable, dev_keys, "check", key_record, args.build_key0, public],
                              capture_output=True, text=True, check=True).stdout.strip()

    # The record: a key is a development key once recorded, wherever it lies; a
    # second entry of the same key adds no line.
    check(key_kind(record) == "real", "a key not in the record is a real one")
    for _ in range(2):
        subprocess.run([sys.executable, dev_keys, "record", record, public], check=True)
    copied = os.path.join(args.work, "copied-key.pem")
    shutil.copyfile(public, copied)
    fingerprint = release.key_header.key_fingerprint(public)
    with open(record) as f:
        entries = [line for line in f if line.startswith(fingerprint)]
    check(len(entries) == 1 and key_kind(record) == "development" and
          subprocess.run([sys.executable, dev_keys, "check", record, copied], capture_output=True,
                         text=True).stdout.strip() == "development",
          "a recorded key is a development key, also as a copy elsewhere; recorded once")
    with open(os.path.join(release.SOURCE, "include", "ICollectPlugin.h"), "rb") as f:
        source_header = f.read()
    with open(os.path.join(fixture, "real-manifest.json")) as f:
        version = json.load(f)["version"]

    # The kinds of release: (name, manifest, record, marked).
    kinds = [
        ("real keys", "real", empty_record, False),
        ("keys in the record of development keys", "dev", record, True),
        ("a build that marked its keys, with no record", "dev", empty_record, True),
    ]
    for what, kind, key_record, marked in kinds:
        out = os.path.join(args.work, kind + "-" + os.path.basename(key_record).split(".")[0])
        manifest = write_manifest(os.path.join(fixture, kind + "-manifest.json"), out + ".json", key_record)
        packed = run_pack(manifest, out)
        check(packed.returncode == 0, "%s: packed (%s)" % (what, packed.stderr.strip()[-300:]))
        if packed.returncode != 0:
            continue
        seen = inspect(out)
        folder = "TarnCollect-%s%s-win32" % (version, "-devkeys" if marked else "")
        check(seen["zip"] == folder + ".zip", "%s: zip named %s" % (what, seen["zip"]))
        check(seen["top"] == folder and all(n.startswith(folder + "/") for n in seen["names"]) and
              os.path.isdir(os.path.join(out, "stage", folder)),
              "%s: the folder in the zip and the staged folder named %s" % (what, seen["top"]))
        first = seen["install"].splitlines()[0]
        check(first.startswith("*** DEVELOPMENT MODULE KEYS") == marked and
              ("DEVELOPMENT" in seen["install"]) == marked,
              "%s: INSTALL.txt begins with \"%s\"" % (what, first))
        check(bool(seen["flags"] & release.VS_FF_SPECIALBUILD) == marked and
              ("development module keys" in seen["strings"].get("SpecialBuild", "").lower()) == marked,
              "%s: version resource special build %r" % (what, seen["strings"].get("SpecialBuild")))
        check(seen["result"]["development_keys"] is marked and
              ("devkeys" in json.dumps(seen["result"])) == marked and ("warning" in seen["result"]) == marked,
              "%s: result file development_keys %s" % (what, seen["result"]["development_keys"]))
        check([k["sha256"] for k in seen["result"]["module_keys"]] == [fingerprint, fingerprint] and
              fingerprint in seen["install"],
              "%s: the result file and INSTALL.txt name the key fingerprints" % what)
        check(seen["header"] == source_header, "%s: include/ICollectPlugin.h is the interface header" % what)
        check(seen["rules"].startswith("## Writing rules\r\n") and "tarn-rules check" in seen["rules"] and
              "\r\n## Trying rules safely\r\n" in seen["rules"] and "`signature_check_failed`" in seen["rules"] and
              "\n  RULES.txt " in seen["install"].replace("\r\n", "\n"),
              "%s: RULES.txt holds the README's \"Writing rules\" and \"Trying rules safely\", listed in "
              "INSTALL.txt" % what)
        for line in ("App Paths\\PelorHost.exe, value Path", "App Paths\\HxTray.exe, value Path",
                     "<PelorHost root>\\hxEng\\CollectInfo\\data\\dp_db_collect.dat",
                     "<HxTray root>\\HxClient\\config\\data\\beaswitch.dat", "<PelorHost root>\\ProbeLua.dll",
                     "include/ICollectPlugin.h"):
            check(line in seen["install"], "%s: INSTALL.txt names %s" % (what, line))
        check(not release.sums_problems(release.read_folder(os.path.join(out, seen["zip"]))),
              "%s: SHA256SUMS of the zip covers every other file" % what)

    # Refused: binaries not marked as their keys require, keys not the manifest's.
    host_marked = release.dev_mark(args.dev_host) is not None
    host = {"target": "tarn-host", "file": args.dev_host, "about": "the host"}
    refusals = [
        ("unmarked binaries from keys in the record", "real", record, {}, "refusing to pack an unmarked release"),
        # tarn-host of this tree carries its own tree's mark: beside a plug-in of the
        # other kind the marks disagree.
        ("binaries marked unlike the plug-in's keys", "real" if host_marked else "dev", empty_record,
         {"host": host}, "development-key mark" if host_marked else "refusing to pack an unmarked release"),
        ("a plug-in that trusts other keys than the manifest's", "real", empty_record,
         {"module_public_key0": args.build_key0}, "the plug-in trusts module key 0 sha256"),
    ]
    # A key resource whose fingerprint is not its key's.
    forged = os.path.join(args.work, "forged", "TarnCollect.dll")
    os.makedirs(os.path.dirname(forged))
    with open(os.path.join(fixture, "real", "TarnCollect.dll"), "rb") as f:
        data = bytearray(f.read())
    at = data.find(release.key_header.RESOURCE_MAGIC) + 16 + 4
    data[at] ^= 0xFF
    with open(forged, "wb") as f:
        f.write(data)
    refusals.append(("a key resource whose fingerprint is not its key's", "real", empty_record,
                     {"plugin": forged, "shipped": [{"target": "forged", "file": forged, "about": "forged"}]},
                     "does not belong to its key"))
    for what, kind, key_record, changes, message in refusals:
        base = os.path.join(fixture, kind + "-manifest.json")
        if "host" in changes:
            with open(base) as f:
                changes = {"shipped": json.load(f)["shipped"] + [changes["host"]]}
        out = os.path.join(args.work, "refused")
        packed = run_pack(write_manifest(base, out + ".json", key_record, **changes), out)
        check(packed.returncode != 0 and message in packed.stderr and not zips(out),
              "%s: refused, no zip (%s)" % (what, packed.stderr.strip()[-300:]))

    # release.py check over altered copies of a staged folder.
    stage = os.path.join(args.work, "real-no-record", "stage", "TarnCollect-%s-win32" % version)

    def missing_line(folder):
        path = os.path.join(folder, "SHA256SUMS")
        with open(path) as f:
            lines = [l for l in f if not l.rstrip().endswith("include/ICollectPlugin.h")]
        with open(path, "w") as f:
            f.writelines(lines)

    def extra_line(folder):
        with open(os.path.join(folder, "SHA256SUMS"), "a") as f:
            f.write("%s  NOTES.txt\n" % ("0" * 64))

    def changed(folder):
        with open(os.path.join(folder, "dirprotect.dat" if os.path.exists(os.path.join(folder, "dirprotect.dat"))
                               else "INSTALL.txt"), "ab") as f:
            f.write(b" ")

    alterations = [
        ("as packed", lambda folder: None, 0, ""),
        ("a file not in SHA256SUMS", missing_line, 1, "include/ICollectPlugin.h is not in SHA256SUMS"),
        ("a new file beside the others", lambda folder: open(os.path.join(folder, "extra.txt"), "w").close(), 1,
         "extra.txt is not in SHA256SUMS"),
        ("a listed file missing", lambda folder: os.remove(os.path.join(folder, "TarnCollect.dll.debug")), 1,
         "TarnCollect.dll.debug is in SHA256SUMS but not in the folder"),
        ("a line for a file that is not there", extra_line, 1, "NOTES.txt is in SHA256SUMS but not in the folder"),
        ("a changed file", changed, 1, "does not have the digest"),
    ]
    for what, alter, status, message in alterations:
        copy = os.path.join(args.work, "altered")
        if os.path.isdir(copy):
            shutil.rmtree(copy)
        if not os.path.isdir(stage):
            check(False, "release.py check: no staged folder to alter")
            break
        shutil.copytree(stage, copy)
        alter(copy)
        checked = subprocess.run([sys.executable, RELEASE, "check", copy], capture_output=True, text=True)
        check(checked.returncode == status and message in checked.stderr,
              "release.py check, %s: exit %d %s" % (what, checked.returncode, checked.stderr.strip()))

    # A README section shipped as text: one line in the release's list.
    out = os.path.join(args.work, "readme")
    base = os.path.join(fixture, "real-manifest.json")
    with open(base) as f:
        files = json.load(f)["files"]
    files.append({"name": "MODULE-KEYS.txt", "readme": os.path.join(release.SOURCE, "README.md"),
                  "sections": ["Module keys"], "about": "the README's section on module keys"})
    packed = run_pack(write_manifest(base, out + ".json", empty_record, files=files), out)
    text = install = ""
    if packed.returncode == 0:
        with zipfile.ZipFile(os.path.join(out, zips(out)[0])) as archive:
            text = archive.read("TarnCollect-%s-win32/MODULE-KEYS.txt" % version).decode("utf-8")
            install = archive.read("TarnCollect-%s-win32/INSTALL.txt" % version).decode("utf-8")
    check(text.startswith("## Module keys\r\n") and "modsign keygen" in text and "\n## " not in text[3:] and
          "the README's section on module keys" in install,
          "a README section shipped as text (%s)" % packed.stderr.strip()[-200:])

    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
