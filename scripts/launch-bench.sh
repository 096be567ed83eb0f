#!/usr/bin/env bash
# The launch benchmark under Wine: builds the Windows preset, installs the
# programs stripped, as users get them, and times the wedge and wedge2
# against their bare launchers, then the relay: 100 MiB and single lines
# read through wedge-run against a direct pipe, and a whole run against a
# bare chain of three processes. Prints figures; asserts nothing.
#   scripts/launch-bench.sh [rounds [relay rounds]]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" >/dev/null
installed=build/windows/bench/installed
rm -rf "$installed"
cmake --install build/windows --prefix "$installed" >/dev/null
build/windows/wine-run.sh --setup
trap 'build/windows/wine-run.sh --cleanup' EXIT
bin=$(WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all winepath -w "$installed/bin")
build/windows/wine-run.sh build/windows/bench/launch_ratio.exe "${1:-30}" "$bin"
build/windows/wine-run.sh build/windows/bench/relay_ratio.exe "${2:-10}" "$bin"
