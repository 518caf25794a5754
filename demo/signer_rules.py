#!/usr/bin/env python3
"""Writes the demo's signer variant of a rules file: the same text, with the
demo vendors' signer names (signers.cnf) filled into the empty "sign" lists of
the subjects of their database types. Every other line stays as it is.
Usage: signer_rules.py RULES OUT
"""
import json
import re
import sys

SIGNERS = {
    "mysql": "Demo MySQL Vendor",
    "postgresql": "Demo PostgreSQL Vendor",
}

# One subject per line: { "dbtype": "...", "proc": "...", "sign": [] }
SUBJECT = re.compile(r'^(\s*\{\s*"dbtype":\s*"([^"]*)",.*"sign":\s*)\[\](.*)$')


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: signer_rules.py RULES OUT\n")
        return 2
    with open(sys.argv[1], encoding="utf-8") as rules:
        lines = rules.read().split("\n")
    named = 0
    for index, line in enumerate(lines):
        match = SUBJECT.match(line)
        if match and match.group(2).lower() in SIGNERS:
            lines[index] = match.group(1) + json.dumps([SIGNERS[match.group(2).lower()]]) + match.group(3)
            named += 1
    if named == 0:
        sys.stderr.write("signer_rules: no subject of %s in %s\n" % (", ".join(SIGNERS), sys.argv[1]))
        return 1
    with open(sys.argv[2], "w", encoding="utf-8", newline="") as out:
        out.write("\n".join(lines))
    for dbtype, name in SIGNERS.items():
        print("  %-12s sign: [\"%s\"]" % (dbtype, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
