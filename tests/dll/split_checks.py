#!/usr/bin/env python3
"""The built DLL split as the release ships it, and the shape check against it.

Splits the DLL with tools/release/release.py (stripped DLL, debug file beside it),
runs check_dll.py on the pair (which resolves an export with addr2line), then
writes one damaged copy per case and expects check_dll.py to fail on exactly the
line of that case: a DLL that lost a hardening property must be refused.

Usage: split_checks.py DLL VERSION WORK_DIR
"""
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def headers(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    nsections, = struct.unpack_from("<H", data, pe + 6)
    opt_size, = struct.unpack_from("<H", data, pe + 20)
    return pe, opt, opt + opt_size, nsections


def clear_dll_characteristic(bit):
    def damage(data):
        _, opt, _, _ = headers(data)
        value, = struct.unpack_from("<H", data, opt + 70)
        struct.pack_into("<H", data, opt + 70, value & ~bit)
    return damage


def writable_text(data):
    _, _, sections, n = headers(data)
    for i in range(n):
        at = sections + 40 * i
        if data[at:at + 5] == b".text":
            flags, = struct.unpack_from("<I", data, at + 36)
            struct.pack_into("<I", data, at + 36, flags | 0x80000000)


def no_version_resource(data):
    _, opt, _, _ = headers(data)
    struct.pack_into("<II", data, opt + 96 + 8 * 2, 0, 0)


def relocations_stripped(data):
    pe, _, _, _ = headers(data)
    value, = struct.unpack_from("<H", data, pe + 22)
    struct.pack_into("<H", data, pe + 22, value | 0x0001)


def no_stack_protector(data):
    # Renames the protector's symbols wherever the debug file names them.
    data[:] = data.replace(b"__stack_chk_fail", b"__stack_chk_gone")


# (name, damage to the DLL, damage to the debug file, the check line(s) that must fail)
CASES = [
    ("no DEP", clear_dll_characteristic(0x0100), None, "DEP: NX_COMPAT"),
    ("no ASLR", clear_dll_characteristic(0x0040), None, "ASLR:"),
    ("relocations stripped", relocations_stripped, None, "ASLR:"),
    ("writable code", writable_text, None, "no section both writable and executable"),
    ("no version resource", no_version_resource, None, "version resource"),
    # Any change of the debug file also breaks its CRC in the link.
    ("no stack protector", None, no_stack_protector, ("stack protector linked in", "debug link names")),
    ("debug file changed after linking", None, lambda d: d.extend(b"\0" * 16), "debug link names"),
]


def main():
    built, version, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    split_dir = os.path.join(work, "split")
    os.makedirs(split_dir)
    subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "tools", "release", "release.py"), "split", built,
                    split_dir], check=True)
    dll = os.path.join(split_dir, os.path.basename(built))
    debug = dll + ".debug"
    whole = subprocess.run([sys.executable, os.path.join(HERE, "check_dll.py"), "--version", version,
                            "--debug-file", debug, dll], capture_output=True, text=True)
    print(whole.stdout, end="")
    if whole.returncode != 0:
        print("the split DLL fails its shape check")
        return 1
    failures = 0
    for name, dll_damage, debug_damage, line in CASES:
        case_dir = os.path.join(work, name.replace(" ", "_"))
        shutil.rmtree(case_dir, ignore_errors=True)
        os.makedirs(case_dir)
        paths = []
        for source, damage in ((dll, dll_damage), (debug, debug_damage)):
            with open(source, "rb") as f:
                data = bytearray(f.read())
            if damage:
                damage(data)
            target = os.path.join(case_dir, os.path.basename(source))
            with open(target, "wb") as f:
                f.write(data)
            paths.append(target)
        run = subprocess.run([sys.executable, os.path.join(HERE, "check_dll.py"), "--debug-file", paths[1], paths[0]],
                             capture_output=True, text=True)
        failed = [l for l in run.stdout.splitlines() if l.startswith("FAIL")]
        wanted = (line,) if isinstance(line, str) else line
        ok = (run.returncode != 0 and len(failed) == len(wanted) and
              all(any(w in f for f in failed) for w in wanted))
        failures += not ok
        print("%s %s: %s" % ("ok  " if ok else "FAIL", name, "; ".join(failed) or "no check failed"))
    print("%d passed, %d failed" % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
