#!/usr/bin/env python3
"""Checks the shape of the built TarnCollect.dll from its bytes.

- PE32 image for i386, flagged as a DLL
- exports exactly CreateObject and ReleaseObject, by those undecorated names
- imports only Windows system DLLs: no C++, gcc, pthread or stack-protector runtime DLL
- hardened: ASLR (DYNAMIC_BASE with its relocations kept), DEP (NX_COMPAT, so
  neither the stack nor data pages execute), no section both writable and
  executable, the stack protector linked in (seen in the symbol table of the DLL
  or of its debug file)
- carries a version resource; with --version, its file version is that one

With --debug-file the DLL is the shipped, stripped one: it must hold no debug
sections and no symbol table, its debug link must name that file with the file's
CRC, and addr2line must resolve CreateObject's address in the debug file to
its source file (Exports.cpp).

Usage: check_dll.py [--version X.Y.Z] [--debug-file PATH] [--addr2line TOOL] PATH
Prints one line per check and 'N passed, N failed'; exits non-zero on a failure.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import zlib

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "advapi32.dll", "shlwapi.dll", "shell32.dll",
    "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "version.dll",
    "crypt32.dll", "wintrust.dll", "bcrypt.dll", "ws2_32.dll", "ucrtbase.dll",
}
RUNTIME_DLL_WORDS = ("libstdc++", "libgcc", "winpthread", "libwinpthread", "libssp")

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
DLLCHAR_DYNAMIC_BASE = 0x0040
DLLCHAR_NX_COMPAT = 0x0100
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
RT_VERSION = 16
STACK_PROTECTOR_SYMBOLS = ("___stack_chk_fail", "__stack_chk_fail")


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = self.pe + 4
        (self.machine, nsections, _, self.symtab, self.nsymbols, opt_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        self.opt = coff + 20
        self.magic = struct.unpack_from("<H", data, self.opt)[0]
        if self.magic != 0x10B:
            raise ValueError("optional header magic 0x%x is not PE32" % self.magic)
        self.image_base = struct.unpack_from("<I", data, self.opt + 28)[0]
        self.dll_characteristics = struct.unpack_from("<H", data, self.opt + 70)[0]
        ndirs = struct.unpack_from("<I", data, self.opt + 92)[0]
        self.dirs = [struct.unpack_from("<II", data, self.opt + 96 + 8 * i) for i in range(min(ndirs, 16))]
        self.dirs += [(0, 0)] * (16 - len(self.dirs))
        self.sections = []
        self.section_info = []
        sec = self.opt + opt_size
        for i in range(nsections):
            name, vsize, va, rsize, rptr = struct.unpack_from("<8sIIII", data, sec + 40 * i)
            flags = struct.unpack_from("<I", data, sec + 40 * i + 36)[0]
            self.sections.append((va, max(vsize, rsize), rptr))
            self.section_info.append((self.section_name(name), flags, rptr, rsize))

    def string_table(self):
        if self.symtab == 0:
            return b""
        at = self.symtab + 18 * self.nsymbols
        if at + 4 > len(self.data):
            return b""
        size = struct.unpack_from("<I", self.data, at)[0]
        return self.data[at:at + size]

    def section_name(self, raw):
        # Long names are "/offset" into the COFF string table.
        name = raw.rstrip(b"\0").decode("latin-1")
        if name.startswith("/") and name[1:].isdigit():
            table = self.string_table()
            at = int(name[1:])
            end = table.find(b"\0", at)
            if 0 <= at < len(table) and end > at:
                return table[at:end].decode("latin-1")
        return name

    def symbols(self):
        """Names in the COFF symbol table (empty for a stripped image)."""
        names = set()
        if self.symtab == 0 or self.nsymbols == 0:
            return names
        table = self.string_table()
        i = 0
        while i < self.nsymbols:
            at = self.symtab + 18 * i
            if at + 18 > len(self.data):
                break
            raw = self.data[at:at + 8]
            aux = self.data[at + 17]
            if raw[:4] == b"\0\0\0\0":
                offset = struct.unpack_from("<I", raw, 4)[0]
                end = table.find(b"\0", offset)
                if end > offset:
                    names.add(table[offset:end].decode("latin-1"))
            else:
                names.add(raw.rstrip(b"\0").decode("latin-1"))
            i += 1 + aux
        return names

    def section(self, wanted):
        for name, flags, rptr, rsize in self.section_info:
            if name == wanted:
                return self.data[rptr:rptr + rsize]
        return None

    def export_rva(self, wanted):
        rva, size = self.dirs[0]
        off = self.offset(rva)
        (_, _, _, _, _, base, nfuncs, nnames, funcs_rva, names_rva, ords_rva) = struct.unpack_from(
            "<IIHHIIIIIII", self.data, off)
        for i in range(nnames):
            name_rva = struct.unpack_from("<I", self.data, self.offset(names_rva) + 4 * i)[0]
            if self.cstr(name_rva) == wanted:
                ordinal = struct.unpack_from("<H", self.data, self.offset(ords_rva) + 2 * i)[0]
                return struct.unpack_from("<I", self.data, self.offset(funcs_rva) + 4 * ordinal)[0]
        return None

    def fixed_file_version(self):
        """The file version of the VERSIONINFO resource as a tuple, or None."""
        rva, size = self.dirs[2]
        if rva == 0:
            return None
        root = self.offset(rva)

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                yield ident, target

        for ident, target in entries(root):
            if ident != RT_VERSION or not target & 0x80000000:
                continue
            # type -> name -> language -> data entry
            level = root + (target & 0x7FFFFFFF)
            for _, name_target in entries(level):
                lang_dir = root + (name_target & 0x7FFFFFFF)
                for _, lang_target in entries(lang_dir):
                    data_rva, data_size = struct.unpack_from("<II", self.data, root + (lang_target & 0x7FFFFFFF))
                    blob = self.data[self.offset(data_rva):self.offset(data_rva) + data_size]
                    at = blob.find(struct.pack("<I", 0xFEEF04BD))
                    if at < 0 or at + 16 > len(blob):
                        return None
                    ms, ls = struct.unpack_from("<II", blob, at + 8)
                    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        return None

    def offset(self, rva):
        for va, size, rptr in self.sections:
            if va <= rva < va + size:
                return rva - va + rptr
        raise ValueError("rva 0x%x outside every section" % rva)

    def cstr(self, rva):
        off = self.offset(rva)
        end = self.data.index(b"\0", off)
        return self.data[off:end].decode("ascii")

    def exports(self):
        rva, size = self.dirs[0]
        if rva == 0:
            return []
        off = self.offset(rva)
        (_, _, _, _, _, _, nfuncs, nnames, _, names_rva, _) = struct.unpack_from("<IIHHIIIIIII", self.data, off)
        names = []
        for i in range(nnames):
            name_rva = struct.unpack_from("<I", self.data, self.offset(names_rva) + 4 * i)[0]
            names.append(self.cstr(name_rva))
        return names, nfuncs

    def imports(self):
        rva, size = self.dirs[1]
        result = []
        if rva == 0:
            return result
        off = self.offset(rva)
        while True:
            desc = struct.unpack_from("<IIIII", self.data, off)
            if desc == (0, 0, 0, 0, 0):
                break
            result.append(self.cstr(desc[3]))
            off += 20
        return result


def find_addr2line(given):
    for tool in ([given] if given else ["i686-w64-mingw32-addr2line", "llvm-addr2line"]):
        found = shutil.which(tool)
        if found:
            return found
    return None


def main():
    parser = argparse.ArgumentParser(description="Checks the shape of TarnCollect.dll from its bytes.")
    parser.add_argument("path")
    parser.add_argument("--version", help="expected file version, X.Y.Z or X.Y.Z.W")
    parser.add_argument("--debug-file", help="the separate debug file of a stripped DLL")
    parser.add_argument("--addr2line", help="addr2line program (default: the mingw one, else llvm-addr2line)")
    args = parser.parse_args()
    path = args.path
    with open(path, "rb") as f:
        image = Image(f.read())
    debug = None
    if args.debug_file:
        with open(args.debug_file, "rb") as f:
            debug = Image(f.read())
    results = []

    def check(ok, what):
        results.append(ok)
        print("%s %s" % ("ok  " if ok else "FAIL", what))

    check(image.machine == 0x14C, "machine is i386 (0x%x)" % image.machine)
    check(image.magic == 0x10B, "optional header is PE32")
    check(bool(image.characteristics & 0x2000), "image is flagged as a DLL")
    names, nfuncs = image.exports()
    check(sorted(names) == ["CreateObject", "ReleaseObject"] and nfuncs == 2,
          "exports exactly CreateObject and ReleaseObject (%s)" % ", ".join(names))
    imports = [n.lower() for n in image.imports()]
    runtime = [n for n in imports if any(w in n for w in RUNTIME_DLL_WORDS)]
    check(not runtime, "no toolchain runtime DLL imported (%s)" % ", ".join(runtime or ["none"]))
    foreign = [n for n in imports if n not in SYSTEM_DLLS and not n.startswith("api-ms-win-")]
    check(not foreign, "imports only Windows system DLLs (%s)" % ", ".join(imports))

    chars = image.dll_characteristics
    relocs = image.dirs[5]
    check(bool(chars & DLLCHAR_DYNAMIC_BASE) and relocs[0] != 0 and relocs[1] != 0
          and not image.characteristics & IMAGE_FILE_RELOCS_STRIPPED,
          "ASLR: DYNAMIC_BASE with relocations kept (DllCharacteristics 0x%04x)" % chars)
    check(bool(chars & DLLCHAR_NX_COMPAT),
          "DEP: NX_COMPAT, stack and data pages not executable (DllCharacteristics 0x%04x)" % chars)
    wx = [name for name, flags, _, _ in image.section_info
          if flags & SCN_MEM_WRITE and flags & SCN_MEM_EXECUTE]
    check(not wx, "no section both writable and executable (%s)" % ", ".join(wx or ["none"]))
    symbol_source = debug if debug is not None else image
    symbols = symbol_source.symbols()
    check(any(s in symbols for s in STACK_PROTECTOR_SYMBOLS),
          "stack protector linked in (%s)" % ("symbol table of the debug file" if debug is not None else
                                              "symbol table" if symbols else "no symbol table to look in"))
    version = image.fixed_file_version()
    shown = ".".join(str(p) for p in version) if version else "none"
    if args.version:
        wanted = tuple(int(p) for p in args.version.split("."))
        wanted += (0,) * (4 - len(wanted))
        check(version == wanted, "version resource with file version %s (%s)" % (".".join(map(str, wanted)), shown))
    else:
        check(version is not None, "version resource present (file version %s)" % shown)

    if debug is not None:
        check_stripped(image, debug, args, check)

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


def check_stripped(image, debug, args, check):
    """The shipped DLL against its separate debug file."""
    debug_sections = [name for name, _, _, _ in image.section_info if name.startswith(".debug")]
    check(not debug_sections and image.nsymbols == 0,
          "stripped: no debug sections, no symbol table (%s)" % ", ".join(debug_sections or ["none"]))
    link = image.section(".gnu_debuglink")
    if link is None:
        check(False, "debug link present")
        return
    name = link[:link.index(b"\0")].decode("latin-1") if b"\0" in link else ""
    at = (len(name) + 1 + 3) & ~3
    crc = struct.unpack_from("<I", link, at)[0] if at + 4 <= len(link) else None
    with open(args.debug_file, "rb") as f:
        actual = zlib.crc32(f.read()) & 0xFFFFFFFF
    check(name == os.path.basename(args.debug_file) and crc == actual,
          "debug link names %s with its CRC (link: %s, crc 0x%08x)" % (
              os.path.basename(args.debug_file), name, crc or 0))
    check(any(n.startswith(".debug_info") for n, _, _, _ in debug.section_info),
          "debug file holds the debug information")

    tool = find_addr2line(args.addr2line)
    rva = image.export_rva("CreateObject")
    if tool is None or rva is None:
        check(False, "addr2line resolves CreateObject (no addr2line found)" if tool is None
              else "addr2line resolves CreateObject (no such export)")
        return
    address = "0x%x" % (image.image_base + rva)
    run = subprocess.run([tool, "-f", "-e", args.debug_file, address], capture_output=True, text=True)
    lines = run.stdout.split("\n")
    where = lines[1].strip() if len(lines) > 1 else ""
    check(run.returncode == 0 and "CreateObject" in lines[0] and os.path.basename(where.split(":")[0]) == "Exports.cpp",
          "addr2line resolves CreateObject at %s to %s" % (address, (lines[0] + " " + where).strip() or run.stderr.strip()))


if __name__ == "__main__":
    sys.exit(main())
