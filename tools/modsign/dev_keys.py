#!/usr/bin/env python3
"""The record of development module keys: the fingerprint of every key pair that
the configure step (build/keys/) or scripts/release --dev-keys
(build/release/dev-keys/) made on this machine. A key is a development key when
its fingerprint is in the record, wherever the key file has been copied to since,
so a release built from such a key passed in as a "real" one is still marked as
trusting development keys.

    dev_keys.py record RECORD PUBLIC.pem...   enters each key once
    dev_keys.py check RECORD PUBLIC.pem...    prints "development" when any of the
                                              keys is recorded, else "real"

The fingerprint is the SHA-256 of the key's DER SubjectPublicKeyInfo (see
key_header.py). The record is a text file, one "FINGERPRINT  PATH" line per key;
entries are added under a lock on RECORD.lock (build trees configure in
parallel) and the file is replaced whole. Exit status: 0 done, 1 a key or the
record cannot be read or written, 2 usage.
"""
import fcntl
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import key_header  # noqa: E402

HEADER = ("# Development module keys made on this machine (configure's build/keys/, scripts/release\n"
          "# --dev-keys). A release whose plug-in trusts any of them is marked as a development one.\n"
          "# FINGERPRINT (SHA-256 of the DER public key)  FILE IT WAS MADE AS\n")


def recorded(record):
    """The fingerprints in the record (empty when there is none yet)."""
    try:
        with open(record, encoding="utf-8") as handle:
            lines = handle.read().splitlines()
    except FileNotFoundError:
        return set()
    prints = set()
    for line in lines:
        word = line.split(maxsplit=1)[0] if line.strip() else ""
        if len(word) == 64 and all(c in "0123456789abcdef" for c in word):
            prints.add(word)
    return prints


def record_keys(record, paths):
    entries = [(key_header.key_fingerprint(path), os.path.abspath(path)) for path in paths]
    os.makedirs(os.path.dirname(os.path.abspath(record)), exist_ok=True)
    with open(record + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        known = recorded(record)
        new = [(fp, path) for fp, path in entries if fp not in known]
        if not new:
            return
        try:
            with open(record, encoding="utf-8") as handle:
                text = handle.read()
        except FileNotFoundError:
            text = HEADER
        if text and not text.endswith("\n"):
            text += "\n"
        seen = set()
        for fp, path in new:
            if fp not in seen:
                text += "%s  %s\n" % (fp, path)
                seen.add(fp)
        temporary = record + ".tmp"
        with open(temporary, "w", encoding="utf-8") as handle:
            handle.write(text)
        os.replace(temporary, record)


def is_development(record, paths):
    known = recorded(record)
    return any(key_header.key_fingerprint(path) in known for path in paths)


def main(argv):
    if len(argv) < 4 or argv[1] not in ("record", "check"):
        sys.stderr.write(__doc__)
        return 2
    record, paths = argv[2], argv[3:]
    try:
        if argv[1] == "record":
            record_keys(record, paths)
        else:
            print("development" if is_development(record, paths) else "real")
    except (OSError, key_header.KeyError_, ValueError) as error:
        print("dev_keys.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
