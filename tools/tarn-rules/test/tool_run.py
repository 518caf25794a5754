"""tarn-rules run as a user runs it, for the command tests: natively, or as a
Windows program through the build tree's wine-run (in the prefix that
TARN_WINE_LANE names) with Windows paths."""

import os
import subprocess
import time


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Tool:
    def __init__(self, program, wine=None, timeout=300, slow=5):
        """timeout: seconds a call may take (a system signature check under wine
        has been seen to take minutes on a loaded machine); slow: calls that take
        longer are printed (None: none is)."""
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


class Expectations:
    """Runs command lines and keeps a line for each expectation one fails."""

    def __init__(self, tool):
        self.tool = tool
        self.failures = []

    def expect(self, args, status, out_has=None, err_has=None, out_empty=False, err_empty=False):
        """Runs the tool with args; its stdout."""
        got, out, err = self.tool.run(*args)
        label = " ".join(args)
        if got != status:
            self.failures.append("%s: exit %d, expected %d (stderr %r)" % (label, got, status, err[:300]))
        if out_has and out_has not in out:
            self.failures.append("%s: stdout lacks %r: %r" % (label, out_has, out[:400]))
        if err_has and err_has not in err:
            self.failures.append("%s: stderr lacks %r: %r" % (label, err_has, err[:400]))
        if out_empty and out:
            self.failures.append("%s: stdout should be empty: %r" % (label, out[:200]))
        if err_empty and err:
            self.failures.append("%s: stderr should be empty: %r" % (label, err[:200]))
        return out
