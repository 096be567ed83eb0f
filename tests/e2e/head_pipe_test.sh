#!/usr/bin/env bash
# wedge-run's output into a Unix pipe whose reader takes 10 bytes and goes
# (`| head -c 10`): the run ends by itself and leaves no process behind.
#   head_pipe_test.sh WINE_RUN DIST_DIR E2E_DIR
set -uo pipefail
wine_run=$1 dist=$2 e2e=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$e2e/echo_child.exe" "$work/"
windows() { echo "Z:${1//\//\\}"; }
ids=$(windows "$work/chain.txt")

# The guard only keeps a hang from stalling the run; it times nothing.
bytes=$(ECHO_ACTIONS="chain:$ids,flood" timeout 60 "$wine_run" "$dist/wedge-run.exe" -- "$(windows "$work")" \
  echo_child.exe </dev/null | head -c 10 | wc -c)
statuses=("${PIPESTATUS[@]}")
if [ "${statuses[0]}" = 124 ]; then
  echo "wedge-run did not end after its reader went" >&2
  exit 1
fi
if [ "$bytes" != 10 ]; then
  echo "head read $bytes bytes, not 10" >&2
  exit 1
fi
if [ ! -s "$work/chain.txt" ]; then
  echo "the program never ran" >&2
  exit 1
fi
# The program, wedge2 and the wedge have ended.
if ! ECHO_ACTIONS="await:$ids" "$wine_run" "$work/echo_child.exe" </dev/null >"$work/await.txt"; then
  echo "processes of the run are still running:" >&2
  grep alive= "$work/await.txt" >&2
  exit 1
fi
echo "wedge-run ended with status ${statuses[0]}; no process of the run is left"
