#!/usr/bin/env bash
# Builds and runs every test: native unit tests under ASan and UBSan, the
# fuzz targets (corpus replay and a short exploration), and the Windows
# programs with their end-to-end tests under Wine. Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

status=0
echo "== format"
scripts/check-format.sh || status=1

jobs=$(nproc)
run_preset() {
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" -DWEDGE_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  ctest --preset "$preset" || status=1
}

run_preset native
run_preset fuzz
run_preset windows

if [ "$status" -ne 0 ]; then
  echo "test.sh: some tests failed"
fi
exit "$status"
