#!/usr/bin/env bash
# The main job under Wine: builds the Windows programs, then runs the sample
# program through the whole chain, wedge-run -> wedge -> wedge2 -> sample,
# with directives, awkward arguments and a line piped into wedge-run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

echo "== build the Windows programs (mingw-w64)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"

build=$PWD/build/windows
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== make the Wine prefix (once, a few seconds)"
  wine wineboot -i </dev/null >/dev/null 2>&1
fi

samples=$(wine winepath -w "$build/samples" 2>/dev/null | tr -d '\r')
echo "== wedge-run -> wedge -> wedge2 -> sample.exe, in $samples"
echo "a line typed into wedge-run" |
  wine "$build/dist/wedge-run.exe" \
    --set "SAMPLE_GREETING=hello from a --set directive" \
    --prepend "PATH=$samples;" \
    --not-found-message "sample.exe is missing: run scripts/demo.sh again" \
    -- "$samples" sample "two words" 'say "hi"' 'C:\ends\with\' "grüße, привет, €"
echo "== done: the lines in between came through the wedge's standard error, relayed by wedge-run"
