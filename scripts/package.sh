#!/usr/bin/env bash
# Makes the release ZIP: installs what its build needs (the cross compiler,
# CMake, Ninja, npm), builds the Windows programs alone in build/release (no
# tests) and runs cpack. The ZIP lands in build/release/package/, and the
# Node package wedge-parent-<version>.tgz beside it. Two runs from one commit
# give the same ZIP (cmake/source-date-epoch.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --release

# A copied tree may bring the build folder of the tree it was copied from;
# CMake refuses a cache made for another source folder, so start clean.
build=build/release
if [ -f "$build/CMakeCache.txt" ]; then
  cached=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
  if [ -z "$cached" ] || [ "$(realpath -m "$cached")" != "$(pwd -P)" ]; then
    echo "package: $build was made for ${cached:-another tree}; starting it afresh"
    rm -rf "$build"
  fi
fi

# Only this run's ZIP in the output folder, not one of an earlier version.
rm -rf "$build/package"
cmake --workflow --preset package
epoch=$(cmake -P cmake/source-date-epoch.cmake)
for zip in "$build"/package/wedge-*-win64.zip; do
  echo "package: $zip, times from SOURCE_DATE_EPOCH=$epoch, sha256 $(sha256sum "$zip" | cut -d' ' -f1)"
done

# The Node package beside the ZIP, with the wedge and wedge2 of this build,
# stripped as the ZIP holds them.
programs=$(mktemp -d)
trap 'rm -rf "$programs"' EXIT
cmake --install "$build" --prefix "$programs" --strip >/dev/null
tarball=$(bindings/node/pack.sh "$programs/bin" "$build/package")
echo "package: $tarball, $(stat -c %s "$tarball") bytes, sha256 $(sha256sum "$tarball" | cut -d' ' -f1)"
