"""Runs tarn-rules as a user does, for the command tests: the native program, or
the Windows program through the build tree's wine-run (in the prefix that
TARN_WINE_LANE names), which is given Windows paths."""

import os
import subprocess
import time


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Tool:
    def __init__(self, program, wine, timeout=120, slow=None):
        """timeout: seconds a call may take; slow: calls that take longer are
        printed (None: none is)."""
        self.program = program
        self.wine = wine
        self.timeout = timeout
        self.slow = slow

    def path(self, path):
        return windows_path(path) if self.wine else path

    def run(self, *args):
        """(exit status, stdout, stderr) of one call, its streams as UTF-8."""
        command = ([self.wine, self.program] if self.wine else [self.program]) + list(args)
        started = time.monotonic()
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=self.timeout)
        took = time.monotonic() - started
        if self.slow is not None and took > self.slow:
            print("slow call (%.1f s): %s" % (took, " ".join(args[:3])))
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
