#!/usr/bin/env python3
"""Checks the shape of the built TarnCollect.dll from its bytes.

- PE32 image for i386, flagged as a DLL
- exports exactly CreateObject and ReleaseObject, by those undecorated names
- imports only Windows system DLLs: no C++, gcc or pthread runtime DLL

Usage: check_dll.py PATH
Prints one line per check and 'N passed, N failed'; exits non-zero on a failure.
"""
import struct
import sys

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "advapi32.dll", "shlwapi.dll", "shell32.dll",
    "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "version.dll",
    "crypt32.dll", "wintrust.dll", "bcrypt.dll", "ws2_32.dll", "ucrtbase.dll",
}
RUNTIME_DLL_WORDS = ("libstdc++", "libgcc", "winpthread", "libwinpthread")


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = self.pe + 4
        (self.machine, nsections, _, _, _, opt_size, self.characteristics) = struct.unpack_from(
            "<HHIIIHH", data, coff)
        self.opt = coff + 20
        self.magic = struct.unpack_from("<H", data, self.opt)[0]
        if self.magic != 0x10B:
            raise ValueError("optional header magic 0x%x is not PE32" % self.magic)
        ndirs = struct.unpack_from("<I", data, self.opt + 92)[0]
        self.dirs = [struct.unpack_from("<II", data, self.opt + 96 + 8 * i) for i in range(min(ndirs, 16))]
        self.sections = []
        sec = self.opt + opt_size
        for i in range(nsections):
            name, vsize, va, rsize, rptr = struct.unpack_from("<8sIIII", data, sec + 40 * i)
            self.sections.append((va, max(vsize, rsize), rptr))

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


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        image = Image(f.read())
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

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
