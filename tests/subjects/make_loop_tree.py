#!/usr/bin/env python3
"""Lays out a directory tree that links back to itself, for the suffix walk.

    <root>/bin/a.exe
    <root>/bin/sub/b.exe
    <root>/bin/sub/c.dll
    <root>/bin/sub/up1 -> ..          (bin)
    <root>/bin/sub/up2 -> ..          (bin)
    <root>/bin/sub/self -> .          (sub)
    <root>/bin/sub/deeper/c.exe
    <root>/bin/sub/deeper/top -> ../../..   (root)

The links are Linux symbolic links; the wine prefix sees each as a directory.
The tree is made afresh at every run (links are removed, never followed).
"""
import os
import shutil
import sys


def main():
    root = sys.argv[1]
    if os.path.lexists(root):
        shutil.rmtree(root)
    sub = os.path.join(root, "bin", "sub")
    deeper = os.path.join(sub, "deeper")
    os.makedirs(deeper)
    for name in ("bin/a.exe", "bin/sub/b.exe", "bin/sub/c.dll", "bin/sub/deeper/c.exe"):
        with open(os.path.join(root, name), "w") as f:
            f.write("x")
    os.symlink("..", os.path.join(sub, "up1"), target_is_directory=True)
    os.symlink("..", os.path.join(sub, "up2"), target_is_directory=True)
    os.symlink(".", os.path.join(sub, "self"), target_is_directory=True)
    os.symlink("../../..", os.path.join(deeper, "top"), target_is_directory=True)


if __name__ == "__main__":
    main()
