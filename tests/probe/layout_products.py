#!/usr/bin/env python3
"""Lays database installations out in a wine prefix as their installers would.

The description is a machine description in the format of tests/probe/fixtures
(its "expect" part is ignored):

- "files": every file is created below the prefix's drives. Executables and DLLs
  become tiny PE images carrying the given version resource ("file": the fixed
  file version, "product": the ProductVersion text; an empty object: no version
  resource). Images below "Program Files (x86)" are 32-bit (PE32); the others are
  64-bit (PE32+) when clang, lld-link and llvm-rc are at hand, else 32-bit. Other
  files are left empty.
- "dirs": created.
- "registry": imported with the 64-bit reg tool into the view named by its key,
  "64" or "32" (strings, integers and arrays of strings become REG_SZ, REG_DWORD or
  REG_QWORD, and REG_MULTI_SZ; "" names the default value).
- "services": created with sc (name, display name, image path as written, start
  type); a service that already exists is left as it is, and one without a
  command line cannot be made with sc and is left out. The service manager records every service as stopped: wine cannot mark
  a service running without a program that speaks the service protocol, so
  "state" is not reproduced.

Drives other than C: get a folder of their own in the prefix. Paths must be
absolute, with a drive letter whose folder lies inside the prefix (never Z:,
the host's root), and may not leave their drive; files and folders
below C:\\Windows are the prefix's own and are left as they are.
Usage: layout_products.py PREFIX DESCRIPTION.json [--wine PATH]
The prefix must exist (a 64-bit one, made by wineboot).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

PE_SUFFIXES = (".exe", ".dll")
FORBIDDEN = re.compile(r'[<>:"|?*\x00-\x1f]')
START_TYPES = {"boot", "system", "auto", "demand", "disabled"}


class LayoutError(Exception):
    pass


def windows_parts(path):
    """Drive letter and path components of an absolute Windows path, checked."""
    match = re.match(r"^([A-Za-z]):\\(.*)$", path or "")
    if not match:
        raise LayoutError("not an absolute path with a drive letter: %r" % path)
    drive, rest = match.group(1).lower(), match.group(2).rstrip("\\")
    parts = [p for p in rest.split("\\")] if rest else []
    for part in parts:
        if part in ("", ".", "..") or FORBIDDEN.search(part) or "/" in part:
            raise LayoutError("unsafe path component %r in %r" % (part, path))
    return drive, parts


def is_system_path(path):
    """Below C:\\Windows: the prefix's own files, never written by a lay-out."""
    drive, parts = windows_parts(path)
    return drive == "c" and bool(parts) and parts[0].lower() == "windows"


def inside(path, folder):
    real, base = os.path.realpath(path), os.path.realpath(folder)
    return real == base or real.startswith(base + os.sep)


def drive_root(prefix, drive):
    """The host folder of a drive letter, made (with its dosdevices link) if needed.

    Only drives whose folder lies inside the prefix are written to: a prefix maps
    Z: to the host's root, which a description must never reach."""
    if drive == "c":
        root = os.path.join(prefix, "drive_c")
    else:
        link = os.path.join(prefix, "dosdevices", drive + ":")
        if os.path.lexists(link):
            root = os.path.realpath(link)
        else:
            root = os.path.join(prefix, "drive_" + drive)
            os.makedirs(root, exist_ok=True)
            os.symlink(os.path.join("..", "drive_" + drive), link)
    if not inside(root, prefix):
        raise LayoutError("drive %s: lies outside the prefix" % drive.upper())
    return root


def host_path(prefix, path):
    """The host path of a Windows path, reusing existing components whatever their case."""
    drive, parts = windows_parts(path)
    root = current = drive_root(prefix, drive)
    for part in parts:
        candidate = os.path.join(current, part)
        if not os.path.exists(candidate) and os.path.isdir(current):
            for entry in os.listdir(current):
                if entry.lower() == part.lower():
                    candidate = os.path.join(current, entry)
                    break
        current = candidate
    if not inside(current, root):
        raise LayoutError("%r leads outside its drive" % path)
    return current


def version_numbers(text, what):
    """Four 16-bit numbers of a dotted version, padded with zeros."""
    parts = re.findall(r"\d+", text or "")[:4]
    if not parts:
        return None
    numbers = [int(p) for p in parts] + [0] * (4 - len(parts))
    if any(n > 0xFFFF for n in numbers):
        raise LayoutError("%s version %r does not fit a version resource" % (what, text))
    return numbers


def rc_text(text):
    return '"' + text.replace('"', '""') + '"'


