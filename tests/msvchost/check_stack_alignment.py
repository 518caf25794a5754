#!/usr/bin/env python3
"""Checks that no function of the given modules relies on a 16-byte aligned stack
that it did not align itself.

Usage: check_stack_alignment.py OBJDUMP MODULE...

The host calls with the stack aligned to 4 bytes only. An SSE instruction whose
memory operand lies on the stack and must be 16-byte aligned faults unless its
function rounds the stack pointer down first (and $-16 on %esp in the function).
Every function of every module is disassembled and checked, the runtime linked in
included, whether or not the CPU of this machine would ever run it. Prints each
offending function; the exit status is 0 only when there is none.
"""
import re
import subprocess
import sys

# SSE forms whose memory operand may lie at any address: unaligned moves, and the
# scalar and partial forms that read or write 4 or 8 bytes.
UNALIGNED_OK = re.compile(
    r"^(movups|movupd|movdqu|lddqu|movss|movsd|movd|movq|movlps|movhps|movlpd|movhpd|"
    r"pinsr[bwdq]|pextr[bwdq]|extractps|insertps|pmov[sz]x\w+|cvt\w+|u?comis[sd]|"
    r"\w+ss|\w+sd)$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
STACK_OPERAND = re.compile(r"\(%e[sb]p(,[^)]*)?\)")
REALIGN = re.compile(r"\band\s+\$0xff+[0-9a-f]0,%esp")


def offenders(objdump, module):
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", module], check=True,
                          stdout=subprocess.PIPE, universal_newlines=True).stdout
    found = []
    name, realigns, needs = None, False, None

    def close():
        if name is not None and needs is not None and not realigns:
            found.append("%s: %s" % (name, needs))

    for line in text.splitlines():
        match = FUNCTION.match(line)
        if match:
            close()
            name, realigns, needs = match.group(1), False, None
            continue
        parts = line.split("\t")
        if len(parts) < 2:
            continue
        instruction = parts[-1].strip()
        if REALIGN.search(instruction):
            realigns = True
        if "%xmm" not in instruction or not STACK_OPERAND.search(instruction):
            continue
        mnemonic = instruction.split()[0]
        if mnemonic.startswith("v") and not mnemonic.startswith(("vmova", "vmovnt")):
            continue  # VEX forms take unaligned operands
        if not UNALIGNED_OK.match(mnemonic) and needs is None:
            needs = instruction
    close()
    return found


def main():
    objdump, modules = sys.argv[1], sys.argv[2:]
    bad = 0
    for module in modules:
        for entry in offenders(objdump, module):
            print("%s: needs a 16-byte aligned stack it does not make: %s" % (module, entry))
            bad += 1
    print("%d module(s) checked, %d function(s) relying on the caller's stack alignment" % (len(modules), bad))
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
