#!/usr/bin/env python3
"""Stages, signs and packs the release, after the release tree has been built.

  release.py split BINARY OUT_DIR [--objcopy TOOL]
      OUT_DIR/<name>: the binary stripped, with a debug link to OUT_DIR/<name>.debug,
      which holds its debug information.

  release.py pack --manifest build/release/release-manifest.json --out DIR
      Stages every shipped binary into DIR/stage/<folder>/: a module that carries a
      module signature block is cut back to its linked bytes, every binary is
      stripped (the DLLs with a debug file beside them), the modules are signed
      again with module key 0 and, when TARN_AUTHENTICODE_CERT and
      TARN_AUTHENTICODE_KEY are set, every binary gets an Authenticode signature
      (made after the module signature block, which stays valid: the certificate
      table follows the block). Adds the manifest's other files (the interface
      header, the default rules, README sections as text), INSTALL.txt and
      SHA256SUMS, checks the DLL's shape and the folder's sums, and writes
      DIR/<folder>.zip with sorted entries and the commit's time.

      <folder> is <product>-<version>-win32, or <product>-<version>-devkeys-win32
      when the plug-in trusts development module keys: keys whose fingerprint is in
      the record of development keys (manifest "dev_key_record"), or that its build
      marked as such. Such a release is marked in the zip's and the folder's name,
      the first lines of INSTALL.txt, the version resource of every binary
      (SpecialBuild, compiled in by the build) and the result file; a release from
      such keys whose binaries are not marked is refused, and so is one whose
      binaries are marked although its keys are not development keys.

  release.py check FOLDER|ZIP
      Checks SHA256SUMS of a staged folder or of the folder inside a zip: every
      other file is listed, every listed file exists, every digest matches.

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
RT_RCDATA = 10
RT_VERSION = 16
VS_FF_SPECIALBUILD = 0x20
DEV_MARK_WORDS = "development module keys"  # in the SpecialBuild text of a marked binary

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(SOURCE, "tests", "dll"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "modsign"))
from check_dll import Image  # noqa: E402
import dev_keys  # noqa: E402
import key_header  # noqa: E402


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


def resource(image, kind, name):
    """The bytes of the first resource of that type and name (an integer id or a
    string, compared without case) in a PE image, or None."""
    rva, _ = image.dirs[2]
    if rva == 0:
        return None
    data = image.data
    root = image.offset(rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            if ident & 0x80000000:
                at = root + (ident & 0x7FFFFFFF)
                length = struct.unpack_from("<H", data, at)[0]
                ident = data[at + 2:at + 2 + 2 * length].decode("utf-16-le").upper()
            yield ident, target

    wanted = name.upper() if isinstance(name, str) else name
    for ident, target in entries(root):
        if ident != kind or not target & 0x80000000:
            continue
        for name_ident, name_target in entries(root + (target & 0x7FFFFFFF)):
            if name_ident != wanted or not name_target & 0x80000000:
                continue
            for _, leaf in entries(root + (name_target & 0x7FFFFFFF)):
                data_rva, size = struct.unpack_from("<II", data, root + (leaf & 0x7FFFFFFF))
                at = image.offset(data_rva)
                return data[at:at + size]
    return None


def version_info(image):
    """(file flags, {string name: value}) of the VERSIONINFO resource."""
    blob = resource(image, RT_VERSION, 1)
    if blob is None:
        return 0, {}
    strings = {}

    def node(at, parents):
        length, value_length, kind = struct.unpack_from("<HHH", blob, at)
        end = min(at + length, len(blob))
        key_end = at + 6
        while key_end + 1 < end and blob[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = blob[at + 6:key_end].decode("utf-16-le", "replace")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        if len(parents) == 2 and parents[0] == "StringFileInfo":
            strings[key] = blob[value_at:value_at + value_size].decode("utf-16-le", "replace").rstrip("\0")
        child = (value_at + value_size + 3) & ~3
        while child + 6 <= end:
            child_length = struct.unpack_from("<H", blob, child)[0]
            if child_length == 0:
                break
            node(child, parents + [key] if parents or key != "VS_VERSION_INFO" else [])
            child = (child + child_length + 3) & ~3
        return key

    node(0, [])
    at = blob.find(struct.pack("<I", 0xFEEF04BD))
    flags = 0
    if at >= 0 and at + 52 <= len(blob):
        mask, flags = struct.unpack_from("<II", blob, at + 24)
        flags &= mask
    return flags, strings


def dev_mark(path):
    """The development-key mark of a binary's version resource, or None."""
    with open(path, "rb") as f:
        flags, strings = version_info(Image(f.read()))
    special = strings.get("SpecialBuild", "")
    if flags & VS_FF_SPECIALBUILD and DEV_MARK_WORDS in special.lower():
        return special
    return None


