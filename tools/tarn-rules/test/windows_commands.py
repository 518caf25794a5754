#!/usr/bin/env python3
"""tarn-rules explain and draft as a user runs them, with every input given as a
file (so nothing of a client tree or the registry is read): the command lines and
their exit statuses, the --json documents, a draft round trip (draft, check the
draft, explain with it), no progress on a pipe, and the README's table of
explain's reasons against the one the command's help prints.

  windows_commands.py --tool PROGRAM --wine WINE-RUN --work DIR --fixtures DIR
                      --readme README.md

The fixtures are the signed process files of the subject-assembly tests.
"""

import argparse
import json
import os
import re
import shutil
import sys

from tool_run import Expectations, Tool, windows_path


class Machine:
    """A reference machine in a folder: one MySQL installation whose bin folder
    holds a signed, a changed and an unsigned server, its scripting result and
    mapping file, and rules with one *.exe entry and one for a missing Redis."""

    def __init__(self, work, fixtures):
        self.work = work
        home = os.path.join(work, "mysql80")
        os.makedirs(os.path.join(home, "bin"), exist_ok=True)
        for fixture, name in (("vendor_a.exe", "mysqld.exe"), ("tampered_a.exe", "changed.exe"),
                              ("unsigned.exe", "unsigned.exe")):
            shutil.copyfile(os.path.join(fixtures, fixture), os.path.join(home, "bin", name))
        self.bin = windows_path(os.path.join(home, "bin"))
        self.result = self.write("result.json", json.dumps(
            [{"type": "mysql", "ver": "8.0.36", "data": [windows_path(home)]}, {"type": "sqlite", "ver": "3"}]))
        self.mapping = self.write("mapping.json", json.dumps(
            {"discovered": {"%2_8.0.36_install%": json.dumps([windows_path(home)])}}))
        self.rules = self.write("rules.dat", self.rules_text([]))
        self.named = self.write("named.dat", self.rules_text(["Tarn Vendor A"]))

    def write(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        return windows_path(path)

    @staticmethod
    def rules_text(signs, extra=""):
        return json.dumps({
            "None": [{"subject": [
                {"dbtype": "mysql", "proc": "%MYSQL_HOME%\\bin\\*.exe", "sign": signs},
                {"dbtype": "redis", "proc": "C:\\nowhere\\redis-server.exe", "sign": []}]}],
            "mapping": {"%mysql_home%": ["%2_[[>=]8.0]_INSTALL%"]}}, indent=1) + extra

    def inputs(self, rules=None):
        return ["--rules", rules or self.rules, "--result", self.result, "--mapping", self.mapping]


def reason_rows(text):
    """(name, verdict, meaning) of each row of the README's reasons table."""
    return re.findall(r"^\| `([a-z_]+)` \| (0|1|-) \| (.+?) \|$", text, re.M)


def help_rows(text):
    return re.findall(r"^  ([a-z_]+) +(0|1|-)  (.+)$", text, re.M)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--readme", required=True)
    args = parser.parse_args()

    work = os.path.join(args.work, os.environ.get("TARN_WINE_LANE", "") or "plain")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tool = Tool(args.tool, args.wine)
    machine = Machine(work, args.fixtures)

    expectations = Expectations(tool)
    failures = expectations.failures
    expect = expectations.expect

    def document(argv):
        out = expect(argv, 0)
        try:
            return json.loads(out)
        except ValueError:
            failures.append("%s: stdout is not one JSON document: %r" % (" ".join(argv), out[:200]))
            return {}

    # The command line.
    expect(["--help"], 0, out_has="explain [--rules FILE] [--result FILE] [--mapping FILE] [--json]")
    expect(["--help"], 0, out_has="draft [--rules BASE] [--result FILE] [--mapping FILE] [--out FILE] [--json]")
    explain_help = expect(["explain", "--help"], 0, out_has="usage: tarn-rules explain")
    expect(["help", "draft"], 0, out_has="usage: tarn-rules draft")
    for argv, says in ((["explain", "extra"], "wrong number of arguments"),
                       (["explain", "--out", "x"], "no option \"--out\""),
                       (["draft", "--frob=1"], "no option \"--frob\""),
                       (["explain", "--rules"], "needs a value")):
        expect(argv, 2, err_has=says, out_empty=True)

    # Inputs that cannot be read: status 2 and nothing on stdout, --json or not; a
    # result that a pass fails on: status 1.
    not_json = machine.write("not_json.txt", "[{")
    an_object = machine.write("object.json", "{}")
    missing = windows_path(os.path.join(work, "missing.json"))
    for argv, status, says in (
            (["--rules", missing, "--result", machine.result, "--mapping", machine.mapping], 2,
             "cannot read the rules file"),
            (["--rules", machine.rules, "--result", missing, "--mapping", machine.mapping], 2,
             "cannot read the result file"),
            (["--rules", machine.rules, "--result", not_json, "--mapping", machine.mapping], 2, "is not JSON"),
            (["--rules", machine.rules, "--result", machine.result, "--mapping", not_json], 2, "is not JSON"),
            (["--rules", not_json, "--result", machine.result, "--mapping", machine.mapping], 2, "is not JSON"),
            (["--rules", machine.rules, "--result", an_object, "--mapping", machine.mapping], 1,
             "neither a JSON array nor null")):
        for json_flag in ([], ["--json"]):
            expect(["explain"] + argv + json_flag, status, err_has=says, out_empty=True)

    # The document: every file a pass would store, with its reason.
    report = document(["explain", "--json"] + machine.inputs(machine.named))
    installations = report.get("installations", [])
    files = {f.get("name", "").rsplit("\\", 1)[-1]: f for f in (installations[0].get("allow_process", [])
                                                                  if installations else [])}
    want = {"mysqld.exe": (0, "signer_accepted"), "changed.exe": (1, "signature_check_failed"),
            "unsigned.exe": (1, "unsigned")}
    if {name: (f.get("verify_result"), f.get("reason")) for name, f in files.items()} != want:
        failures.append("explain --json: files %r" % files)
    for name, f in files.items():
        members = {"name", "sign", "verify_result", "accepted", "reason", "signer", "check", "entries"}
        if not members <= set(f) or f.get("accepted") != ["Tarn Vendor A"]:
            failures.append("explain --json: %s lacks members or accepted: %r" % (name, f))
    if files.get("changed.exe", {}).get("check", {}).get("code") != "0x80096010":
        failures.append("explain --json: the check of changed.exe: %r" % files.get("changed.exe"))
    if [i.get("reason") for i in installations] != [None, "not_covered"] or \
            [i.get("type") for i in installations] != ["mysql", "sqlite"] or installations[0].get("ver") != "8.0.36":
        failures.append("explain --json: installations %r" % [(i.get("type"), i.get("reason")) for i in installations])
    if (report.get("files"), report.get("allowed"), report.get("refused")) != (3, 1, 2):
        failures.append("explain --json: counts %r" % [report.get(k) for k in ("files", "allowed", "refused")])
    text = expect(["explain"] + machine.inputs(), 0, err_empty=True)  # no progress on a pipe
    for piece in ("rule %2_[[>=]8.0]_INSTALL% fits", "verify_result 0, no_signer_check",
                  "not_covered: no entry of type \"sqlite\" in the rules",
                  "3 process files: 3 allowed (verify_result 0), 0 refused"):
        if piece not in text:
            failures.append("explain: the text lacks %r: %r" % (piece, text[:600]))

    # A draft on this machine: to stdout as the document's "draft", no progress on
    # a pipe; it passes the check, and explain with it allows only the signed file.
    drafted = document(["draft", "--json"] + machine.inputs())
    if drafted.get("out") is not None or [e.get("added") for e in drafted.get("entries", [])] != [
            ["Tarn Vendor A"], []]:
        failures.append("draft --json: %r" % {k: drafted.get(k) for k in ("out", "entries")})
    _, _, err = tool.run("draft", "--json", *machine.inputs())
    if err:
        failures.append("draft on a pipe wrote to stderr: %r" % err[:300])
    draft_path = os.path.join(work, "draft.dat")
    expect(["draft", "--out", windows_path(draft_path)] + machine.inputs(), 0, out_has="draft written to",
           err_empty=True)
    with open(draft_path, encoding="utf-8") as f:
        written = f.read()
    if written != drafted.get("draft"):
        failures.append("draft --out and draft --json differ")
    expect(["check", windows_path(draft_path)], 0, out_has="no problems")
    report = document(["explain", "--json"] + machine.inputs(windows_path(draft_path)))
    verdicts = {f["name"].rsplit("\\", 1)[-1]: f["verify_result"]
                for f in report.get("installations", [{}])[0].get("allow_process", [])}
    if verdicts != {"mysqld.exe": 0, "changed.exe": 1, "unsigned.exe": 1}:
        failures.append("explain with the draft: %r" % verdicts)

    # A base with an error gives no draft.
    broken = machine.write("broken.dat", Machine.rules_text([], extra="}"))
    out_path = os.path.join(work, "never.dat")
    expect(["draft", "--out", windows_path(out_path)] + machine.inputs(broken), 1, err_has="[trailing-text]",
           out_empty=True)
    if os.path.exists(out_path):
        failures.append("draft from a base with an error wrote %s" % out_path)

    # The README's reasons are the ones the help prints.
    with open(args.readme, encoding="utf-8") as f:
        readme = reason_rows(f.read())
    if not readme or readme != help_rows(explain_help):
        failures.append("README's reasons %r differ from explain --help's %r" % (readme, help_rows(explain_help)))

    print("explain and draft, %d failures" % len(failures))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
