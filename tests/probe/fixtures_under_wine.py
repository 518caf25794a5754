#!/usr/bin/env python3
"""Runs the discovery of the real scripting module over the machine descriptions
of tests/probe/fixtures in 64-bit wine prefixes, one fresh prefix per description,
and compares what `tarn-host discover` prints with each description's "expect":
type, version and directories of every installation, in order, and "source" and
"service" where the description names them, and with "expect_set_aside" what
`tarn-host discover --verbose --json` says the module set aside. Descriptions with
"expect_error" are left out (they need a host that fails on purpose).

This checks that the real host API under WOW64 (registry views, the service
manager, command-line splitting, version resources) gives the script what the
stand-in host of the native script tests gives it. Not part of the test run
(about four seconds per description).

Each prefix is a copy of WORK/template, a 64-bit prefix made once; WORK must be a
folder of its own inside the build tree (for example build/win32/fixture-prefixes).
Usage: fixtures_under_wine.py BIN WORK [DESCRIPTION.json ...]
Exit status 0 when every description matches.
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import layout_products  # noqa: E402

WINE64 = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine64"
WINE32 = "/usr/lib/wine/wine" if os.path.exists("/usr/lib/wine/wine") else "wine"
COLUMNS = ("type", "version", "directories", "source")


def template_prefix(work):
    template = os.path.join(work, "template")
    if not os.path.isdir(os.path.join(template, "drive_c")):
        os.makedirs(template, exist_ok=True)
        layout_products.run_wine(WINE64, template, "wineboot", "-i")
        layout_products.restart_server(WINE64, template)
    return template


def discovered(text):
    """The rows of the table that `tarn-host discover` prints, as dictionaries."""
    lines = text.splitlines()
    header = next((i for i, line in enumerate(lines) if line.startswith("type ")), None)
    if header is None:
        return None
    starts = [lines[header].index(column) for column in COLUMNS]
    rows = []
    for line in lines[header + 1:]:
        cells = [line[start:(starts[i + 1] if i + 1 < len(starts) else None)].strip()
                 for i, start in enumerate(starts)]
        source, _, service = cells[3].partition(" (service ")
        if source.startswith("service ") and not service:
            source, service = "", source[len("service "):] + ")"
        rows.append({"type": cells[0], "ver": cells[1], "data": cells[2].split("; ") if cells[2] else [],
                     "source": source, "service": service[:-1] if service else ""})
    return rows


def compare(rows, expected):
    problems = []
    if len(rows) != len(expected):
        problems.append("%d installations found, %d expected" % (len(rows), len(expected)))
    for index, (have, want) in enumerate(zip(rows, expected)):
        for member in ("type", "ver", "data", "source", "service"):
            if member in want and have[member] != want[member]:
                problems.append("[%d] %s: %s, expected %s" % (index, member, json.dumps(have[member]),
                                                              json.dumps(want[member])))
    return problems


def fits(candidate, expected):
    """Whether a candidate has the members an expectation names ("detail_has": a
    piece of its detail)."""
    return all(value in (candidate.get("detail") or "") if member == "detail_has" else candidate.get(member) == value
               for member, value in expected.items())


def compare_set_aside(text, expected):
    """What discover --verbose --json gives against "expect_set_aside": as many
    candidates, each fitting one expectation (in any order: the service manager
    lists services by name, a description in its own order)."""
    try:
        found = json.loads(text)["diagnostics"]["set_aside"]
    except (ValueError, KeyError, TypeError):
        return ["no diagnostics in: " + text.strip()]
    problems = []
    if len(found) != len(expected):
        problems.append("%d candidates set aside, %d expected" % (len(found), len(expected)))
    left = list(found)
    for want in expected:
        match = next((have for have in left if fits(have, want)), None)
        if match is None:
            problems.append("nothing set aside fits %s (set aside: %s)" % (json.dumps(want), json.dumps(found)))
        else:
            left.remove(match)
    return problems


def check(bin_dir, work, template, path):
    with open(path, encoding="utf-8") as handle:
        description = json.load(handle)
    if "expect" not in description:
        return None
    prefix = os.path.join(work, os.path.splitext(os.path.basename(path))[0])
    shutil.rmtree(prefix, ignore_errors=True)
    shutil.copytree(template, prefix, symlinks=True)
    layout_products.lay_out(prefix, description, WINE64)
    # A new session, whose service manager lists the services just made.
    layout_products.restart_server(WINE64, prefix)
    text = layout_products.run_wine(WINE32, prefix, os.path.join(bin_dir, "tarn-host.exe"), "discover",
                                    check=False)
    verbose = None
    if "expect_set_aside" in description:
        verbose = layout_products.run_wine(WINE32, prefix, os.path.join(bin_dir, "tarn-host.exe"), "discover",
                                           "--verbose", "--json", check=False)
    layout_products.restart_server(WINE64, prefix)
    rows = discovered(text)
    if rows is None:
        rows = [] if "no database installation found" in text else None
    problems = ["no table in: " + text.strip()] if rows is None else compare(rows, description["expect"])
    if verbose is not None:
        problems += compare_set_aside(verbose, description["expect_set_aside"])
    if not problems:
        shutil.rmtree(prefix, ignore_errors=True)
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin")
    parser.add_argument("work")
    parser.add_argument("descriptions", nargs="*")
    options = parser.parse_args(argv)
    bin_dir, work = os.path.abspath(options.bin), os.path.abspath(options.work)
    paths = options.descriptions or sorted(glob.glob(os.path.join(HERE, "fixtures", "*.json")))
    template = template_prefix(work)
    failed = 0
    for path in paths:
        name = os.path.basename(path)
        try:
            problems = check(bin_dir, work, template, path)
        except layout_products.LayoutError as error:
            problems = ["lay-out failed: %s" % error]
        if problems is None:
            print("%-36s left out (expect_error)" % name)
            continue
        print("%-36s %s" % (name, "as expected" if not problems else "MISMATCH"))
        for problem in problems:
            print("    " + problem)
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
