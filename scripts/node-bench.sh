#!/usr/bin/env bash
# The Node package beside child_process under Wine, with Node 18's Windows
# build as the parent: builds the Windows preset, installs the programs
# stripped, as users get them, and prints the time to the program's first
# byte and the throughput of 64 MiB both ways. Asserts nothing.
#   scripts/node-bench.sh [rounds [bulk rounds]]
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
windows_path() { WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all winepath -w "$1"; }
# Node wants files, not Unix pipes, as its own standard handles.
output=$(mktemp)
trap 'rm -f "$output"; build/windows/wine-run.sh --cleanup' EXIT
NODE_SKIP_PLATFORM_CHECK=1 build/windows/wine-run.sh build/windows/e2e/node18/node.exe \
  "$(windows_path bench/node/spawn_ratio.js)" "$(windows_path "$installed/bin/wedge.exe")" \
  "$(windows_path build/windows/bench/bench_writer.exe)" "${1:-15}" "${2:-3}" </dev/null >"$output" 2>&1 || true
cat "$output"
