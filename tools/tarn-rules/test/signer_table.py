#!/usr/bin/env python3
"""tarn-rules signer over signed, changed, unsigned and unreadable files, as a user
runs it.

  signer_table.py --tool PROGRAM --work DIR [--wine WINE-RUN --fixtures DIR]

With --wine the tool is the Windows program, run through the build tree's wine-run
(in the prefix that TARN_WINE_LANE names), over the RSA-signed process files in
--fixtures (made by tests/plugin/make_subject_fixtures.py). Each file's report is
checked in the JSON form and in the text form, which must say the same. Whatever
the system's check answers, a name is shown as verified only when the check
accepted the signature, and the name for "sign" only when it is the verified name
and the plug-in reads it too. Without --wine the tool is a build without the
system's check, which must refuse the command as a usage error.
"""

import argparse
import hashlib
import json
import os
import shutil
import sys

from tool_run import Tool

VENDOR_A = "Tarn Vendor A"
VENDOR_B = "Tarn Vendor B"
ROOT = "Tarn Subject Test Root"
ACCEPTED = (0, 0x800B0101)  # success, and a certificate that merely expired
ANY = object()  # what the system's check answers for this file is not fixed here

# (label, fixture or what the test makes, expected members; ANY where the system
# decides). "read": false for a file that cannot be read.
SIGNED = {"result": 0, "result_text": "verified", "verified": True, "issuer": ROOT, "sign_name_reason": None}
REFUSED = {"verified": False, "verified_signer": None, "issuer": None, "sign_name": None,
           "sign_name_reason": "the system's check does not accept the signature"}
CASES = [
    ("signed by A", "vendor_a.exe",
     dict(SIGNED, signers=[VENDOR_A], verified_signer=VENDOR_A, sign_name=VENDOR_A, machine="x86")),
    ("signed by another vendor", "vendor_b.exe",
     dict(SIGNED, signers=[VENDOR_B], verified_signer=VENDOR_B, sign_name=VENDOR_B, machine="x86")),
    ("x64 image signed by A", "vendor_a_x64.exe",
     dict(SIGNED, signers=[VENDOR_A], verified_signer=VENDOR_A, sign_name=VENDOR_A, machine="x64")),
    ("changed after signing", "tampered_a.exe",
     dict(REFUSED, signers=[VENDOR_A], result=0x80096010, result_text="changed after signing", machine="x86")),
    ("x64 image changed after signing", "tampered_a_x64.exe",
     dict(REFUSED, signers=[VENDOR_A], result=0x80096010, machine="x64")),
    ("unsigned", "unsigned.exe",
     dict(REFUSED, signers=[], result=0x800B0100, result_text="no signature", machine="x86")),
    ("no SignerInfo: two names read", "two_names.exe",
     dict(signers=["Tarn Test Signer", "Tarn Second Leaf"], machine="x86")),
    # A and B share issuer, serial and key: the reader takes the first, and the
    # system may verify either certificate.
    ("forged A before B", "forged_first.exe", dict(signers=[VENDOR_A], machine="x86")),
    ("forged A after B", "forged_second.exe", dict(signers=[VENDOR_B], machine="x86")),
    ("non-ASCII name", "@nonascii", dict(SIGNED, signers=[VENDOR_A], verified_signer=VENDOR_A, sign_name=VENDOR_A)),
    ("a text file", "@text", dict(REFUSED, signers=[], machine=None)),
    ("a missing file", "@missing", {"read": False, "error": "no such file"}),
    ("a folder", "@folder", {"read": False, "error": "is a directory"}),
]

MEMBERS = ["file", "error", "signers", "result", "result_text", "verified", "verified_signer", "issuer",
           "sign_name", "sign_name_reason", "sha256", "machine"]


def lay_out(work, fixtures):
    """The files of the cases: (label, path on this machine, expected)."""
    placed = []
    for label, source, expected in CASES:
        if source == "@nonascii":
            path = os.path.join(work, "Soci\u00e9t\u00e9 \u6570\u636e.exe")
            shutil.copyfile(os.path.join(fixtures, "vendor_a.exe"), path)
        elif source == "@text":
            path = os.path.join(work, "notes.txt")
            with open(path, "w") as out:
                out.write("not a program\n")
        elif source == "@missing":
            path = os.path.join(work, "no-such-file.exe")
        elif source == "@folder":
            path = os.path.join(work, "a folder")
            os.makedirs(path, exist_ok=True)
        else:
            path = os.path.join(fixtures, source)
        placed.append((label, path, expected))
    return placed


def invariant_failures(label, item):
    """What must hold whatever the system's check answers."""
    failures = []
    if sorted(item) != sorted(MEMBERS):
        failures.append("%s: members %s" % (label, sorted(item)))
        return failures
    if item["error"] is not None:
        unset = [m for m in MEMBERS if m not in ("file", "error", "signers", "verified") and item[m] is not None]
        if item["verified"] or item["signers"] or unset:
            failures.append("%s: an unreadable file with a report: %s" % (label, item))
        return failures
    if item["verified"] != (item["result"] in ACCEPTED):
        failures.append("%s: verified %s with result 0x%08X" % (label, item["verified"], item["result"]))
    if not item["verified"] and (item["verified_signer"] is not None or item["issuer"] is not None):
        failures.append("%s: a certificate named for a signature the system did not accept" % label)
    if item["sign_name"] is not None:
        if item["sign_name"] != item["verified_signer"] or item["sign_name"] not in item["signers"]:
            failures.append("%s: name for sign %r is not the verified name %r read from the file %r"
                            % (label, item["sign_name"], item["verified_signer"], item["signers"]))
    elif not item["sign_name_reason"]:
        failures.append("%s: no name for sign and no reason" % label)
    elif item["verified"] and item["verified_signer"] in item["signers"]:
        failures.append("%s: the verified name %r is read from the file, yet no name for sign"
                        % (label, item["verified_signer"]))
    return failures


