#!/usr/bin/env python3
"""Writes the header that compiles the build's two module public keys and the
two payload tags into the verifier, and the module key resource of the plug-in.

    key_header.py --key0 PUB0.pem --key1 PUB1.pem --leading TAG --trailing TAG --out FILE
                  [--resource FILE.bin [--development]]

Each key is a PEM RSA public key ("PUBLIC KEY" or "RSA PUBLIC KEY") of 4096 bits.

The resource (RCDATA "TARN_MODULE_KEYS" of TarnCollect.dll, read by tarn-host and
the release's packing step; all integers little-endian):

    offset  size
    0       8     "TARNKEYS"
    8       4     format, 1
    12      4     flags: bit 0 set when the keys are development keys
    16      2 x 1060, per key index 0 and 1:
              0     4    bit count
              4     32   fingerprint: SHA-256 of the key's DER SubjectPublicKeyInfo
                         (what "openssl pkey -pubin -outform DER | sha256sum" gives)
              36    512  modulus, big-endian, zero-padded in front
              548   512  public exponent, big-endian, zero-padded in front

Both files are rewritten only when their bytes change, so builds stay incremental.
"""
import argparse
import base64
import hashlib
import os
import struct
import sys

RSA_OID = bytes.fromhex("2a864886f70d010101")
KEY_BITS = 4096


class KeyError_(Exception):
    pass


def read_tlv(data, pos):
    if pos + 2 > len(data):
        raise KeyError_("truncated DER")
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or pos + count > len(data):
            raise KeyError_("bad DER length")
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise KeyError_("DER value runs past its end")
    return tag, data[pos:pos + length], pos + length


def rsa_public_numbers(der):
    tag, body, _ = read_tlv(der, 0)
    if tag != 0x30:
        raise KeyError_("not a DER sequence")
    tag, first, rest = read_tlv(body, 0)
    if tag == 0x30:  # SubjectPublicKeyInfo: algorithm, then the key as a bit string
        _, oid, _ = read_tlv(first, 0)
        if oid != RSA_OID:
            raise KeyError_("not an RSA key")
        tag, bits, _ = read_tlv(body, rest)
        if tag != 0x03 or not bits or bits[0] != 0:
            raise KeyError_("bad key bit string")
        return rsa_public_numbers(bits[1:])
    if tag != 0x02:
        raise KeyError_("unexpected key structure")
    tag, exponent, _ = read_tlv(body, rest)
    if tag != 0x02:
        raise KeyError_("missing public exponent")
    return int.from_bytes(first, "big"), int.from_bytes(exponent, "big")


def load_public_key(path):
    with open(path, "r", encoding="ascii") as handle:
        text = handle.read()
    lines, inside = [], False
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("-----BEGIN") and "PUBLIC KEY" in line:
            inside = True
        elif line.startswith("-----END"):
            if inside:
                break
        elif inside:
            lines.append(line)
    if not lines:
        raise KeyError_(f"{path}: no PEM public key found")
    n, e = rsa_public_numbers(base64.b64decode("".join(lines)))
    if n.bit_length() != KEY_BITS:
        raise KeyError_(f"{path}: key has {n.bit_length()} bits, {KEY_BITS} are required")
    if n % 2 == 0 or e < 3 or e.bit_length() > KEY_BITS:
        raise KeyError_(f"{path}: not a usable RSA public key")
    return n, e


def _der(tag, body):
    length = len(body)
    if length < 0x80:
        head = bytes([length])
    else:
        count = (length.bit_length() + 7) // 8
        head = bytes([0x80 | count]) + length.to_bytes(count, "big")
    return bytes([tag]) + head + body


