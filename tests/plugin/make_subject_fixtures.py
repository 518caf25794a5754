#!/usr/bin/env python3
"""Makes the signed process files of the subject-assembly scenarios.

Usage: make_subject_fixtures.py OUT_DIR SIGNER_FIXTURE_DIR

A throwaway RSA chain (root, then two code-signing leaves) from the openssl command
line; the unsigned tiny PE image of the signer fixtures is signed with osslsigncode:
  vendor_a.exe      signed by "Tarn Vendor A"
  vendor_b.exe      signed by "Tarn Vendor B"
  tampered_a.exe    vendor_a.exe with one byte changed after signing
  two_names.exe     a signature without a signer: its certificate names joined by ";"
  unsigned.exe      no signature at all
  forged_first.exe  signed by "Tarn Vendor B", its certificates set holding first a
                    forged "Tarn Vendor A" with B's issuer, serial and key (issued by
                    a look-alike root), then B's certificate and the root
  forged_second.exe the same with B's certificate first and the forged one second
  vendor_a_x64.exe  the x64 (PE32+) tiny image signed by "Tarn Vendor A"
  tampered_a_x64.exe  vendor_a_x64.exe with one byte changed after signing
  case_unsigned/Bin/s.exe, case_unsigned/bin/s.exe
                    two files whose paths differ only in case (folders on Linux
                    are case-sensitive, and so are they under wine): vendor_a.exe
                    and unsigned.exe
  case_tampered/Bin/s.exe, case_tampered/bin/s.exe
                    the same with vendor_a.exe and tampered_a.exe
Everything is made in OUT_DIR; nothing is committed.
"""
import os
import shutil
import struct
import subprocess
import sys

CONFIG = """[req]
distinguished_name = dn
[dn]
[ca_ext]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
[leaf_ext]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
"""


