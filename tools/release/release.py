#!/usr/bin/env python3
"""Stages, signs and packs the release, after the release tree has been built.

  release.py split BINARY OUT_DIR [--objcopy TOOL]
      OUT_DIR/<name>: the binary stripped, with a debug link to OUT_DIR/<name>.debug,
      which holds its debug information.

  release.py pack --manifest build/release/release-manifest.json --out DIR
      Stages every shipped binary into DIR/stage/<product>-<version>-win32/: a module
      that carries a module signature block is cut back to its linked bytes, every
      binary is stripped (the DLLs with a debug file beside them), the modules are
      signed again with module key 0 and, when TARN_AUTHENTICODE_CERT and
      TARN_AUTHENTICODE_KEY are set, every binary gets an Authenticode signature
      (made after the module signature block, which stays valid: the certificate
      table follows the block). Adds config/dirprotect.dat when the source tree has
      it, INSTALL.txt and SHA256SUMS, checks the DLL's shape, and writes
      DIR/<product>-<version>-win32.zip with sorted entries and the commit's time.

The Authenticode key is a PEM private key with TARN_AUTHENTICODE_CERT a PEM
certificate (chain), or a PKCS #12 file (TARN_AUTHENTICODE_KEY; the certificate
variable may name the same file). A key password is read from the file named by
TARN_AUTHENTICODE_PASS_FILE, never from the command line.
"""
import argparse
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import zipfile

BLOCK_SIZE = 532
START_MARKER = 0x33333333
END_MARKER = 0x44444444
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def say(text):
    print("release: " + text, flush=True)


def fail(text):
    print("release: " + text, file=sys.stderr, flush=True)
    sys.exit(1)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        fail("%s failed (%d): %s" % (os.path.basename(command[0]), result.returncode,
                                     (result.stderr or result.stdout).strip()))
    return result.stdout


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def security_entry(data):
    """Offset and (address, size) of the certificate table entry of a PE image."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    at = pe + (152 if magic == 0x10B else 168)
    return at, struct.unpack_from("<II", data, at)


def linked_bytes(data):
    """The bytes of a module as the linker wrote them. A module signature block at
    the end (no certificate table yet) is taken off with the alignment padding in
    front of it: its length B records the module's length before the padding."""
    _, (table_rva, table_size) = security_entry(data)
    if table_size != 0 or len(data) < BLOCK_SIZE:
        return data, False
    block = len(data) - BLOCK_SIZE
    start, _, length_a, length_b = struct.unpack_from("<IIII", data, block)
    end = struct.unpack_from("<I", data, block + 528)[0]
    if start != START_MARKER or end != END_MARKER or length_a != block or length_b > length_a:
        return data, False
    return data[:length_b], True


def split(binary, out_dir, objcopy, with_debug_file=True):
    """Writes the stripped binary into out_dir and, when asked, its debug file
    beside it with a debug link to it. Returns the paths written."""
    name = os.path.basename(binary)
    stripped = os.path.join(out_dir, name)
    written = [stripped]
    if with_debug_file:
        debug = os.path.join(out_dir, name + ".debug")
        run([objcopy, "--only-keep-debug", binary, debug])
        os.chmod(debug, 0o644)
        # The link holds the debug file's name and CRC; objcopy looks the file up
        # in the current folder.
        run([objcopy, "--strip-all", "--add-gnu-debuglink=" + name + ".debug", os.path.abspath(binary),
             os.path.abspath(stripped)], cwd=out_dir)
        written.append(debug)
    else:
        run([objcopy, "--strip-all", binary, stripped])
    return written


def authenticode_args(env):
    cert = env.get("TARN_AUTHENTICODE_CERT", "")
    key = env.get("TARN_AUTHENTICODE_KEY", "")
    if not cert and not key:
        return None
    if not cert or not key:
        fail("Authenticode signing needs both TARN_AUTHENTICODE_CERT and TARN_AUTHENTICODE_KEY")
    for path in (cert, key):
        if not os.path.isfile(path):
            fail("Authenticode: no such file: " + path)
    with open(key, "rb") as f:
        pem_key = b"-----BEGIN" in f.read()
    args = ["-certs", cert, "-key", key] if pem_key else ["-pkcs12", key]
    pass_file = env.get("TARN_AUTHENTICODE_PASS_FILE", "")
    if pass_file:
        if not os.path.isfile(pass_file):
            fail("Authenticode: no such password file: " + pass_file)
        args += ["-readpass", pass_file]
    return args