def _der_integer(value):
    # One leading zero bit at least, so that the integer reads as positive.
    return _der(0x02, value.to_bytes(value.bit_length() // 8 + 1, "big"))


def subject_public_key_info(n, e):
    """The DER SubjectPublicKeyInfo of an RSA public key, as OpenSSL writes it."""
    algorithm = _der(0x30, _der(0x06, RSA_OID) + b"\x05\x00")
    key = _der(0x30, _der_integer(n) + _der_integer(e))
    return _der(0x30, algorithm + _der(0x03, b"\x00" + key))


def fingerprint(n, e):
    """SHA-256 of the key's DER SubjectPublicKeyInfo, as lower-case hex."""
    return hashlib.sha256(subject_public_key_info(n, e)).hexdigest()


def key_fingerprint(path):
    """The fingerprint of the PEM public key at path (KeyError_ when unusable)."""
    return fingerprint(*load_public_key(path))


RESOURCE_MAGIC = b"TARNKEYS"
RESOURCE_FORMAT = 1
RESOURCE_FLAG_DEVELOPMENT = 1
RESOURCE_KEY_SIZE = 4 + 32 + 512 + 512
RESOURCE_SIZE = 16 + 2 * RESOURCE_KEY_SIZE


def key_resource(keys, development):
    data = RESOURCE_MAGIC + struct.pack("<II", RESOURCE_FORMAT, RESOURCE_FLAG_DEVELOPMENT if development else 0)
    for n, e in keys:
        data += struct.pack("<I", KEY_BITS) + bytes.fromhex(fingerprint(n, e))
        data += n.to_bytes(512, "big") + e.to_bytes(512, "big")
    return data


def read_key_resource(data):
    """(development, [fingerprint of key 0, of key 1]) from a resource's bytes;
    ValueError when they are not one."""
    if len(data) != RESOURCE_SIZE or data[:8] != RESOURCE_MAGIC:
        raise ValueError("not a module key resource (%d bytes)" % len(data))
    form, flags = struct.unpack_from("<II", data, 8)
    if form != RESOURCE_FORMAT:
        raise ValueError("module key resource of format %d" % form)
    prints = []
    for index in range(2):
        at = 16 + index * RESOURCE_KEY_SIZE
        n = int.from_bytes(data[at + 36:at + 548], "big")
        e = int.from_bytes(data[at + 548:at + 1060], "big")
        recorded = data[at + 4:at + 36].hex()
        if recorded != fingerprint(n, e):
            raise ValueError("the fingerprint of module key %d does not belong to its key" % index)
        prints.append(recorded)
    return bool(flags & RESOURCE_FLAG_DEVELOPMENT), prints


def write_if_changed(path, data):
    try:
        with open(path, "rb") as handle:
            if handle.read() == data:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "wb") as handle:
        handle.write(data)
    os.replace(temporary, path)


def byte_list(value, size, indent):
    data = value.to_bytes(size, "big") if isinstance(value, int) else value
    rows = []
    for at in range(0, len(data), 16):
        rows.append(indent + ", ".join(f"0x{b:02x}" for b in data[at:at + 16]) + ",")
    return "\n".join(rows)


def tag_bytes(text, name):
    data = text.encode("ascii", errors="strict")
    if len(data) != 8:
        raise KeyError_(f"{name} must be exactly 8 ASCII characters: {text!r}")
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key0", required=True)
    parser.add_argument("--key1", required=True)
    parser.add_argument("--leading", required=True)
    parser.add_argument("--trailing", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--resource", default="")
    parser.add_argument("--development", action="store_true")
    args = parser.parse_args()
    try:
        keys = [load_public_key(args.key0), load_public_key(args.key1)]
        leading = tag_bytes(args.leading, "leading tag")
        trailing = tag_bytes(args.trailing, "trailing tag")
    except (OSError, KeyError_, ValueError) as error:
        print(f"key_header.py: {error}", file=sys.stderr)
        return 1

    parts = [
        "// Generated by the configure step from the build's module key files. Do not edit.",
        "#pragma once",
        "",
        '#include "signature/ModuleSignature.h"',
        "",
        "namespace module_key_data {",
        "",
        "const ModulePublicKey kKeys[2] = {",
    ]
    for index, (n, e) in enumerate(keys):
        parts += [
            f"    {{  // key {index}",
            f"        {KEY_BITS},",
            "        {",
            byte_list(n, 512, "            "),
            "        },",
            "        {",
            byte_list(e, 512, "            "),
            "        },",
            "    },",
        ]
    parts += [
        "};",
        "",
        "}  // namespace module_key_data",
        "",
        f"const uint8_t kModuleLeadingTag[kModuleTagSize] = {{{', '.join(f'0x{b:02x}' for b in leading)}}};"
        f"  // \"{args.leading}\"",
        f"const uint8_t kModuleTrailingTag[kModuleTagSize] = {{{', '.join(f'0x{b:02x}' for b in trailing)}}};"
        f"  // \"{args.trailing}\"",
        "",
    ]
    write_if_changed(args.out, "\n".join(parts).encode("ascii"))
    if args.resource:
        write_if_changed(args.resource, key_resource(keys, args.development))
    return 0


if __name__ == "__main__":
    sys.exit(main())