def trusted_keys(plugin):
    """(development flag, [fingerprint of key 0, of key 1]) of the plug-in's key resource."""
    with open(plugin, "rb") as f:
        data = resource(Image(f.read()), RT_RCDATA, "TARN_MODULE_KEYS")
    if data is None:
        fail("%s has no module key resource (TARN_MODULE_KEYS)" % os.path.basename(plugin))
    try:
        return key_header.read_key_resource(data)
    except ValueError as error:
        fail("%s: %s" % (os.path.basename(plugin), error))


def decide_keys(manifest):
    """Whether the release trusts development keys, and the fingerprints it trusts;
    fails when the plug-in's keys are not the manifest's or its binaries are not
    marked as the keys require."""
    flagged, prints = trusted_keys(manifest["plugin"])
    for index in (0, 1):
        path = manifest["module_public_key%d" % index]
        try:
            given = key_header.key_fingerprint(path)
        except (OSError, key_header.KeyError_) as error:
            fail("module key %d: %s" % (index, error))
        if given != prints[index]:
            fail("the plug-in trusts module key %d sha256 %s, not the key given (%s, sha256 %s)"
                 % (index, prints[index], path, given))
    record = manifest.get("dev_key_record", "")
    recorded = dev_keys.recorded(record) if record else set()
    found = [index for index in (0, 1) if prints[index] in recorded]
    development = flagged or bool(found)
    marks = {e["file"]: dev_mark(e["file"]) for e in manifest["shipped"]}
    if development:
        why = ("module key %s made on this machine as development keys (%s)"
               % (" and ".join("%d (sha256 %s)" % (i, prints[i]) for i in found), record)
               if found else "its build marked its module keys as development keys")
        unmarked = sorted(os.path.basename(f) for f, mark in marks.items() if not mark)
        if not flagged:
            unmarked.append("the plug-in's module key resource")
        if unmarked:
            fail("refusing to pack an unmarked release: the plug-in trusts %s, but %s %s not say so; configure "
                 "the release tree again, so that its build marks them"
                 % (why, " and ".join(unmarked), "does" if len(unmarked) == 1 else "do"))
    else:
        marked = sorted(os.path.basename(f) for f, mark in marks.items() if mark)
        if marked:
            fail("%s %s the development-key mark, but the module keys trusted are not development keys"
                 % (" and ".join(marked), "carries" if len(marked) == 1 else "carry"))
    return development, prints


