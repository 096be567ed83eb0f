#!/usr/bin/env bash
# Makes the release ZIP from a clean clone: installs what is missing, builds
# the Windows programs and runs cpack. The ZIP lands in build/windows/package/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --workflow --preset package
ls build/windows/package/wedge-*-win64.zip