def version_rc(info):
    """Resource script of a version resource, or None for a file without one."""
    if not info or not info.get("file"):
        return None
    fixed = version_numbers(info["file"], "file")
    if fixed is None:
        raise LayoutError("file version %r holds no digits" % info["file"])
    product = info.get("product")
    product_fixed = version_numbers(product, "product") if product else None
    strings = ['      VALUE "FileVersion", %s' % rc_text(info["file"])]
    if product is not None:
        strings.append('      VALUE "ProductVersion", %s' % rc_text(product))
    return "\n".join([
        "1 VERSIONINFO",
        "FILEVERSION %d,%d,%d,%d" % tuple(fixed),
        "PRODUCTVERSION %d,%d,%d,%d" % tuple(product_fixed or fixed),
        "FILEOS 0x40004",
        "FILETYPE 1",
        "BEGIN",
        '  BLOCK "StringFileInfo"',
        "  BEGIN",
        '    BLOCK "040904b0"',
        "    BEGIN",
    ] + strings + [
        "    END",
        "  END",
        '  BLOCK "VarFileInfo"',
        "  BEGIN",
        '    VALUE "Translation", 0x409, 1200',
        "  END",
        "END",
        "",
    ])


class ImageBuilder:
    """Builds tiny PE images, one per distinct machine and version resource."""

    def __init__(self, work):
        self.work = work
        self.cache = {}
        self.x64 = all(shutil.which(t) for t in ("clang", "lld-link")) and self._rc64() is not None

    @staticmethod
    def _rc64():
        return shutil.which("llvm-rc") or shutil.which("llvm-rc-14")

    def _run(self, *args):
        done = subprocess.run(args, cwd=self.work, capture_output=True, text=True)
        if done.returncode != 0:
            raise LayoutError("%s failed: %s" % (args[0], done.stderr.strip()))

    def image(self, machine, info):
        rc = version_rc(info)
        if machine == "x64" and not self.x64:
            machine = "x86"
        key = (machine, rc)
        if key in self.cache:
            return self.cache[key]
        name = "image%d" % len(self.cache)
        with open(os.path.join(self.work, name + ".c"), "w") as source:
            source.write("int start(void) { return 0; }\n")
        if rc is not None:
            with open(os.path.join(self.work, name + ".rc"), "w") as script:
                script.write(rc)
        out = os.path.join(self.work, name + ".exe")
        if machine == "x86":
            objects = [name + ".c"]
            if rc is not None:
                self._run("i686-w64-mingw32-windres", name + ".rc", "-O", "coff", "-o", name + ".res.o")
                objects.append(name + ".res.o")
            self._run("i686-w64-mingw32-gcc", "-nostdlib", "-e", "_start", "-Wl,--subsystem,console",
                      "-s", "-o", out, *objects)
        else:
            self._run("clang", "--target=x86_64-pc-windows-msvc", "-O1", "-c", "-o", name + ".obj", name + ".c")
            objects = [name + ".obj"]
            if rc is not None:
                self._run(self._rc64(), "/FO", name + ".res", name + ".rc")
                objects.append(name + ".res")
            self._run("lld-link", "/entry:start", "/subsystem:console", "/nodefaultlib",
                      "/out:" + out, *objects)
        self.cache[key] = out
        return out


def machine_of(path):
    return "x86" if "\\program files (x86)\\" in path.lower() else "x64"


def reg_data(value):
    """The .reg text of one value."""
    if isinstance(value, bool):
        raise LayoutError("boolean registry values are not supported")
    if isinstance(value, int):
        if 0 <= value <= 0xFFFFFFFF:
            return "dword:%08x" % value
        if 0 <= value <= 0xFFFFFFFFFFFFFFFF:
            raw = value.to_bytes(8, "little")
            return "hex(b):" + ",".join("%02x" % b for b in raw)
        raise LayoutError("registry integer out of range: %r" % value)
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(value, list) and all(isinstance(v, str) for v in value):
        raw = "".join(v + "\0" for v in value) + "\0"
        return "hex(7):" + ",".join("%02x" % b for b in raw.encode("utf-16-le"))
    raise LayoutError("unsupported registry value %r" % (value,))


