#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/seed-*.

Seeds come from the signer fixtures that the build makes (certificates from the
openssl command line, tiny PE images, signatures from osslsigncode), from module
images signed here, and from hand-written rule and JSON texts. Run it again after
the fixture generator changes; libFuzzer's own finds sit beside the seeds.

Usage: make_seeds.py SIGNER_FIXTURE_DIR MODSIGN_BINARY PRIVATE_KEY0_PEM
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

BLOCK_SIZE = 532
LEADING_TAG = b"TarnMod<"
TRAILING_TAG = b">SigEnd!"


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def certificate_table(image):
    lfanew = struct.unpack_from("<I", image, 60)[0]
    machine = struct.unpack_from("<H", image, lfanew + 4)[0]
    magic = struct.unpack_from("<H", image, lfanew + 24)[0]
    at = lfanew + (168 if magic == 0x20B or machine == 0x8664 else 152)
    offset, size = struct.unpack_from("<II", image, at)
    return image[offset:offset + size] if offset and size else b""


def signature_blob(image):
    table = certificate_table(image)
    if len(table) <= 8:
        return b""
    length = struct.unpack_from("<I", table, 0)[0]
    return table[8:min(length, len(table))]


def layout(image):
    lfanew = struct.unpack_from("<i", image, 60)[0]
    magic = struct.unpack_from("<H", image, lfanew + 24)[0]
    security = lfanew + (168 if magic == 0x20B else 152)
    return lfanew + 88, security, struct.unpack_from("<I", image, security + 4)[0]


def module_digest(image):
    checksum, security, table = layout(image)
    end = len(image) - table
    block = end - BLOCK_SIZE
    data = bytearray(image[:end])
    data[checksum:checksum + 4] = bytes(4)
    data[security:security + 8] = bytes(8)
    data[block + 16:block + 528] = bytes(512)
    return hashlib.sha256(bytes(data)).digest()


def identity_signed(image, index=0):
    """Appends a block whose signature value is the padded payload itself: valid
    for the fuzz target's identity key (exponent 1)."""
    image = bytearray(image) + struct.pack("<IIII", 0x33333333, index, 48, 48) + bytes(512) + \
        struct.pack("<I", 0x44444444)
    payload = LEADING_TAG + module_digest(bytes(image)) + TRAILING_TAG
    value = b"\x00\x01" + b"\xff" * (512 - 3 - len(payload)) + b"\x00" + payload
    block = len(image) - BLOCK_SIZE
    image[block + 16:block + 528] = value
    return bytes(image)


def nested_definite(depth):
    """depth constructed SEQUENCEs, one inside the other, around an INTEGER."""
    element = b"\x02\x01\x01"
    for _ in range(depth):
        element = b"\x30\x82" + struct.pack(">H", len(element)) + element
    return element


def with_machine(image, machine):
    image = bytearray(image)
    lfanew = struct.unpack_from("<I", image, 60)[0]
    struct.pack_into("<H", image, lfanew + 4, machine)
    return bytes(image)


def with_table(image, table):
    image = bytearray(image)
    _, security, _ = layout(bytes(image))
    struct.pack_into("<II", image, security, len(image), len(table))
    return bytes(image) + table