def signer_names(env):
    """The commonName and organizationalUnitName values of the signing certificate's
    subject: the plug-in's signer reader must find one of them."""
    cert = env["TARN_AUTHENTICODE_CERT"]
    with open(cert, "rb") as f:
        pem = b"-----BEGIN CERTIFICATE" in f.read()
    if pem:
        text = run(["openssl", "x509", "-in", cert, "-noout", "-subject", "-nameopt", "sep_multiline,utf8,sname"])
    else:
        command = ["openssl", "pkcs12", "-in", cert, "-nokeys", "-clcerts"]
        if env.get("TARN_AUTHENTICODE_PASS_FILE"):
            command += ["-passin", "file:" + env["TARN_AUTHENTICODE_PASS_FILE"]]
        else:
            command += ["-passin", "pass:"]
        pem_text = run(command)
        text = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "sep_multiline,utf8,sname"],
                              input=pem_text, capture_output=True, text=True).stdout
    names = []
    for line in text.splitlines():
        line = line.strip()
        for field in ("CN=", "OU="):
            if line.startswith(field) and line[len(field):]:
                names.append(line[len(field):])
    return names


def authenticode_sign(path, args, product, epoch):
    signed = path + ".signed"
    # A fixed signing time keeps a signed release reproducible.
    run(["osslsigncode", "sign"] + args + ["-h", "sha256", "-n", product, "-time", str(epoch),
                                            "-in", path, "-out", signed])
    os.replace(signed, path)
    with open(path, "rb") as f:
        _, (_, size) = security_entry(f.read())
    if size == 0:
        fail("Authenticode: %s has no certificate table after signing" % os.path.basename(path))


def write_zip(folder, zip_path, epoch):
    """Sorted entries under the folder's name, one fixed time, fixed attributes."""
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # the zip format starts in 1980
    top = os.path.basename(folder)
    names = sorted(os.listdir(folder))
    temporary = zip_path + ".tmp"
    with zipfile.ZipFile(temporary, "w") as archive:
        for directory in [top + "/"]:
            info = zipfile.ZipInfo(directory, stamp)
            info.create_system = 3
            info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, b"")
        for name in names:
            info = zipfile.ZipInfo(top + "/" + name, stamp)
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(folder, name), "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(temporary, zip_path)


