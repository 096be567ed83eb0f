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
  ctest --preset "$preset" && return 0
  # Wine fails about one process start in a thousand with its internal error
  # (1359) where Windows does not; when a failed test's chain met it, the
  # failed tests run once more, and only they.
  local log="build/$preset/Testing/Temporary/LastTest.log"
  if [ "$preset" = windows ] &&
    awk '/ Testing: /{block=""} {block=block $0 "\n"} /^Test Failed/{print block}' "$log" 2>/dev/null |
    grep -qE 'error # 1359 |\(error 1359\)'; then
    echo "== $preset: a chain met Wine's transient 1359; the failed tests once more"
    ctest --preset "$preset" --rerun-failed && return 0
  fi
  status=1
}

run_preset native
run_preset fuzz
run_preset windows

if [ "$status" -ne 0 ]; then
  echo "test.sh: some tests failed"
fi
exit "$status"
