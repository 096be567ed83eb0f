#!/usr/bin/env bash
# Runs one fuzz target for a long session on one core, over a scratch copy
# of its saved corpus, and reports executions, speed and coverage at the end.
# New inputs stay in build/fuzz/long/TARGET; merge them into the saved corpus
# with: build/fuzz/TARGET -merge=1 tests/fuzz/corpus/TARGET build/fuzz/long/TARGET
#
#   scripts/fuzz-long.sh TARGET MINUTES
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ]; then
  echo "usage: scripts/fuzz-long.sh TARGET MINUTES   (TARGET: one of tests/fuzz/*_fuzz.cpp)" >&2
  exit 2
fi
target=$1
minutes=$2
if [ ! -f "tests/fuzz/$target.cpp" ]; then
  echo "fuzz-long.sh: no target $target in tests/fuzz" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$target" >/dev/null

work=build/fuzz/long/$target
mkdir -p "$work"
log=build/fuzz/long/$target.log
echo "fuzz-long.sh: $target for $minutes minutes, log in $log"
# The target's own flags (tests/fuzz/TARGET.options), one a line.
extra=()
if [ -f "tests/fuzz/$target.options" ]; then
  while read -r flag; do extra+=("$flag"); done < <(grep -E '^-' "tests/fuzz/$target.options")
fi
status=0
"build/fuzz/$target" -max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=4096 "${extra[@]}" \
  -print_final_stats=1 -artifact_prefix="build/fuzz/long/$target-" "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?

start=$(grep -m1 -E '^#[0-9]+[[:space:]]+INITED' "$log" || true)
done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
cov_at() { sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$1"; }
echo "target:            $target"
echo "coverage at start: $(cov_at "$start")"
echo "coverage at end:   $(cov_at "$done_line")"
echo "executions:        $(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
echo "exec/s:            $(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
echo "new inputs:        $(sed -n 's/^stat::new_units_added: *//p' "$log")"
if [ "$status" -ne 0 ]; then
  echo "fuzz-long.sh: the target failed (status $status); see $log and build/fuzz/long/$target-crash-*" >&2
  grep -E 'ERROR|SUMMARY|Test unit written' "$log" >&2 || true
fi
exit "$status"