def pack(args):
    with open(args.manifest) as f:
        manifest = json.load(f)
    env = os.environ
    product, version, epoch = manifest["product"], manifest["version"], int(manifest["source_date_epoch"])
    folder_name = "%s-%s-win32" % (product, version)
    stage = os.path.join(args.out, "stage", folder_name)
    if os.path.isdir(stage):
        shutil.rmtree(stage)
    os.makedirs(stage)
    work = os.path.join(args.out, "stage", "linked")
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(work)

    sign_args = authenticode_args(env)
    shipped_names = [os.path.basename(e["file"]).lower() for e in manifest["shipped"]]
    clashes = sorted(set(n for n in shipped_names if shipped_names.count(n) > 1))
    if clashes:
        fail("two shipped binaries share a file name: " + ", ".join(clashes))
    binaries, modules = [], []
    for entry in manifest["shipped"]:
        path = entry["file"]
        name = os.path.basename(path)
        with open(path, "rb") as f:
            data, was_module = linked_bytes(f.read())
        linked = os.path.join(work, name)
        with open(linked, "wb") as f:
            f.write(data)
        is_dll = name.lower().endswith(".dll")
        split(linked, stage, manifest["objcopy"], with_debug_file=is_dll)
        binaries.append(os.path.join(stage, name))
        if was_module:
            modules.append(os.path.join(stage, name))
    shutil.rmtree(work)

    # Module signature blocks on the stripped bytes, before any certificate table.
    for module in modules:
        if not manifest["module_signing_key0"]:
            fail("no private key of module key 0 to sign " + os.path.basename(module))
        run([manifest["modsign"], "sign", "--key", manifest["module_signing_key0"], "--index", "0", module])
        say("module signature block written into " + os.path.basename(module))

    if sign_args is not None:
        for binary in binaries:
            authenticode_sign(binary, sign_args, product, epoch)
            say("Authenticode signature on " + os.path.basename(binary))
    for module in modules:
        # The certificate table comes after the block, outside the signed digest.
        run([manifest["modsign"], "verify", "--pub", manifest["module_public_key0"], module])
        say("module signature of %s verifies%s" % (os.path.basename(module),
                                                   " after Authenticode signing" if sign_args else ""))

    if manifest.get("config"):
        shutil.copyfile(manifest["config"], os.path.join(stage, "dirprotect.dat"))
    extra = []
    for module in modules:
        extra.append("%-23s %s" % (os.path.basename(module), "the scripting module, with its module signature"))
        extra.append("%-23s %s" % (os.path.basename(module) + ".debug", "its debug information"))
    if manifest.get("config"):
        extra.append("%-23s %s" % ("dirprotect.dat", "the default rules file"))
    plugin = os.path.join(stage, os.path.basename(manifest["plugin"]))
    with open(plugin, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    image_base = struct.unpack_from("<I", data, pe + 24 + 28)[0]
    with open(os.path.join(HERE, "INSTALL.txt.in")) as f:
        text = f.read()
    text = (text.replace("@PRODUCT@", product).replace("@VERSION@", version)
            .replace("@IMAGE_BASE@", "%08X" % image_base).replace("  @EXTRA@\n", "".join("  %s\n" % e for e in extra)))
    with open(os.path.join(stage, "INSTALL.txt"), "w", newline="\r\n") as f:
        f.write(text)

    # Every shipped binary carries the release's version.
    sys.dont_write_bytecode = True  # nothing written into the source tree
    sys.path.insert(0, os.path.join(SOURCE, "tests", "dll"))
    from check_dll import Image
    wanted = tuple(int(p) for p in version.split(".")) + (0,) * (4 - len(version.split(".")))
    for binary in binaries:
        with open(binary, "rb") as f:
            found = Image(f.read()).fixed_file_version()
        if found != wanted:
            fail("%s carries version %s, not %s" % (os.path.basename(binary),
                                                    ".".join(map(str, found)) if found else "none", version))
    say("version %s in every shipped binary" % version)

    # The shape of the shipped DLL, with its debug file.
    check = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "dll", "check_dll.py"), "--version", version,
                            "--debug-file", plugin + ".debug", "--addr2line", manifest["addr2line"], plugin],
                           capture_output=True, text=True)
    print(check.stdout, end="")
    if check.returncode != 0:
        fail("the shipped DLL fails its shape check")

    names = sorted(n for n in os.listdir(stage) if n != "SHA256SUMS")
    with open(os.path.join(stage, "SHA256SUMS"), "w", newline="\n") as f:
        for name in names:
            f.write("%s  %s\n" % (sha256(os.path.join(stage, name)), name))

    zip_path = os.path.join(args.out, folder_name + ".zip")
    write_zip(stage, zip_path, epoch)
    for name in sorted(os.listdir(stage)):
        path = os.path.join(stage, name)
        print("  %-26s %10d  %s" % (name, os.path.getsize(path), sha256(path)))
    print("  %-26s %10d  %s" % (os.path.basename(zip_path), os.path.getsize(zip_path), sha256(zip_path)))
    with open(os.path.join(args.out, "release-result.json"), "w") as f:
        json.dump({"zip": zip_path, "stage": stage, "plugin": plugin, "modules": modules, "binaries": binaries,
                   "signed": sign_args is not None,
                   "signer_names": signer_names(env) if sign_args is not None else []}, f, indent=2)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p_split = sub.add_parser("split")
    p_split.add_argument("binary")
    p_split.add_argument("out_dir")
    p_split.add_argument("--objcopy", default="i686-w64-mingw32-objcopy")
    p_pack = sub.add_parser("pack")
    p_pack.add_argument("--manifest", required=True)
    p_pack.add_argument("--out", required=True)
    args = parser.parse_args()
    if args.command == "split":
        os.makedirs(args.out_dir, exist_ok=True)
        split(args.binary, args.out_dir, args.objcopy)
    else:
        pack(args)


if __name__ == "__main__":
    main()
