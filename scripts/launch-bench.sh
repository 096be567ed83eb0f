#!/usr/bin/env bash
# The benchmarks under Wine: builds the Windows preset, installs the programs
# stripped, as users get them, and times the wedge and wedge2 against their
# bare launchers, then the relay (100 MiB and single lines read through
# wedge-run against a direct pipe), then the speed limits: the whole run
# against a bare chain of three processes, the pseudo console against a bare
# host of its own, the library's read path against a direct pipe. Prints
# figures and the machine's load before and after; asserts nothing. With a
# folder of another build's installed programs last, the whole run and the
# pseudo console's prompt go through them too, in the same rounds (before and
# after a change).
#   scripts/launch-bench.sh [rounds [relay rounds [limit rounds [limit groups [other bin folder]]]]]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j 8 >/dev/null
installed=build/windows/bench/installed
rm -rf "$installed"
cmake --install build/windows --prefix "$installed" >/dev/null
build/windows/wine-run.sh --setup
trap 'build/windows/wine-run.sh --cleanup' EXIT
bin=$(WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all winepath -w "$installed/bin")
echo "load before: $(uptime)"
build/windows/wine-run.sh build/windows/bench/launch_ratio.exe "${1:-30}" "$bin"
build/windows/wine-run.sh build/windows/bench/relay_ratio.exe "${2:-10}" "$bin"
other=()
if [ -n "${5:-}" ]; then
  other=("$(WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all winepath -w "$5")")
fi
build/windows/wine-run.sh build/windows/bench/limit_ratio.exe "${3:-10}" "$bin" "${4:-whole,pty,read}" "${other[@]}"
echo "load after: $(uptime)"
