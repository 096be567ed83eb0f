#!/bin/sh
# Checks the DLL's export table against the header: exactly the functions
# that include/wedge/parent.h declares, by name, and nothing else.
# usage: check-exports.sh OBJDUMP DLL HEADER
objdump=$1 dll=$2 header=$3
exported=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | LC_ALL=C sort)
declared=$(tr '\n' ' ' <"$header" | grep -o 'WEDGE_API [^;(]*(' | grep -o 'wedge_[a-z0-9_]*($' |
  tr -d '(' | LC_ALL=C sort)
[ -n "$declared" ] || { echo "no function found in $header"; exit 1; }
if [ "$exported" != "$declared" ]; then
  echo "$dll exports:"; echo "$exported"
  echo "$header declares:"; echo "$declared"
  exit 1
fi
echo "$dll: exports the header's $(echo "$declared" | wc -l) functions and nothing else"
