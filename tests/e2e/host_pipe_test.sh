#!/usr/bin/env bash
# wedge-run's output into a pipe of the host system, as Linux users and CI
# run it (`wine wedge-run.exe ... | grep 1`): Node 18 writes into it, and the
# report line after output that did not end a line starts a line of its own.
#   host_pipe_test.sh WINE_RUN DIST_DIR E2E_DIR
set -uo pipefail
wine_run=$1 dist=$2 e2e=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$e2e/echo_child.exe" "$work/"
windows() { echo "Z:${1//\//\\}"; }
status=0

# The guards only keep a hang from stalling the run; they time nothing.
if [ -x "$e2e/node18/node.exe" ] || [ -f "$e2e/node18/node.exe" ]; then
  got=$(timeout 60 "$wine_run" "$dist/wedge-run.exe" --set NODE_SKIP_PLATFORM_CHECK=1 -- \
    "$(windows "$e2e/node18")" node.exe -e "console.log(1)" </dev/null | grep 1)
  if [ "$got" != "1" ]; then
    echo "Node 18 wrote no 1 through wedge-run into a pipe: [$got]" >&2
    status=1
  fi
else
  echo "Node 18 is not at $e2e/node18/node.exe: its case is left out"
fi

ECHO_ACTIONS="partial:fixed." timeout 60 "$wine_run" "$dist/wedge-run.exe" --report -- "$(windows "$work")" \
  echo_child.exe </dev/null 2>&1 | cat >"$work/out.txt"
if ! grep -q $'fixed.\r$' "$work/out.txt" || ! grep -q '^wedge-run: "echo_child.exe" exited' "$work/out.txt"; then
  echo "the report line does not start a line of its own:" >&2
  tail -c 200 "$work/out.txt" >&2
  status=1
fi
exit $status