def reg_file(keys):
    """A .reg document (UTF-16 with byte-order mark) for a view's keys."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for path in sorted(keys, key=str.lower):
        if not path or path.startswith("\\") or "\\\\" in path or path.endswith("\\"):
            raise LayoutError("bad registry key path %r" % path)
        lines.append("[HKEY_LOCAL_MACHINE\\%s]" % path)
        values = keys[path]
        if not isinstance(values, dict):
            raise LayoutError("key %r: values must be an object" % path)
        for name, value in values.items():
            label = "@" if name == "" else '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'
            lines.append("%s=%s" % (label, reg_data(value)))
        lines.append("")
    return b"\xff\xfe" + "\r\n".join(lines + [""]).encode("utf-16-le")


def wine_env(prefix):
    """The environment of a wine program in the 64-bit prefix. WINEARCH is set
    whatever the caller's is: a caller working in a 32-bit prefix (the test run
    exports win32) would otherwise make wine refuse this one."""
    return dict(os.environ, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=")


def run_wine(wine, prefix, *args, check=True):
    """Runs one wine program; its output goes to a file, not a pipe, because the
    processes wine starts beside it (the wineserver among them) would hold a pipe
    open long after the program ended."""
    env = wine_env(prefix)
    with tempfile.TemporaryFile() as output:
        done = subprocess.run([wine, *args], env=env, stdin=subprocess.DEVNULL,
                              stdout=output, stderr=subprocess.STDOUT)
        output.seek(0)
        text = output.read().decode(errors="replace")
    if check and done.returncode != 0:
        raise LayoutError("wine %s failed (%d): %s" % (" ".join(args[:2]), done.returncode, text.strip()))
    return text


def server_program(wine):
    server = os.path.join(os.path.dirname(wine), "wineserver")
    if not os.path.exists(server):
        server = shutil.which("wineserver") or "wineserver"
    return server


def restart_server(wine, prefix):
    """Stops the prefix's wineserver (it saves the registry as it goes) and waits
    until it has gone, so that the next wine program starts a new session whose
    service manager reads the services made in the last one. Only for a prefix
    that nothing else is using: every wine program running in it ends too."""
    env = wine_env(prefix)
    server = server_program(wine)
    for flag in ("-k", "-w"):
        subprocess.run([server, flag], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def keep_server(wine, prefix):
    """Keeps the prefix's wineserver up between the many short wine calls below.

    A server that is already running stays as it is; one started here ends by
    itself a few seconds after its last client, so nothing has to stop it.
    """
    subprocess.run([server_program(wine), "-p5"], env=wine_env(prefix),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def lay_out(prefix, description, wine, created=None):
    """Lays the description out; returns notes for the reader. The names of the
    services made here are appended to `created` when it is given: the prefix's
    service manager lists them only after its wineserver has started again."""
    if not os.path.isdir(os.path.join(prefix, "drive_c")):
        raise LayoutError("%s is not a wine prefix (no drive_c)" % prefix)
    keep_server(wine, prefix)
    notes = []
    with tempfile.TemporaryDirectory(prefix="layout-") as work:
        builder = ImageBuilder(work)
        for path in description.get("dirs", []):
            if is_system_path(path):
                notes.append("%s left as the prefix has it" % path)
                continue
            os.makedirs(host_path(prefix, path), exist_ok=True)
        for path, info in sorted(description.get("files", {}).items()):
            if is_system_path(path):
                notes.append("%s left as the prefix has it" % path)
                continue
            target = host_path(prefix, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if path.lower().endswith(PE_SUFFIXES):
                shutil.copyfile(builder.image(machine_of(path), info), target)
            else:
                open(target, "wb").close()
        for view, keys in sorted(description.get("registry", {}).items()):
            if view not in ("64", "32"):
                raise LayoutError("registry view must be \"64\" or \"32\", not %r" % view)
            if not keys:
                continue
            name = os.path.join(work, "view%s.reg" % view)
            with open(name, "wb") as handle:
                handle.write(reg_file(keys))
            run_wine(wine, prefix, "reg", "import", name, "/reg:" + view)
        for service in description.get("services", []):
            name, binary = service.get("name"), service.get("binary")
            start = service.get("start", "demand")
            if not isinstance(name, str) or not re.match(r"^[^\\/\x00-\x1f]+$", name):
                raise LayoutError("bad service name %r" % (name,))
            if start not in START_TYPES:
                raise LayoutError("service %s: bad start type %r" % (name, start))
            if not isinstance(binary, str) or not binary.strip():
                notes.append("service %s not created: sc needs a command line" % name)
                continue
            # A service that exists is never replaced: it may be one of the prefix's
            # own, or one that an earlier lay-out made.
            existing = run_wine(wine, prefix, "reg", "query",
                                "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name, check=False)
            if "ImagePath" in existing:
                notes.append("service %s exists and is left as it is" % name)
                continue
            args = ["sc", "create", name, "binpath=", binary, "start=", start]
            if service.get("display"):
                args += ["DisplayName=", service["display"]]
            run_wine(wine, prefix, *args)
            if created is not None:
                created.append(name)
            if service.get("state", "stopped") != "stopped":
                notes.append("service %s stays stopped (wanted %s)" % (name, service["state"]))
    return notes


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("prefix")
    parser.add_argument("description")
    default_wine = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine"
    parser.add_argument("--wine", default=default_wine, help="the 64-bit wine loader")
    options = parser.parse_args(argv)
    with open(options.description, encoding="utf-8") as handle:
        description = json.load(handle)
    try:
        notes = lay_out(os.path.abspath(options.prefix), description, options.wine)
    except LayoutError as error:
        print("layout_products: %s" % error, file=sys.stderr)
        return 1
    for note in notes:
        print("layout_products: note: %s" % note)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