def json_failures(tool, placed):
    status, out, err = tool.run("signer", *[tool.path(p) for _, p, _ in placed], "--json")
    failures = []
    if status != 1:
        failures.append("--json over every case: exit %d, expected 1 (a file cannot be read)" % status)
    try:
        document = json.loads(out)
    except ValueError:
        return failures + ["--json: stdout is not one JSON document: %r" % out[:300]], None
    if not isinstance(document, list) or len(document) != len(placed):
        return failures + ["--json: not one object per file: %r" % out[:300]], None
    for (label, path, expected), item in zip(placed, document):
        failures += invariant_failures(label, item)
        if item.get("file") != tool.path(path):
            failures.append("%s: file %r" % (label, item.get("file")))
        readable = expected.get("read", True)
        if readable:
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            if item.get("sha256") != digest:
                failures.append("%s: sha256 %r, the content's is %s" % (label, item.get("sha256"), digest))
            if item.get("error") is not None:
                failures.append("%s: error %r" % (label, item.get("error")))
        elif "cannot read %s: %s" % (tool.path(path), expected["error"]) not in err:
            failures.append("%s: stderr lacks its line: %r" % (label, err[:300]))
        for member, value in expected.items():
            if member != "read" and value is not ANY and item.get(member) != value:
                failures.append("%s: %s is %r, expected %r" % (label, member, item.get(member), value))
    return failures, document


def quoted(name):
    return json.dumps(name, ensure_ascii=False)


def expected_text(item):
    """The text form's lines of a file that was read, from its JSON report."""
    unnamed = "none (no name the plug-in reads)"
    lines = [item["file"],
             "  names read:       " + (", ".join(quoted(n) for n in item["signers"]) or "none"),
             "  system's check:   0x%08X %s" % (item["result"], item["result_text"])]
    if item["verified"]:
        lines.append("  verified signer:  " + (quoted(item["verified_signer"]) if item["verified_signer"] else unnamed))
        lines.append("  issuer:           " + (quoted(item["issuer"]) if item["issuer"] else unnamed))
    else:
        lines.append("  verified signer:  none (the signature is not verified)")
    lines.append("  name for \"sign\":  " + (quoted(item["sign_name"]) if item["sign_name"] is not None
                                            else "none: " + item["sign_name_reason"]))
    lines.append("  SHA-256:          " + item["sha256"])
    machines = {"x86": "0x014C", "x64": "0x8664"}
    lines.append("  machine:          " + ("%s (%s)" % (item["machine"], machines[item["machine"]])
                                          if item["machine"] else "none (not a PE image)"))
    return "\n".join(lines) + "\n"


def text_failures(tool, placed, document):
    """The text form of every case says what its JSON report says; the files that
    cannot be read have their line on stderr and none on stdout."""
    status, out, err = tool.run("signer", *[tool.path(p) for _, p, _ in placed])
    failures = []
    if status != 1:
        failures.append("text over every case: exit %d, expected 1" % status)
    readable = [item for item in document if item["error"] is None]
    want = "\n".join(expected_text(item) for item in readable)
    if out != want:
        failures.append("text form:\n%s\nexpected:\n%s" % (out, want))
    unreadable = [item for item in document if item["error"] is not None]
    for item in unreadable:
        if "tarn-rules: cannot read %s: %s\n" % (item["file"], item["error"]) not in err:
            failures.append("text form: stderr lacks the line of %s: %r" % (item["file"], err[:300]))

    # Only readable files: exit 0, whatever their signatures.
    status, _, err = tool.run("signer", *[tool.path(p) for _, p, e in placed if e.get("read", True)])
    if status != 0 or err:
        failures.append("readable files only: exit %d, stderr %r" % (status, err[:300]))
    return failures


def command_line_failures(tool, wine):
    failures = []
    status, out, _ = tool.run("--help")
    if status != 0 or "signer FILE... [--json]" not in out:
        failures.append("--help does not list signer: %r" % out[:500])
    status, out, err = tool.run("signer")
    if status != 2 or out or "wrong number of arguments" not in err:
        failures.append("signer without a file: exit %d, stdout %r, stderr %r" % (status, out[:100], err[:200]))
    if not wine:
        status, out, err = tool.run("signer", "a.exe", "--json")
        if status != 2 or out or "needs the Windows build" not in err:
            failures.append("signer in a build without the check: exit %d, stdout %r, stderr %r"
                            % (status, out[:100], err[:200]))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--fixtures")
    args = parser.parse_args()

    work = os.path.join(args.work, os.environ.get("TARN_WINE_LANE", "") or "plain")
    os.makedirs(work, exist_ok=True)
    tool = Tool(args.tool, args.wine)
    failures = command_line_failures(tool, args.wine)
    if args.wine:
        placed = lay_out(work, args.fixtures)
        found, document = json_failures(tool, placed)
        failures += found
        if document is not None:
            failures += text_failures(tool, placed, document)
            for (label, _, _), item in zip(placed, document):
                if item.get("error") is None:
                    print("%s: 0x%08X %s, verified signer %r, name for sign %r"
                          % (label, item["result"], item["result_text"], item["verified_signer"], item["sign_name"]))
    for failure in failures:
        print("FAIL " + failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
