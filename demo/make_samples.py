#!/usr/bin/env python3
"""Puts the demo's sample database installations on the demo machine's C: drive.

The server executables are tiny PE images written here and signed with
osslsigncode by a throwaway chain that the openssl command line makes from
signers.cnf; the keys live in a temporary folder that is removed at the end.
Usage: make_samples.py DRIVE_C_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = os.path.join(HERE, "signers.cnf")

# Path below C:, the leaf that signs it (None: unsigned), and whether a byte of
# the code is changed after signing.
SAMPLES = [
    ("Program Files/MySQL/MySQL Server 8.0/bin/mysqld.exe", "mysql", False),
    ("Program Files/PostgreSQL/15/bin/postgres.exe", "postgresql", False),
    ("Program Files/PostgreSQL/15/bin/pg_ctl.exe", "other", False),
    ("Program Files/PostgreSQL/15/bin/initdb.exe", "postgresql", True),
    ("Program Files/PostgreSQL/15/bin/tools/pg_isready.exe", "postgresql", False),
    ("Program Files/PostgreSQL/15/bin/libpq.dll", "postgresql", False),
    ("Program Files/Redis/redis-server.exe", None, False),
    ("oracle/product/10.2.0/db_1/bin/oracle.exe", "oracle", False),
]
LEAVES = ["mysql", "postgresql", "oracle", "other"]

CODE_OFFSET = 0x200


def run(*args, cwd):
    result = subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(args), result.stderr.decode(errors="replace")))


def make_chain(work):
    """Root and one leaf per signer section of the config; returns the work folder."""
    run("openssl", "req", "-config", CONFIG, "-x509", "-newkey", "rsa:2048", "-nodes",
        "-keyout", "root.key", "-out", "root.pem", "-days", "3650", "-set_serial", "1",
        "-extensions", "ca_ext", cwd=work)
    for serial, leaf in enumerate(LEAVES, start=0x100):
        run("openssl", "req", "-config", CONFIG, "-section", "req_" + leaf, "-new",
            "-newkey", "rsa:2048", "-nodes", "-keyout", leaf + ".key", "-out", leaf + ".csr", cwd=work)
        run("openssl", "x509", "-req", "-in", leaf + ".csr", "-CA", "root.pem", "-CAkey", "root.key",
            "-set_serial", str(serial), "-days", "3650", "-extfile", CONFIG, "-extensions", "leaf_ext",
            "-out", leaf + ".pem", cwd=work)
        with open(os.path.join(work, leaf + ".chain.pem"), "w") as chain:
            for part in (leaf, "root"):
                with open(os.path.join(work, part + ".pem")) as pem:
                    chain.write(pem.read())


def read_config():
    """The sections of signers.cnf as {name: {key: value}}."""
    sections, current = {}, None
    with open(CONFIG) as config:
        for line in config:
            line = line.split("#", 1)[0].strip()
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1].strip(), {})
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                current[key.strip()] = value.strip()
    return sections


def common_name(leaf):
    """The commonName that signers.cnf gives the leaf."""
    sections = read_config()
    return sections[sections["req_" + leaf]["distinguished_name"]]["CN"]


def tiny_pe(marker):
    """A 32-bit console image: headers and one code section holding a return and
    the marker text, no imports and no certificate table."""
    image = bytearray(0x400)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    nt = 0x40
    image[nt:nt + 4] = b"PE\0\0"
    # Machine i386, one section, optional header of 224 bytes, executable 32-bit.
    struct.pack_into("<HHIIIHH", image, nt + 4, 0x014C, 1, 0, 0, 0, 224, 0x0102)
    optional = nt + 24
    struct.pack_into("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", image, optional,
                     0x10B, 14, 0,               # magic, linker version
                     0x200, 0, 0,                # code, initialised, uninitialised sizes
                     0x1000, 0x1000, 0x2000,     # entry point, code base, data base
                     0x400000, 0x1000, 0x200,    # image base, section and file alignment
                     6, 0, 0, 0, 6, 0, 0,        # OS, image, subsystem versions; reserved
                     0x2000, 0x200, 0,           # image size, header size, checksum
                     3, 0x8140,                  # console subsystem; NX, dynamic base
                     0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    section = optional + 224
    struct.pack_into("<8sIIIIIIHHI", image, section, b".text", 0x200, 0x1000, 0x200, CODE_OFFSET,
                     0, 0, 0, 0, 0x60000020)
    image[CODE_OFFSET] = 0xC3
    text = marker.encode("utf-8")[:0x1F0]
    image[CODE_OFFSET + 0x10:CODE_OFFSET + 0x10 + len(text)] = text
    return bytes(image)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_samples.py DRIVE_C_DIR\n")
        return 2
    drive_c = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="tarn-demo-signers-")
    try:
        make_chain(work)
        for relative, leaf, tamper in SAMPLES:
            target = os.path.join(drive_c, *relative.split("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if os.path.exists(target):
                os.remove(target)
            image = tiny_pe("Tarn demo sample " + relative)
            shown = "C:\\" + relative.replace("/", "\\")
            if leaf is None:
                with open(target, "wb") as out:
                    out.write(image)
                print("  %-58s unsigned" % shown)
                continue
            plain = os.path.join(work, "plain.exe")
            with open(plain, "wb") as out:
                out.write(image)
            run("osslsigncode", "sign", "-certs", leaf + ".chain.pem", "-key", leaf + ".key",
                "-h", "sha256", "-n", "Tarn demo sample", "-in", plain, "-out", target, cwd=work)
            if tamper:
                # One byte of the code changes after signing: the names in the
                # signature stay readable, the digest no longer fits.
                with open(target, "r+b") as signed:
                    signed.seek(CODE_OFFSET + 1)
                    signed.write(b"\x90")
            print("  %-58s signed by %s%s" % (shown, common_name(leaf),
                                             ", changed after signing" if tamper else ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as error:
        sys.stderr.write("make_samples: %s\n" % error)
        sys.exit(1)
