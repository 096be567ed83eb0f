#!/bin/sh
# Makes the release ZIP with cpack into OUT_DIR and checks it: the exact
# listing, every program stripped and carrying its version record and
# manifest, and the cygwin-mode names byte copies of their programs.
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
bin/wedgec.exe
docs/examples/parent.c
docs/examples/parent.py
docs/integration.md
include/wedge/parent.h
lib/cmake/wedge/wedgeConfig.cmake
lib/cmake/wedge/wedgeConfigVersion.cmake
lib/cmake/wedge/wedgeTargets-minsizerel.cmake
lib/cmake/wedge/wedgeTargets.cmake
lib/libwedge_parent.a
lib/pkgconfig/wedge-parent.pc
LIST
)
fail=0
if [ "$listing" != "$expected" ]; then
  echo "the ZIP holds:"; echo "$listing"; echo "expected:"; echo "$expected"; fail=1
fi

mkdir "$out/unpacked" && (cd "$out/unpacked" && "$cmake" -E tar xf "$zip") || exit 1
bin="$out/unpacked/bin"
for program in wedge.exe plomtarix.exe wedge2.exe wedgec.exe grevodak.exe wedge-run.exe; do
  [ -f "$bin/$program" ] || continue
  flags=$("$objdump" -f "$bin/$program" | grep -A1 '^architecture')
  sections=$("$objdump" -h "$bin/$program")
  if echo "$flags" | grep -Eq 'HAS_SYMS|HAS_DEBUG' || echo "$sections" | grep -q ' \.debug_'; then
    echo "$program is not stripped: $flags"; fail=1
  fi
  case $program in
    wedge.exe|plomtarix.exe) origin=wedge.exe manifest=os ;;
    wedge2.exe|wedgec.exe|grevodak.exe) origin=wedge2.exe manifest=longpath ;;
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
