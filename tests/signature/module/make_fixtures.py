#!/usr/bin/env python3
"""Makes the signed modules the verifier's Windows tests read, in OUT:

    unsigned.dll      the sample module as linked
    key0.dll          signed with key 0
    key1.dll          signed with key 1 (only when its private key is known)
    payload47.dll     signed with key 0 over a 47-byte payload
    payload49.dll     signed with key 0 over a 49-byte payload
    authenticode.dll  key0.dll with an Authenticode certificate table added
                      afterwards (osslsigncode, throwaway certificate)
    pe32plus.dll      a minimal PE32+ file signed with key 0
    notpe.bin         a text file

The alterations of these files are made by the tests themselves.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys


def run(*command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(f"make_fixtures: {' '.join(command)} failed ({result.returncode}):\n"
                         f"{result.stdout}{result.stderr}")
        sys.exit(1)


def minimal_pe(pe32_plus=True):
    """DOS header, PE signature, COFF header and an optional header; no sections."""
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 60, 64)
    optional_size = 240 if pe32_plus else 224
    machine = 0x8664 if pe32_plus else 0x14C
    coff = struct.pack("<HHIIIHH", machine, 0, 0, 0, 0, optional_size, 0x2022)
    optional = bytearray(optional_size)
    struct.pack_into("<H", optional, 0, 0x20B if pe32_plus else 0x10B)  # magic
    if pe32_plus:
        struct.pack_into("<Q", optional, 24, 0x180000000)  # image base
    else:
        struct.pack_into("<I", optional, 28, 0x10000000)
    struct.pack_into("<II", optional, 32, 0x1000, 0x200)  # section and file alignment
    struct.pack_into("<HH", optional, 48, 6, 0)          # subsystem version
    struct.pack_into("<II", optional, 56, 0x1000, 0x200)  # image and header size
    struct.pack_into("<H", optional, 68, 2)              # subsystem: GUI
    struct.pack_into("<I", optional, 108 if pe32_plus else 92, 16)  # number of data directories
    image = dos + b"PE\0\0" + coff + optional
    return bytes(image + bytes(512 - len(image)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--modsign", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--key0", required=True)
    parser.add_argument("--key1", default="")
    parser.add_argument("--openssl", default="openssl")
    parser.add_argument("--osslsigncode", default="osslsigncode")
    parser.add_argument("--out", required=True)
    parser.add_argument("--stamp", required=True)
    args = parser.parse_args()

    out = args.out
    os.makedirs(out, exist_ok=True)
    path = lambda name: os.path.join(out, name)

    shutil.copyfile(args.module, path("unsigned.dll"))

    def signed(name, key, index, *extra, source=None):
        shutil.copyfile(source or args.module, path(name))
        run(args.modsign, "sign", "--key", key, "--index", str(index), *extra, path(name))

    signed("key0.dll", args.key0, 0)
    if args.key1:
        signed("key1.dll", args.key1, 1)
    elif os.path.exists(path("key1.dll")):
        os.remove(path("key1.dll"))
    signed("payload47.dll", args.key0, 0, "--test-payload-length", "47")
    signed("payload49.dll", args.key0, 0, "--test-payload-length", "49")

    with open(path("pe32plus.unsigned"), "wb") as handle:
        handle.write(minimal_pe(pe32_plus=True))
    signed("pe32plus.dll", args.key0, 0, source=path("pe32plus.unsigned"))

    # A throwaway certificate, made for this build only, for the Authenticode table.
    run(args.openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
        "-subj", "/CN=Throwaway Test Signer", "-keyout", path("throwaway.key.pem"),
        "-out", path("throwaway.cert.pem"))
    if os.path.exists(path("authenticode.dll")):
        os.remove(path("authenticode.dll"))
    run(args.osslsigncode, "sign", "-certs", path("throwaway.cert.pem"), "-key", path("throwaway.key.pem"),
        "-h", "sha256", "-in", path("key0.dll"), "-out", path("authenticode.dll"))

    with open(path("notpe.bin"), "w", encoding="ascii") as handle:
        handle.write("this is not a module\n" * 40)

    with open(args.stamp, "w", encoding="ascii") as handle:
        handle.write("fixtures made\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
