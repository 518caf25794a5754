#!/usr/bin/env python3
"""Checks the built scripting module from its bytes: PE32 DLL for i386, exports
exactly get_dp_info and release_dp_info, which the collector takes, and
get_dp_diagnostics, which only the host's discover --verbose asks for, imports
only Windows system DLLs, and its module signature verifies with key 0.

Usage: check_module.py MODULE MODSIGN PUBLIC_KEY0
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dll"))
import check_dll  # noqa: E402


def main():
    path, modsign, key = sys.argv[1:4]
    with open(path, "rb") as f:
        image = check_dll.Image(f.read())
    results = []

    def check(ok, what):
        results.append(ok)
        print("%s %s" % ("ok  " if ok else "FAIL", what))

    check(image.machine == 0x14C, "machine is i386 (0x%x)" % image.machine)
    check(bool(image.characteristics & 0x2000), "image is flagged as a DLL")
    names, nfuncs = image.exports()
    check(sorted(names) == ["get_dp_diagnostics", "get_dp_info", "release_dp_info"] and nfuncs == 3,
          "exports exactly get_dp_info, release_dp_info and get_dp_diagnostics (%s)" % ", ".join(names))
    imports = [n.lower() for n in image.imports()]
    foreign = [n for n in imports if n not in check_dll.SYSTEM_DLLS and not n.startswith("api-ms-win-")]
    check(not foreign, "imports only Windows system DLLs (%s)" % ", ".join(imports))
    verified = subprocess.run([modsign, "verify", "--pub", key, path], capture_output=True, text=True)
    check(verified.returncode == 0, "module signature verifies with key 0 (%s)" % verified.stdout.strip())

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
