#!/usr/bin/env python3
"""Makes the signer-extraction fixtures in a build directory.

A throwaway certificate hierarchy (root, intermediate, leaves) comes from the
openssl command line; tiny PE images (32-bit and x64) are written here and either
signed with osslsigncode or given a certificate table crafted by this script.
Nothing made here is committed. Usage: make_signer_fixtures.py OUTPUT_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# Names the tests expect; keep in step with SignerFixtureTest.cpp.
ROOT_CN = "Tarn Test Root"
INTERMEDIATE_CN = "Tarn Test Intermediate"
SIGNER_CN = "Tarn Test Signer"
CN_FIRST_CN = "Tarn CN Before OU"
CN_FIRST_OU = "Tarn OU After CN"
CHINESE_CN = "\u6570\u636e\u5e93\u5b89\u5168\u6709\u9650\u516c\u53f8"  # 数据库安全有限公司
SECOND_LEAF_CN = "Tarn Second Leaf"
TIMESTAMP_CN = "Tarn Test Time Stamp Responder"


def run(*args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# ---- certificates ---------------------------------------------------------

OPENSSL_CONFIG = """
[ req ]
distinguished_name = dn
prompt = no
utf8 = yes
# PrintableString where it fits, otherwise BMPString
string_mask = MASK:0x802
[ dn ]
[ ca_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ leaf_ext ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[ ts_ext ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
"""


def make_key(name, cwd):
    run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-out", name + ".key", cwd=cwd)


def make_root(cwd):
    make_key("root", cwd)
    run("openssl", "req", "-config", "openssl.cnf", "-new", "-x509", "-key", "root.key",
        "-subj", "/O=Tarn Test/CN=" + ROOT_CN, "-days", "3650", "-set_serial", "1",
        "-extensions", "ca_ext", "-out", "root.pem", cwd=cwd)


def make_issued(name, subject, issuer, serial, extensions, cwd):
    make_key(name, cwd)
    run("openssl", "req", "-config", "openssl.cnf", "-new", "-key", name + ".key", "-utf8",
        "-subj", subject, "-out", name + ".csr", cwd=cwd)
    run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem",
        "-CAkey", issuer + ".key", "-set_serial", str(serial), "-days", "3650",
        "-extfile", "openssl.cnf", "-extensions", extensions, "-out", name + ".pem", cwd=cwd)


def cert_der(name, cwd):
    return subprocess.run(["openssl", "x509", "-in", name + ".pem", "-outform", "DER"],
                          cwd=cwd, check=True, stdout=subprocess.PIPE).stdout


# ---- DER ------------------------------------------------------------------

def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    elif n <= 0xFF:
        head = bytes([0x81, n])
    elif n <= 0xFFFF:
        head = bytes([0x82]) + n.to_bytes(2, "big")
    else:
        head = bytes([0x83]) + n.to_bytes(3, "big")
    return bytes([tag]) + head + content


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def read_tlv(data, pos):
    """(tag, content start, content end) of the element at pos."""
    tag = data[pos]
    first = data[pos + 1]
    pos += 2
    if first & 0x80:
        count = first & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    else:
        length = first
    return tag, pos, pos + length


def issuer_and_serial(cert):
    """Whole issuer Name element and serial content octets of a certificate."""
    _, tbs, _ = read_tlv(cert, 0)
    _, tbs_start, _ = read_tlv(cert, tbs)
    pos = tbs_start
    _, _, end = read_tlv(cert, pos)          # [0] version
    pos = end
    _, s_start, s_end = read_tlv(cert, pos)  # serialNumber
    serial = cert[s_start:s_end]
    _, _, end = read_tlv(cert, s_end)        # signature algorithm
    _, _, i_end = read_tlv(cert, end)        # issuer
    return cert[end:i_end], serial


def signed_data(certs, signer=None, content_padding=0):
    """ContentInfo of an Authenticode-shaped SignedData holding certs; signer is
    (issuer Name element, serial octets) or None for an empty signerInfos set."""
    sha256 = seq(oid("2.16.840.1.101.3.4.2.1"), b"\x05\x00")
    inner = seq(oid("1.3.6.1.4.1.311.2.1.4"),
                tlv(0xA0, tlv(0x04, b"\x11" * (32 + content_padding))))
    signer_infos = b""
    if signer is not None:
        issuer, serial = signer
        signer_infos = seq(b"\x02\x01\x01", seq(issuer, tlv(0x02, serial)), sha256,
                           seq(oid("1.2.840.10045.4.3.2")), tlv(0x04, b"\x5A" * 64))
    body = seq(b"\x02\x01\x01", tlv(0x31, sha256), inner, tlv(0xA0, b"".join(certs)),
               tlv(0x31, signer_infos))
    return seq(oid("1.2.840.113549.1.7.2"), tlv(0xA0, body))


def win_certificate(blob, revision=0x0200, cert_type=2, counted_padding=0):
    entry = struct.pack("<IHH", 8 + len(blob) + counted_padding, revision, cert_type)
    entry += blob + b"\0" * counted_padding
    return entry + b"\0" * (-len(entry) % 8)


# ---- PE images ------------------------------------------------------------

def make_pe(x64, decoy=False):
    """A tiny PE image: headers, one section, no certificate table. With decoy,
    the data directory entry that sits where the other layout keeps the security
    directory points far past the end of the file."""
    image = bytearray(0x400)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 60, 0x40)
    nt = 0x40
    image[nt:nt + 4] = b"PE\0\0"
    machine, opt_size, characteristics = (0x8664, 240, 0x0022) if x64 else (0x014C, 224, 0x0102)
    struct.pack_into("<HHIIIHH", image, nt + 4, machine, 1, 0, 0, 0, opt_size, characteristics)
    opt = nt + 24
    if x64:
        struct.pack_into("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", image, opt, 0x20B, 14, 0, 0x200, 0, 0,
                         0x1000, 0x1000, 0x140000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0,
                         0x2000, 0x200, 0, 3, 0x8160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
        directories = opt + 112
    else:
        struct.pack_into("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", image, opt, 0x10B, 14, 0, 0x200, 0, 0,
                         0x1000, 0x1000, 0x2000, 0x400000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0,
                         0x2000, 0x200, 0, 3, 0x8140, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
        directories = opt + 96
    if decoy:
        other = nt + (152 if x64 else 168)
        struct.pack_into("<II", image, other, 0x10, 0x7FFFFFF0)
    section = opt + opt_size
    struct.pack_into("<8sIIIIIIHHI", image, section, b".text", 0x200, 0x1000, 0x200, 0x200,
                     0, 0, 0, 0, 0x60000020)
    image[0x200] = 0xC3
    return image, nt + (168 if x64 else 152)


def with_table(x64, table, decoy=True, trailing=b"", claimed=None):
    image, security = make_pe(x64, decoy)
    offset = len(image)
    struct.pack_into("<II", image, security, offset, len(table) if claimed is None else claimed)
    return bytes(image) + table + trailing


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="signer-fixtures-")
    try:
        with open(os.path.join(work, "openssl.cnf"), "w") as f:
            f.write(OPENSSL_CONFIG)
        make_root(work)
        make_issued("inter", "/O=Tarn Test/CN=" + INTERMEDIATE_CN, "root", 2, "ca_ext", work)
        make_issued("signer", "/O=Tarn Test/OU=Tarn Build/CN=" + SIGNER_CN, "inter", 0x1001,
                    "leaf_ext", work)
        make_issued("cnfirst", "/CN=" + CN_FIRST_CN + "/OU=" + CN_FIRST_OU, "inter", 0x1002,
                    "leaf_ext", work)
        make_issued("chinese", "/C=CN/CN=" + CHINESE_CN, "inter", 0x1003, "leaf_ext", work)
        make_issued("second", "/O=Tarn Test/CN=" + SECOND_LEAF_CN, "inter", 0x1004, "leaf_ext", work)
        make_issued("stamp", "/O=Tarn Test/CN=" + TIMESTAMP_CN, "root", 0x1005, "ts_ext", work)

        def write(name, data):
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)

        # Images signed by osslsigncode, leaf then chain in the certificates set.
        for x64 in (False, True):
            image, _ = make_pe(x64)
            write("plain64.exe" if x64 else "plain32.exe", image)
        for leaf, source, target in (("signer", "plain32.exe", "signed32.exe"),
                                     ("signer", "plain64.exe", "signed64.exe"),
                                     ("cnfirst", "plain32.exe", "cn_before_ou.exe"),
                                     ("chinese", "plain32.exe", "bmp_name.exe")):
            chain = os.path.join(work, leaf + "-chain.pem")
            with open(chain, "w") as f:
                for part in (leaf, "inter", "root"):
                    with open(os.path.join(work, part + ".pem")) as p:
                        f.write(p.read())
            run("osslsigncode", "sign", "-certs", chain, "-key", leaf + ".key", "-h", "sha256",
                "-n", "Tarn fixture", "-in", os.path.join(out, source),
                "-out", os.path.join(out, target), cwd=work)

        root, inter, signer = cert_der("root", work), cert_der("inter", work), cert_der("signer", work)
        second, stamp = cert_der("second", work), cert_der("stamp", work)
        chain = [signer, inter, root]
        issuer, serial = issuer_and_serial(signer)
        good = signed_data(chain, (issuer, serial))

        # Crafted tables.
        wrong_serial = serial[:-1] + bytes([serial[-1] ^ 0x01])
        write("signer_not_found.exe", with_table(False, win_certificate(
            signed_data(chain, (issuer, wrong_serial)))))
        write("no_signer_info.exe", with_table(False, win_certificate(
            signed_data([inter, signer, stamp, second, root]))))
        write("wrong_revision.exe", with_table(False, win_certificate(good, revision=0x0100)))
        write("wrong_type.exe", with_table(False, win_certificate(good, cert_type=1)))
        write("big_blob.exe", with_table(False, win_certificate(
            signed_data(chain, (issuer, serial), content_padding=70000))))
        write("zero_padding.exe", with_table(False, win_certificate(good, counted_padding=40)))
        write("crafted32.exe", with_table(False, win_certificate(good)))
        write("crafted64.exe", with_table(True, win_certificate(good)))
        # A table that claims 3 MiB of the file: only its start is needed.
        write("huge_table.exe", with_table(False, win_certificate(good, counted_padding=3 << 20)))
        table = win_certificate(good)
        write("table_past_end.exe", with_table(False, table, claimed=len(table) + 1))
        image, _ = make_pe(False)
        image[0:2] = b"ZM"
        write("no_mz.exe", image)
        write("fixtures.stamp", b"")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except subprocess.CalledProcessError as error:
        sys.stderr.write("%s failed: %s\n" % (error.cmd, (error.stderr or b"").decode(errors="replace")))
        sys.exit(1)
