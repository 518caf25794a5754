#!/usr/bin/env python3
"""Prints the stored collection document as a table: per installation the
process files of its "allow_process" list with their signer names and verdicts.
With the log of the logging library as a second argument, the table also says
why: the plug-in's own log lines tell how each file was judged and why an
installation has no process file.
Usage: show_table.py DOCUMENT [LOG]
"""
import json
import re
import sys

VERDICTS = {0: "0 allowed", 1: "1 refused"}

# Log texts of the subject stage (after the "[function]" prefix, if any).
EXISTS = re.compile(r"主体路径:(.*) 在本机上存在$")
TRUST_FAILED = re.compile(r"主体路径:(.*) 的数字签名校验不通过, err\[(0x[0-9A-Fa-f]+)\]")
NOTES = [
    ("配置文件中该主体签名为空,不验证签名", "no signer check configured"),
    ("签名在配置的主体签名列表中,验证通过", "signer accepted"),
    ("主体签名不在配置的签名列表中,验证不通过", "signer not accepted"),
]
# Result codes of the system's signature check that the demo can meet.
TRUST_CODES = {
    "0x80096010": "digest mismatch",
    "0x800B0100": "no signature",
    "0x800B0109": "untrusted root",
}
NOT_COVERED = "数据库dirprotect.dat不支持"
NOT_ON_DISK = "数据库在本机上一条符合条件的主体路径都找不到"


def read_log(path):
    """Notes per process path (lower case) and per installation ("type ver")."""
    by_path, by_installation = {}, {}
    current = None
    try:
        with open(path, encoding="utf-8", errors="replace") as log:
            lines = [line.rstrip("\n").split("\t", 2) for line in log]
    except OSError:
        return by_path, by_installation
    for parts in lines:
        if len(parts) != 3:
            continue
        text = re.sub(r"^\[[^\]]*\]", "", parts[2])
        found = EXISTS.search(text)
        if found:
            current = found.group(1).lower()
            continue
        found = TRUST_FAILED.search(text)
        if found:
            code = found.group(2)
            note = "signature check failed: %s" % TRUST_CODES.get(code.upper().replace("0X", "0x"), code)
            by_path.setdefault(found.group(1).lower(), []).append(note)
            continue
        for marker, note in NOTES:
            if marker in text and current is not None:
                by_path.setdefault(current, []).append(note)
        installation = re.match(r"此类型:(.*)版本号:(.*?)数据库", text)
        if installation:
            key = "%s %s" % installation.groups()
            if NOT_COVERED in text:
                by_installation[key] = "(not covered by the rules for this version)"
            elif NOT_ON_DISK in text:
                by_installation[key] = "(no process file on this machine)"
    return by_path, by_installation


def rows(document, by_path, by_installation):
    if not isinstance(document, list):
        yield ("(the document is not a list)", "", "", "")
        return
    for element in document:
        if not isinstance(element, dict):
            yield ("(not an object: %s)" % json.dumps(element), "", "", "")
            continue
        installation = "%s %s" % (element.get("type", "?"), element.get("ver", "?"))
        if "allow_process" not in element:
            yield (installation, "(no allow_process list)", "", "")
            continue
        entries = element["allow_process"]
        if not isinstance(entries, list) or not entries:
            yield (installation, by_installation.get(installation, "(no process file found)"), "", "")
            continue
        for entry in entries:
            name = str(entry.get("name", "?"))
            signers = [s for s in entry.get("sign", []) if isinstance(s, str)]
            verdict = entry.get("verify_result")
            text = VERDICTS.get(verdict, str(verdict))
            notes = list(dict.fromkeys(by_path.get(name.lower(), [])))
            if notes:
                text += " (" + "; ".join(notes) + ")"
            yield (installation, name, "; ".join(signers) or "(unsigned)", text)
            installation = ""


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write("usage: show_table.py DOCUMENT [LOG]\n")
        return 2
    with open(sys.argv[1], encoding="utf-8-sig") as f:
        document = json.load(f)
    by_path, by_installation = read_log(sys.argv[2]) if len(sys.argv) == 3 else ({}, {})
    table = [("Installation", "Process", "Signers", "Verdict")] + list(rows(document, by_path, by_installation))
    widths = [max(len(row[i]) for row in table) for i in range(4)]
    for index, row in enumerate(table):
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths))
    return 0


if __name__ == "__main__":
    sys.exit(main())
