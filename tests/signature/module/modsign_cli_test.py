#!/usr/bin/env python3
"""Checks the modsign command line: what it signs, what it refuses, and with
which exit status and message.

    modsign_cli_test.py MODSIGN WORK_DIR
"""
import os
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_fixtures import minimal_pe  # noqa: E402

failures = []


def modsign(*args):
    result = subprocess.run([MODSIGN, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def expect(name, got, status, text):
    code, output = got
    if code != status or text not in output:
        failures.append(f"{name}: expected status {status} and '{text}', got {code}: {output.strip()}")


def write(name, data):
    path = os.path.join(WORK, name)
    with open(path, "wb") as handle:
        handle.write(data)
    return path


def main():
    global MODSIGN, WORK
    MODSIGN, WORK = sys.argv[1], sys.argv[2]
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    key, pub = os.path.join(WORK, "k.pem"), os.path.join(WORK, "k.pub.pem")
    other, other_pub = os.path.join(WORK, "o.pem"), os.path.join(WORK, "o.pub.pem")
    expect("keygen", modsign("keygen", key, pub), 0, "")
    expect("keygen of a second pair", modsign("keygen", other, other_pub), 0, "")
    if os.stat(key).st_mode & 0o077:
        failures.append("keygen: the private key is readable by others")

    # Sign a PE32 and a PE32+ file of odd length: the block lands on the file's end,
    # the signed length is a multiple of 8, A is the block offset and B the old length.
    for plus in (False, True):
        module = minimal_pe(pe32_plus=plus) + b"\x90" * 13
        path = write(f"module{int(plus)}.dll", module)
        expect(f"sign (PE32{'+' if plus else ''})", modsign("sign", "--key", key, "--index", "1", path), 0, "")
        data = open(path, "rb").read()
        block = len(data) - 532
        start, index, length_a, length_b = struct.unpack_from("<IIII", data, block)
        (end,) = struct.unpack_from("<I", data, len(data) - 4)
        if (start, end, index) != (0x33333333, 0x44444444, 1) or len(data) % 8 != 0:
            failures.append(f"sign: block markers, index or alignment wrong in {path}")
        if length_a != block or length_b != len(module) or length_a < length_b:
            failures.append(f"sign: lengths A={length_a} B={length_b} for block at {block}, module {len(module)}")
        if data[:len(module)] != module:
            failures.append("sign: the module's own bytes changed")
        expect("verify with the signing key", modsign("verify", "--pub", pub, path), 0, "valid, key index 1")
        expect("verify with another key", modsign("verify", "--pub", other_pub, path), 1, "does not decode")

    pe = minimal_pe(pe32_plus=False)
    with_table = bytearray(pe + bytes(16))
    struct.pack_into("<II", with_table, 64 + 4 + 20 + 128, len(pe), 16)  # security entry of PE32
    cases = [
        ("not a PE file", write("text.dll", b"hello\n" * 100), ["--key", key, "--index", "0"], 1, "not a PE file"),
        ("certificate table present", write("table.dll", bytes(with_table)), ["--key", key, "--index", "0"], 1,
         "already has a certificate table"),
        ("missing key file", write("a.dll", pe), ["--key", os.path.join(WORK, "none.pem"), "--index", "0"], 2,
         "cannot open private key"),
        ("no key given", write("b.dll", pe), ["--index", "0"], 2, "no signing key given"),
        ("key index 2", write("c.dll", pe), ["--key", key, "--index", "2"], 2, "--index must be 0 or 1"),
        ("public key as signing key", write("d.dll", pe), ["--key", pub, "--index", "0"], 2, "not a PEM private key"),
        ("missing module", os.path.join(WORK, "absent.dll"), ["--key", key, "--index", "0"], 3, "cannot open"),
    ]
    for name, path, options, status, text in cases:
        before = open(path, "rb").read() if os.path.exists(path) else None
        expect(name, modsign("sign", *options, path), status, text)
        after = open(path, "rb").read() if os.path.exists(path) else None
        if before != after:
            failures.append(f"{name}: the refused file was changed")

    expect("verify of an unsigned module", modsign("verify", "--pub", pub, write("e.dll", pe)), 1,
           "no signature block")
    expect("usage", modsign("frobnicate"), 2, "usage:")

    for failure in failures:
        print("FAIL", failure)
    print(f"{'FAILED' if failures else 'passed'}: modsign command line")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