def main():
    fixtures, modsign, key0 = sys.argv[1:4]

    for name in ("signed32", "signed64", "cn_before_ou", "bmp_name", "no_signer_info",
                 "signer_not_found", "zero_padding"):
        blob = signature_blob(read(os.path.join(fixtures, name + ".exe")))
        write("signinfo", name + ".der", blob)
    write("signinfo", "indefinite.der", bytes.fromhex("3080060b2a864886f70d01070200000000"))
    # Nesting past the walker's depth limit, both length forms.
    write("signinfo", "deep_definite.der", nested_definite(70))
    write("signinfo", "deep_indefinite.der", b"\x30\x80" * 70 + b"\x02\x01\x01" + b"\x00\x00" * 70)

    for name in ("signed32", "signed64", "crafted64", "no_signer_info", "wrong_type",
                 "table_past_end", "plain32", "no_mz"):
        write("certtable", name + ".exe", read(os.path.join(fixtures, name + ".exe")))
    # The signed PE32+ image under the ARM64 machine value: the layout follows the
    # optional header's magic, not the machine.
    write("certtable", "signed_arm64.exe", with_machine(read(os.path.join(fixtures, "signed64.exe")), 0xAA64))

    plain32 = read(os.path.join(fixtures, "plain32.exe"))
    plain64 = read(os.path.join(fixtures, "plain64.exe"))
    with tempfile.TemporaryDirectory() as work:
        for name, image in (("key0_pe32", plain32), ("key0_pe32plus", plain64)):
            path = os.path.join(work, name + ".dll")
            with open(path, "wb") as f:
                f.write(image)
            subprocess.run([modsign, "sign", "--key", key0, "--index", "0", path], check=True)
            signed = read(path)
            write("modsig", name + ".dll", signed)
    write("modsig", "identity_pe32.dll", identity_signed(plain32))
    write("modsig", "identity_pe32plus.dll", identity_signed(plain64))
    write("modsig", "identity_key1.dll", identity_signed(plain32, index=1))
    write("modsig", "identity_with_table.dll",
          with_table(identity_signed(plain32), certificate_table(read(os.path.join(fixtures, "signed32.exe")))))

    # The RSA step with the build's key 0: one signature that decodes, one that does not.
    modulus = subprocess.run(["openssl", "rsa", "-in", key0, "-noout", "-modulus"], check=True,
                             capture_output=True, text=True).stdout.strip().split("=", 1)[1]
    modulus = bytes.fromhex(modulus).rjust(512, b"\0")
    with tempfile.TemporaryDirectory() as work:
        payload = os.path.join(work, "payload")
        with open(payload, "wb") as f:
            f.write(LEADING_TAG + bytes(range(32)) + TRAILING_TAG)
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key0, "-in", payload,
                                    "-pkeyopt", "rsa_padding_mode:pkcs1"],
                                   check=True, capture_output=True).stdout
    header = struct.pack(">H", 4096) + bytes.fromhex("010001")
    write("rsadecode", "key0_valid", header + modulus + signature)
    write("rsadecode", "key0_corrupt", header + modulus + bytes([signature[0] ^ 1]) + signature[1:])
    write("rsadecode", "small_modulus", struct.pack(">H", 4096) + bytes.fromhex("000003") +
          bytes(511) + b"\x21" + bytes(511) + b"\x05")

    rules = {
        "range": "[>=]5.0&&[<]8||[==]9.1\n5.7.30\n8.0\n9.1\n",
        "star": "[==]10.*\n10.2.4\n11\n",
        "all_ops": "[>]1.2 && [<=]3 || [!=]4.0.1 || [<]2\n4.0.1\n0\n",
        "text_parts": "[>=]12c.R2\n12C.r2.1\n",
        "broken": "[>=\n1\n",
    }
    for name, text in rules.items():
        write("rules", name, text.encode())

    for name, text in {"dots": ".\x005.7.30", "double": "&&\x00[>=]1&&&&[<]2", "empty_sep": "\x00abc",
                       "unicode": "\u3002\x001\u30022\u3002\u3002"}.items():
        write("textsplit", name, text.encode())

    for name, text in {"rule": "%3_[[>=]10.0&&[<]11]_INSTALL%", "value": "%3_10.2.4_INSTALL%",
                       "value_underscores": "%%2_5_7_30_%%", "rule_no_tail": "%12_[[==]*]_%"}.items():
        write("pathruletext", name, text.encode())

    json_docs = {
        "script_output": '[{"type":2,"version":"5.7.30","install_dir":"C:\\\\mysql","allow_process":[]}]',
        "rules_file": '{"None":{"mysql":[{"path":"%2_INSTALL%\\\\bin\\\\*.exe","sign":["Oracle"]}]},'
                      '"mapping":{"%2_INSTALL%":["%2_[[>=]5.0]_INSTALL%"]}}',
        "comments": '// rules\n{"a": /* inline */ [1, 2.5, -3e2, true, null, "\\u8bfb\\u53d6"]}\n',
        "mapping": '{"2_5.7_INSTALL":["C:\\\\a","D:\\\\b"],"file":"x"}',
    }
    for name, text in json_docs.items():
        write("json", name, text.encode())


if __name__ == "__main__":
    main()
