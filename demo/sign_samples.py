#!/usr/bin/env python3
"""Signs some of the demo installations' server executables, in place, with a
throwaway chain that the openssl command line makes from signers.cnf; the keys
live in a temporary folder that is removed at the end.

The images are the ones tests/probe/layout_products.py laid out (with their
version resources); signing keeps those. One image is changed after signing: the
names in its signature stay readable, its digest no longer fits.
Usage: sign_samples.py DRIVE_C_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = os.path.join(HERE, "signers.cnf")

# Path below C:, the leaf of signers.cnf that signs it, and whether a byte of the
# image is changed after signing. Images not listed stay unsigned.
SAMPLES = [
    ("Program Files/MySQL/MySQL Server 8.0/bin/mysqld.exe", "mysql", False),
    ("Program Files/PostgreSQL/15/bin/postgres.exe", "postgresql", False),
    ("Program Files/PostgreSQL/15/bin/pg_ctl.exe", "other", False),
    ("Program Files/PostgreSQL/14/bin/postgres.exe", "postgresql", True),
    ("Program Files/Oracle/db home 1/bin/ORACLE.EXE", "oracle", False),
]
LEAVES = sorted({leaf for _, leaf, _ in SAMPLES})


def run(*args, cwd):
    result = subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(args), result.stderr.decode(errors="replace")))


def make_chain(work):
    """Root and one leaf per signer of SAMPLES, each leaf with its chain file."""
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


def tamper(path):
    """Changes the last byte of the first section's raw data (padding that the
    signature's digest covers), leaving headers and signature as they are."""
    with open(path, "r+b") as image:
        data = image.read(0x400)
        nt = struct.unpack_from("<I", data, 0x3C)[0]
        optional_size = struct.unpack_from("<H", data, nt + 20)[0]
        section = nt + 24 + optional_size
        raw_size, raw_offset = struct.unpack_from("<II", data, section + 16)
        if raw_size == 0:
            raise RuntimeError("%s: the first section has no data to change" % path)
        image.seek(raw_offset + raw_size - 1)
        old = image.read(1)
        image.seek(raw_offset + raw_size - 1)
        image.write(bytes([old[0] ^ 0x5A]))


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: sign_samples.py DRIVE_C_DIR\n")
        return 2
    drive_c = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="tarn-demo-signers-")
    try:
        make_chain(work)
        for relative, leaf, changed in SAMPLES:
            target = os.path.join(drive_c, *relative.split("/"))
            if not os.path.isfile(target):
                raise RuntimeError("%s was not laid out" % target)
            signed = os.path.join(work, "signed.exe")
            if os.path.exists(signed):
                os.remove(signed)
            run("osslsigncode", "sign", "-certs", leaf + ".chain.pem", "-key", leaf + ".key",
                "-h", "sha256", "-n", "Tarn demo sample", "-in", target, "-out", signed, cwd=work)
            shutil.copyfile(signed, target)
            if changed:
                tamper(target)
            print("  %-62s signed by %s%s" % ("C:\\" + relative.replace("/", "\\"), common_name(leaf),
                                             ", changed after signing" if changed else ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as error:
        sys.stderr.write("sign_samples: %s\n" % error)
        sys.exit(1)