def readme_sections(readme, titles):
    """The README's sections of those titles (each with its sub-sections), as text."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    parts = []
    for title in titles:
        start = next((i for i, line in enumerate(lines)
                      if line.startswith("#") and line.lstrip("#").strip() == title), None)
        if start is None:
            fail("the README has no section \"%s\"" % title)
        level = len(lines[start]) - len(lines[start].lstrip("#"))
        end = next((i for i in range(start + 1, len(lines))
                    if lines[i].startswith("#") and len(lines[i]) - len(lines[i].lstrip("#")) <= level), len(lines))
        parts.append("\n".join(lines[start:end]).strip() + "\n")
    return "\n".join(parts)


def add_files(manifest, stage):
    """The manifest's other files: copies, or README sections as text (CR LF)."""
    lines = []
    for entry in manifest.get("files", []):
        target = os.path.join(stage, *entry["name"].split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if "sections" in entry:
            with open(target, "w", encoding="utf-8", newline="\r\n") as f:
                f.write(readme_sections(entry["readme"], entry["sections"]))
        else:
            shutil.copyfile(entry["source"], target)
        lines.append((entry["name"], entry["about"]))
    return lines


DEV_BANNER = """\
*** DEVELOPMENT MODULE KEYS: NOT FOR THE CLIENT'S MACHINES ***
This release trusts module keys made on a build machine, not the maker's:
  module key 0  sha256 {key0}
  module key 1  sha256 {key1}
Its plug-in loads only client modules signed with those keys. The file names,
the version resource of every binary (special build) and "tarn-host info" say so.

"""


def write_install(manifest, stage, contents, development, prints):
    plugin = os.path.join(stage, os.path.basename(manifest["plugin"]))
    with open(plugin, "rb") as f:
        image_base = Image(f.read()).image_base
    with open(os.path.join(HERE, "INSTALL.txt.in"), encoding="utf-8") as f:
        text = f.read()
    width = max(len(name) for name, _ in contents) + 2
    listing = "".join("  %s%s\n" % (name.ljust(width), about) for name, about in contents)
    text = (text.replace("@PRODUCT@", manifest["product"]).replace("@VERSION@", manifest["version"])
            .replace("@IMAGE_BASE@", "%08X" % image_base).replace("@CONTENTS@\n", listing)
            .replace("@KEY0@", prints[0]).replace("@KEY1@", prints[1]))
    if development:
        text = DEV_BANNER.format(key0=prints[0], key1=prints[1]) + text
    with open(os.path.join(stage, "INSTALL.txt"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


def folder_files(folder):
    """Every file below folder, as sorted paths with "/" relative to it."""
    names = []
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            names.append(os.path.relpath(os.path.join(top, name), folder).replace(os.sep, "/"))
    return sorted(names)


def write_sums(stage):
    with open(os.path.join(stage, "SHA256SUMS"), "w", newline="\n") as f:
        for name in folder_files(stage):
            if name != "SHA256SUMS":
                f.write("%s  %s\n" % (sha256(os.path.join(stage, *name.split("/"))), name))


def sums_problems(files):
    """What is wrong with SHA256SUMS of a folder given as {relative name: bytes}."""
    if "SHA256SUMS" not in files:
        return ["there is no SHA256SUMS"]
    problems, listed = [], {}
    for number, line in enumerate(files["SHA256SUMS"].decode("utf-8", "replace").splitlines(), 1):
        digest, _, name = line.partition("  ")
        if len(digest) != 64 or not name:
            problems.append("SHA256SUMS line %d is not \"DIGEST  NAME\"" % number)
        elif name in listed:
            problems.append("SHA256SUMS lists %s twice" % name)
        else:
            listed[name] = digest
    for name in sorted(set(files) - {"SHA256SUMS"} - set(listed)):
        problems.append("%s is not in SHA256SUMS" % name)
    for name, digest in sorted(listed.items()):
        if name not in files:
            problems.append("%s is in SHA256SUMS but not in the folder" % name)
        elif hashlib.sha256(files[name]).hexdigest() != digest:
            problems.append("%s does not have the digest SHA256SUMS gives" % name)
    return problems


def read_folder(path):
    """{relative name: bytes} of a folder, or of the one folder inside a zip."""
    files = {}
    if os.path.isdir(path):
        for name in folder_files(path):
            with open(os.path.join(path, *name.split("/")), "rb") as f:
                files[name] = f.read()
        return files
    with zipfile.ZipFile(path) as archive:
        tops = set(n.split("/", 1)[0] for n in archive.namelist())
        if len(tops) != 1:
            return {"": b""} if not tops else {n: b"" for n in tops}
        for info in archive.infolist():
            if not info.is_dir():
                files[info.filename.split("/", 1)[1]] = archive.read(info)
    return files


def check(args):
    problems = sums_problems(read_folder(args.path))
    for problem in problems:
        print("release: " + problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("release: SHA256SUMS of %s covers every other file and matches" % args.path)


def write_zip(folder, zip_path, epoch):
    """Sorted entries under the folder's name, one fixed time, fixed attributes."""
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # the zip format starts in 1980
    top = os.path.basename(folder)
    names = folder_files(folder)
    directories = sorted(set(top + "/" + "/".join(n.split("/")[:i]) + "/"
                             for n in names for i in range(1, n.count("/") + 1)) | {top + "/"})
    temporary = zip_path + ".tmp"
    with zipfile.ZipFile(temporary, "w") as archive:
        for directory in directories:
            info = zipfile.ZipInfo(directory, stamp)
            info.create_system = 3
            info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, b"")
        for name in names:
            info = zipfile.ZipInfo(top + "/" + name, stamp)
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(folder, *name.split("/")), "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(temporary, zip_path)


def pack(args):
    with open(args.manifest) as f:
        manifest = json.load(f)
    env = os.environ
    product, version, epoch = manifest["product"], manifest["version"], int(manifest["source_date_epoch"])
    development, prints = decide_keys(manifest)
    folder_name = "%s-%s-%swin32" % (product, version, "devkeys-" if development else "")
    if development:
        say("the plug-in trusts DEVELOPMENT module keys: the release is marked %s" % folder_name)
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
    binaries, modules, contents = [], [], []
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
        contents.append((name, entry.get("about", "") + (", with its module signature" if was_module else "")))
        if is_dll:
            contents.append((name + ".debug", "its debug information, linked from it by name and CRC"))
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

    contents += add_files(manifest, stage)
    contents.append(("INSTALL.txt", "this text"))
    contents.append(("SHA256SUMS", "the SHA-256 digest of every other file of this folder"))
    write_install(manifest, stage, contents, development, prints)

    # Every shipped binary carries the release's version, and the mark exactly when
    # the keys are development keys.
    wanted = tuple(int(p) for p in version.split(".")) + (0,) * (4 - len(version.split(".")))
    for binary in binaries:
        with open(binary, "rb") as f:
            found = Image(f.read()).fixed_file_version()
        if found != wanted:
            fail("%s carries version %s, not %s" % (os.path.basename(binary),
                                                    ".".join(map(str, found)) if found else "none", version))
        if bool(dev_mark(binary)) != development:
            fail("%s lost or gained the development-key mark in staging" % os.path.basename(binary))
    say("version %s in every shipped binary%s" % (version, ", each marked as trusting development keys"
                                                  if development else ""))

    # The shape of the shipped DLL, with its debug file.
    plugin = os.path.join(stage, os.path.basename(manifest["plugin"]))
    check_shape = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "dll", "check_dll.py"), "--version",
                                  version, "--debug-file", plugin + ".debug", "--addr2line", manifest["addr2line"],
                                  plugin], capture_output=True, text=True)
    print(check_shape.stdout, end="")
    if check_shape.returncode != 0:
        fail("the shipped DLL fails its shape check")

    write_sums(stage)
    zip_path = os.path.join(args.out, folder_name + ".zip")
    write_zip(stage, zip_path, epoch)
    for where in (stage, zip_path):
        problems = sums_problems(read_folder(where))
        if problems:
            fail("%s: %s" % (os.path.basename(where), "; ".join(problems)))
    say("SHA256SUMS covers every other file, in the folder and in the zip")
    for name in folder_files(stage):
        path = os.path.join(stage, *name.split("/"))
        print("  %-26s %10d  %s" % (name, os.path.getsize(path), sha256(path)))
    print("  %-26s %10d  %s" % (os.path.basename(zip_path), os.path.getsize(zip_path), sha256(zip_path)))
    result = {"zip": zip_path, "stage": stage, "plugin": plugin, "modules": modules, "binaries": binaries,
              "signed": sign_args is not None,
              "signer_names": signer_names(env) if sign_args is not None else [],
              "module_keys": [{"index": i, "sha256": prints[i]} for i in (0, 1)]}
    result["development_keys"] = development
    if development:
        result["warning"] = "this release trusts development module keys: not for the client's machines"
    with open(os.path.join(args.out, "release-result.json"), "w") as f:
        json.dump(result, f, indent=2)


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
    p_check = sub.add_parser("check")
    p_check.add_argument("path")
    args = parser.parse_args()
    if args.command == "split":
        os.makedirs(args.out_dir, exist_ok=True)
        split(args.binary, args.out_dir, args.objcopy)
    elif args.command == "check":
        check(args)
    else:
        pack(args)


if __name__ == "__main__":
    main()
