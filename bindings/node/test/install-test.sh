#!/usr/bin/env bash
# The tarball as its users get it: packed from dist/ by pack.sh, installed
# into a new project with npm install --offline, and run there by Node 18's
# Windows build under Wine with the package's own wedge. The script only
# awaits the run: it must end by itself.
# usage: install-test.sh WINE_RUN NODE_EXE DIST_DIR PROGRAMS_DIR WORK_DIR; 77 without Node 18.
set -euo pipefail
wine_run=$1 node=$2 dist=$3 programs=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$node" ]; then
  echo "no Node 18 for Windows at $node (scripts/setup.sh fetches it)"
  exit 77
fi
windows_path() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }

rm -rf "$work"
mkdir -p "$work/project"
tarball=$("$here/../pack.sh" "$dist" "$work")
echo "install-test: $tarball, $(stat -c %s "$tarball") bytes"
cd "$work/project"
printf '{ "name": "consumer", "version": "1.0.0", "private": true }\n' >package.json
npm install --offline --no-audit --no-fund --cache "$work/npm-cache" "$tarball"
cat >consumer.js <<'SCRIPT'
'use strict';
const { spawn } = require('wedge-parent');
const run = spawn('echo_child', ['two words', 'caf\u00e9'], {
  cwd: process.env.PROGRAMS,
  env: { ...process.env, ECHO_ACTIONS: 'spawn,exit:3' },
  hideConsole: true,
});
let stream = '';
run.stdout.setEncoding('utf8');
run.stdout.on('data', (text) => (stream += text));
run.stdin.end('typed line\n');
function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code !== 'ESRCH';
  }
}
run.exited.then((report) => {
  const grandchild = /echo: grandchild=(\d+)/.exec(stream);
  const left = grandchild !== null && alive(Number(grandchild[1]));
  process.stdout.write(JSON.stringify({ report, stream, grandchild: grandchild && grandchild[1], left }) + '\n');
});
SCRIPT

export NODE_SKIP_PLATFORM_CHECK=1 PROGRAMS
PROGRAMS=$(windows_path "$programs")
status=0
# A handle left open would keep the script's loop alive until the bound.
timeout 120 "$wine_run" "$node" consumer.js </dev/null >result.txt 2>&1 || status=$?
cat result.txt
if [ "$status" -eq 124 ]; then
  echo "install-test: the script did not end by itself"
  exit 1
fi
[ "$status" -eq 0 ] || { echo "install-test: the script failed with $status"; exit 1; }
node - result.txt <<'CHECK'
const fs = require('fs');
const line = fs.readFileSync(process.argv[2], 'utf8').split('\n').find((l) => l.startsWith('{'));
const { report, stream, grandchild, left } = JSON.parse(line);
const expect = (ok, what) => { if (!ok) { console.error('install-test: ' + what); process.exit(1); } };
expect(report.outcome === 'exit' && report.status === 3, 'status 3 expected, got ' + JSON.stringify(report));
for (const text of ['echo: arg=two words\r\n', 'echo: arg=caf\u00e9\r\n', 'echo: stdin=typed line\r\n', `echo: pid=${report.pid}\r\n`])
  expect(stream.includes(text), `the stream lacks ${JSON.stringify(text)}: ${JSON.stringify(stream)}`);
expect(grandchild, 'no grandchild in ' + JSON.stringify(stream));
expect(!left, `the program's child ${grandchild} outlived the run`);
console.log('install-test: the installed package ran the program and the script ended by itself');
CHECK
