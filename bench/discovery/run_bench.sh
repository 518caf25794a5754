#!/usr/bin/env bash
# Runs the discovery benchmark in a 64-bit wine prefix of its own
# (build/win32/benchprefix64), made and laid out once: 300 services and 2,000
# uninstall entries, 8 of them database installations. The layout is made in one
# wine session and measured in the next, since the prefix's service manager lists
# services made in its running session only after it has started again.
# KINDS chooses the hostile values timed against the clean machine: "all" (the
# default), "script" or names joined by commas (see DiscoveryBench.cpp).
# Usage: bench/discovery/run_bench.sh [ROUNDS [KINDS]]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin=$root/build/win32/bin
export WINEARCH=win64
export WINEPREFIX=$root/build/win32/benchprefix64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
stop() { wineserver -k </dev/null >/dev/null 2>&1 || true; }
trap stop EXIT
if [ ! -f "$WINEPREFIX/.bench-laid-out" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  wine "$bin/discovery_bench.exe" setup "$(winepath -w "$bin/probe_versioned.exe")" </dev/null 2>/dev/null
  stop
  touch "$WINEPREFIX/.bench-laid-out"
fi
wineserver -p </dev/null >/dev/null 2>&1 &
wineboot </dev/null >/dev/null 2>&1
wine "$bin/discovery_bench.exe" run "$(winepath -w "$bin/probe/ProbeLua.dll")" "${1:-10}" "${2:-all}" </dev/null 2>/dev/null
