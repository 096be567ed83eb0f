#!/bin/sh
# Checks the resources of a shipped program or DLL, read back from the file
# with windres: the version record with the release's numbers and the file's
# own OriginalFilename, and the application manifest (RT_MANIFEST, id 1).
# MANIFEST is "os" for the supported-OS entries alone, "longpath" for them
# and longPathAware, "none" for a DLL, which has none.
# usage: check-resources.sh WINDRES PROGRAM VERSION FILE_NAME MANIFEST
windres=$1 program=$2 version=$3 file_name=$4 manifest=$5
rc=$("$windres" -i "$program" -O rc 2>&1) || { echo "$program: windres cannot read it: $rc"; exit 1; }
fail=0
expect() {  # a fixed string that the resources must hold
  printf '%s\n' "$rc" | grep -qF -- "$1" || { echo "$program: missing $1"; fail=1; }
}
refuse() {
  if printf '%s\n' "$rc" | grep -qF -- "$1"; then echo "$program: unexpected $1"; fail=1; fi
}
set -- $(echo "$version" | tr . ' ')
expect " FILEVERSION $1, $2, $3, 0"
expect " PRODUCTVERSION $1, $2, $3, 0"
for field in FileVersion ProductVersion; do expect "VALUE \"$field\", \"$version\""; done
expect 'VALUE "ProductName", "wedge"'
expect 'VALUE "FileDescription", "'
expect "VALUE \"OriginalFilename\", \"$file_name\""
case $file_name in
  *.dll) expect ' FILETYPE 0x2' ;;
  *) expect ' FILETYPE 0x1' ;;
esac
if [ "$manifest" = none ]; then
  refuse '/* RT_MANIFEST */'
else
  expect '1 24 /* RT_MANIFEST */'
  for id in 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
            4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 35138b9a-5d96-4fbd-8e2d-a2440225f93a; do
    expect "<supportedOS Id=\"\"{$id}\"\"/>"
  done
fi
case $manifest in
  longpath) expect '<ws2:longPathAware>true</ws2:longPathAware>' ;;
  os) refuse 'longPathAware' ;;
  none) ;;
  *) echo "check-resources.sh: unknown manifest kind $manifest"; exit 2 ;;
esac
[ "$fail" -eq 0 ] && echo "$program: version $version, $file_name, manifest ($manifest)"
exit "$fail"
