#!/bin/sh
# Makes the release ZIP with cpack into OUT_DIR and checks it: the exact
# listing, the entries in byte order of their names and every file's time the
# release's one time (what makes two packs on any machine alike), every
# program stripped, those in bin/ carrying their version record and manifest,
# and the cygwin-mode names byte copies of their programs.
# usage: check-package.sh CPACK CMAKE CPACK_CONFIG OUT_DIR OBJDUMP WINDRES VERSION
cpack=$1 cmake=$2 config=$3 out=$4 objdump=$5 windres=$6 version=$7
here=$(dirname "$0")
rm -rf "$out" && mkdir -p "$out" || exit 1
"$cpack" --config "$config" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
zip="$out/wedge-$version-win64.zip"
[ -f "$zip" ] || { echo "no $zip"; ls "$out"; exit 1; }

listing=$(cd "$out" && "$cmake" -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<'LIST'
LICENSE
README.md
bin/grevodak.exe
bin/plomtarix.exe
bin/wedge-run.exe
bin/wedge.exe
bin/wedge2.exe
bin/wedge_parent.dll
bin/wedgec.exe
docs/examples/parent.c
docs/examples/parent.py
docs/examples/parent_ctypes.py
docs/integration.md
include/wedge/parent.h
lib/cmake/wedge/wedge-toolchain-mingw-w64.cmake
lib/cmake/wedge/wedgeConfig.cmake
lib/cmake/wedge/wedgeConfigVersion.cmake
lib/cmake/wedge/wedgeTargets-minsizerel.cmake
lib/cmake/wedge/wedgeTargets.cmake
lib/libwedge_parent.a
lib/libwedge_parent.dll.a
lib/pkgconfig/wedge-parent-shared.pc
lib/pkgconfig/wedge-parent.pc
samples/sample.exe
LIST
)
fail=0
if [ "$listing" != "$expected" ]; then
  echo "the ZIP holds:"; echo "$listing"; echo "expected:"; echo "$expected"; fail=1
fi

# A trailing slash would sort a folder after its siblings with a '-' or '.'.
order=$(cd "$out" && "$cmake" -E tar tf "$zip" | sed 's:/$::')
if [ "$order" != "$(echo "$order" | LC_ALL=C sort)" ]; then
  echo "the ZIP's entries are not in byte order of their names:"; echo "$order"; fail=1
fi

# DOS times are local times, and hold even seconds only.
epoch=$("$cmake" -P "$here/source-date-epoch.cmake")
mkdir "$out/unpacked" && (cd "$out/unpacked" && TZ=UTC0 "$cmake" -E tar xf "$zip") || exit 1
(cd "$out/unpacked" && find . -type f -exec stat -c '%Y %n' {} +) | while read -r time name; do
  if [ $((time - epoch)) -gt 1 ] || [ $((epoch - time)) -gt 1 ]; then
    echo "$name: time $time, not the release's $epoch"; exit 1
  fi
done || fail=1

stripped() {
  flags=$("$objdump" -f "$1" | grep -A1 '^architecture')
  sections=$("$objdump" -h "$1")
  if echo "$flags" | grep -Eq 'HAS_SYMS|HAS_DEBUG' || echo "$sections" | grep -q ' \.debug_'; then
    echo "$1 is not stripped: $flags"; return 1
  fi
}
stripped "$out/unpacked/samples/sample.exe" || fail=1
bin="$out/unpacked/bin"
for program in wedge.exe plomtarix.exe wedge2.exe wedgec.exe grevodak.exe wedge-run.exe wedge_parent.dll; do
  [ -f "$bin/$program" ] || continue
  stripped "$bin/$program" || fail=1
  case $program in
    wedge.exe|plomtarix.exe) origin=wedge.exe manifest=os ;;
    wedge2.exe|wedgec.exe|grevodak.exe) origin=wedge2.exe manifest=longpath ;;
    wedge_parent.dll) origin=$program manifest=none ;;
    *) origin=$program manifest=longpath ;;
  esac
  "$here/check-resources.sh" "$windres" "$bin/$program" "$version" "$origin" "$manifest" || fail=1
  if [ "$origin" != "$program" ] && ! cmp -s "$bin/$origin" "$bin/$program"; then
    echo "$program is not a byte copy of $origin"; fail=1
  fi
done
head -n 1 "$out/unpacked/LICENSE" | grep -qx 'MIT License' || { echo "LICENSE is not the MIT License"; fail=1; }
[ "$fail" -eq 0 ] && echo "$zip: $(echo "$listing" | wc -l) files, programs stripped, version $version"
exit "$fail"
