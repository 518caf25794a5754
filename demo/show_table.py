#!/usr/bin/env python3
"""Prints the stored collection document as a table: per installation the
process files of its "allow_process" list with their signer names and verdicts,
and why, as `tarn-rules explain --json` gives it for the same machine and rules
(no log text is read). A stored verdict that explain did not give, or a stored
file explain does not name, is marked with "!": the two must always agree.
Usage: show_table.py DOCUMENT EXPLAIN_JSON
"""
import json
import sys

VERDICTS = {0: "0 allowed", 1: "1 refused"}


def why(entry):
    """The reason of one of explain's files, in words, with what it rests on."""
    reason = entry.get("reason", "?")
    check = entry.get("check") or {}
    if reason == "signer_accepted":
        return "signer accepted: %s" % entry.get("signer")
    if reason == "signer_not_accepted":
        return "signer not accepted (read %s; accepted %s)" % (
            "; ".join(entry.get("sign", [])) or "none",
            "; ".join(entry.get("accepted", [])) or "none",
        )
    if reason == "signature_check_failed":
        return "signature check failed: %s %s" % (check.get("code"), check.get("text"))
    if reason == "verified_signer_differs":
        return "the system verified %s, not %s" % (check.get("signer"), entry.get("signer"))
    return reason.replace("_", " ")


def explained_installations(explain):
    """explain's installations by their element index in the script's result."""
    return {item.get("element"): item for item in explain.get("installations", [])}


def rows(document, explain):
    if not isinstance(document, list):
        yield ("(the document is not a list)", "", "", "")
        return
    explained = explained_installations(explain)
    for index, element in enumerate(document):
        seen = explained.get(index, {})
        if not isinstance(element, dict):
            yield ("(not an object: %s)" % json.dumps(element), "", "", seen.get("reason", "!"))
            continue
        installation = "%s %s" % (element.get("type", "?"), element.get("ver", "?"))
        entries = element.get("allow_process")
        if not isinstance(entries, list) or not entries:
            reason = seen.get("reason") or "!"
            detail = seen.get("detail")
            yield (installation, "(%s)" % (reason.replace("_", " ") + (": " + detail if detail else "")), "", "")
            continue
        by_name = {item.get("name"): item for item in seen.get("allow_process", [])}
        for entry in entries:
            name = str(entry.get("name", "?"))
            signers = [s for s in entry.get("sign", []) if isinstance(s, str)]
            verdict = entry.get("verify_result")
            text = VERDICTS.get(verdict, str(verdict))
            decided = by_name.get(name)
            if decided is None:
                text += " ! (explain names no such file)"
            elif decided.get("verify_result") != verdict:
                text += " ! (explain gives %s: %s)" % (decided.get("verify_result"), why(decided))
            else:
                text += " (%s)" % why(decided)
            yield (installation, name, "; ".join(signers) or "(unsigned)", text)
            installation = ""


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: show_table.py DOCUMENT EXPLAIN_JSON\n")
        return 2
    with open(sys.argv[1], encoding="utf-8-sig") as f:
        document = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        explain = json.load(f)
    table = [("Installation", "Process", "Signers", "Verdict and reason")] + list(rows(document, explain))
    widths = [max(len(row[i]) for row in table) for i in range(4)]
    for index, row in enumerate(table):
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths))
    marked = sum(1 for row in table[1:] if "!" in row[3])
    if marked:
        print("%d stored verdict(s) differ from what explain decides" % marked)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
