#!/usr/bin/env bash
# Makes wedge-parent-<version>.tgz with npm pack: the package's files with
# wedge.exe and wedge2.exe of one build in bin/, and the project's LICENSE.
# usage: pack.sh PROGRAMS_DIR OUTPUT_DIR; prints the tarball's path.
set -euo pipefail
programs=$1 output=$2
here=$(cd "$(dirname "$0")" && pwd)
command -v npm >/dev/null || { echo "pack.sh: npm is missing (scripts/setup.sh installs it)" >&2; exit 1; }
for program in wedge.exe wedge2.exe; do
  [ -f "$programs/$program" ] || { echo "pack.sh: $programs/$program is missing" >&2; exit 1; }
done
mkdir -p "$output"
output=$(cd "$output" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -R "$here/package.json" "$here/README.md" "$here/index.js" "$here/index.d.ts" "$here/lib" "$stage/"
cp "$here/../../LICENSE" "$stage/LICENSE"
mkdir "$stage/bin"
cp "$programs/wedge.exe" "$programs/wedge2.exe" "$stage/bin/"
name=$(cd "$stage" && npm pack --silent --pack-destination "$output")
echo "$output/$name"