def run(*args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_tlv(data, pos):
    """(content start, content end) of the DER element at pos."""
    first = data[pos + 1]
    pos += 2
    if first & 0x80:
        count = first & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    else:
        length = first
    return pos, pos + length


def children(data, start, end):
    out = []
    while start < end:
        _, stop = read_tlv(data, start)
        out.append((start, stop))
        start = stop
    return out


def reorder_certificates(source, target, leading):
    """Copies a signed 32-bit image with its SignedData certificates set in a
    chosen order: first the certificates whose subject holds the names of leading,
    in that order, then the rest (the set lies outside the signed digest and the
    signed attributes, so the signature stays valid)."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    e_lfanew = struct.unpack_from("<I", data, 60)[0]
    offset, _ = struct.unpack_from("<II", data, e_lfanew + 152)
    content_start, content_end = read_tlv(data, offset + 8)           # ContentInfo
    wrapper = children(data, content_start, content_end)[1][0]        # [0]
    signed_start, _ = read_tlv(data, wrapper)
    signed_start, signed_end = read_tlv(data, signed_start)           # SignedData
    certificates = children(data, signed_start, signed_end)[3][0]     # certificates [0]
    assert data[certificates] == 0xA0
    set_start, set_end = read_tlv(data, certificates)
    certs = [bytes(data[a:b]) for a, b in children(data, set_start, set_end)]
    def rank(cert):
        hits = [i for i, name in enumerate(leading) if name.encode() in cert]
        return hits[0] if hits else len(leading)
    certs.sort(key=rank)
    data[set_start:set_end] = b"".join(certs)
    with open(target, "wb") as f:
        f.write(data)


def main():
    out, signer_fixtures = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = os.path.join(out, "work")
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "ca.cnf"), "w") as f:
        f.write(CONFIG)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
        "-subj", "/CN=Tarn Subject Test Root", "-days", "3650", "-config", "ca.cnf", "-extensions", "ca_ext",
        cwd=work)
    unsigned = os.path.join(signer_fixtures, "plain32.exe")
    unsigned64 = os.path.join(signer_fixtures, "plain64.exe")
    for serial, (name, cn) in enumerate((("vendor_a", "Tarn Vendor A"), ("vendor_b", "Tarn Vendor B")), 16):
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/O=Tarn Test/CN=" + cn, "-config", "ca.cnf", cwd=work)
        run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", "root.pem", "-CAkey", "root.key",
            "-set_serial", str(serial), "-days", "3650", "-extfile", "ca.cnf", "-extensions", "leaf_ext",
            "-out", name + ".pem", cwd=work)
        with open(os.path.join(work, name + ".chain.pem"), "w") as chain:
            for part in (name + ".pem", "root.pem"):
                with open(os.path.join(work, part)) as f:
                    chain.write(f.read())
        images = [(unsigned, name + ".exe")]
        if name == "vendor_a":
            images.append((unsigned64, name + "_x64.exe"))
        for source, target_name in images:
            target = os.path.join(out, target_name)
            if os.path.exists(target):
                os.remove(target)
            run("osslsigncode", "sign", "-certs", name + ".chain.pem", "-key", name + ".key", "-h", "sha256",
                "-in", source, "-out", target, cwd=work)

    # A forged "Tarn Vendor A" carrying vendor B's issuer name, serial and public
    # key, issued by a look-alike of the root (same name, another key).
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "lookalike.key",
        "-out", "lookalike.pem", "-subj", "/CN=Tarn Subject Test Root", "-days", "3650", "-config", "ca.cnf",
        "-extensions", "ca_ext", cwd=work)
    run("openssl", "req", "-new", "-key", "vendor_b.key", "-out", "forged.csr", "-subj",
        "/O=Tarn Test/CN=Tarn Vendor A", "-config", "ca.cnf", cwd=work)
    run("openssl", "x509", "-req", "-in", "forged.csr", "-CA", "lookalike.pem", "-CAkey", "lookalike.key",
        "-set_serial", "17", "-days", "3650", "-extfile", "ca.cnf", "-extensions", "leaf_ext",
        "-out", "forged.pem", cwd=work)
    with open(os.path.join(work, "forged.chain.pem"), "w") as chain:
        for part in ("forged.pem", "vendor_b.pem", "root.pem"):
            with open(os.path.join(work, part)) as f:
                chain.write(f.read())
    signed = os.path.join(work, "forged_signed.exe")
    if os.path.exists(signed):
        os.remove(signed)
    run("osslsigncode", "sign", "-certs", "forged.chain.pem", "-key", "vendor_b.key", "-h", "sha256",
        "-in", unsigned, "-out", signed, cwd=work)
    reorder_certificates(signed, os.path.join(out, "forged_first.exe"), ("Tarn Vendor A", "Tarn Vendor B"))
    reorder_certificates(signed, os.path.join(out, "forged_second.exe"), ("Tarn Vendor B", "Tarn Vendor A"))

    for signed, tampered in (("vendor_a.exe", "tampered_a.exe"), ("vendor_a_x64.exe", "tampered_a_x64.exe")):
        with open(os.path.join(out, signed), "rb") as f:
            data = bytearray(f.read())
        data[0x200] ^= 0x01  # inside the image, covered by the signed digest
        with open(os.path.join(out, tampered), "wb") as f:
            f.write(data)
    shutil.copyfile(os.path.join(signer_fixtures, "no_signer_info.exe"), os.path.join(out, "two_names.exe"))
    shutil.copyfile(unsigned, os.path.join(out, "unsigned.exe"))
    for folder, other in (("case_unsigned", "unsigned.exe"), ("case_tampered", "tampered_a.exe")):
        for sub, source in (("Bin", "vendor_a.exe"), ("bin", other)):
            os.makedirs(os.path.join(out, folder, sub), exist_ok=True)
            shutil.copyfile(os.path.join(out, source), os.path.join(out, folder, sub, "s.exe"))
    with open(os.path.join(out, "fixtures.stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
