#!/usr/bin/env bash
# Runs one test file of the package with Node 18's Windows build under Wine,
# the paths that the tests are given turned into Windows paths (Wine's Z:).
# usage: windows-node.sh WINE_RUN NODE_EXE TEST_FILE; 77 without Node 18.
set -euo pipefail
wine_run=$1 node=$2 file=$3
if [ ! -f "$node" ]; then
  echo "no Node 18 for Windows at $node (scripts/setup.sh fetches it)"
  exit 77
fi
windows_path() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }
for name in WEDGE_REQUEST_ORACLE WEDGE_TEST_DIST WEDGE_TEST_PROGRAMS; do
  if [ -n "${!name:-}" ]; then export "$name=$(windows_path "${!name}")"; fi
done
# The prefix reports Windows 7, which Node 18 refuses without this.
export NODE_SKIP_PLATFORM_CHECK=1
# Node wants files, not Unix pipes, as its own standard handles.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
"$wine_run" "$node" "$(windows_path "$file")" </dev/null >"$output" 2>&1 || status=$?
cat "$output"
exit "$status"
