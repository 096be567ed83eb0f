#!/bin/sh
# Checks a shipped program's PE header: its subsystem (2 GUI, 3 console)
# and that it imports only the DLLs it is allowed, so it runs with nothing
# beside it and loads nothing it does not need at start-up.
# usage: check-pe.sh OBJDUMP PROGRAM SUBSYSTEM DLL...
objdump=$1 program=$2 subsystem=$3
shift 3
[ $# -gt 0 ] || { echo "usage: check-pe.sh OBJDUMP PROGRAM SUBSYSTEM DLL..."; exit 2; }
headers=$("$objdump" -p "$program") || exit 1
echo "$headers" | grep -Eq "^Subsystem[[:space:]]+0000000$subsystem" || {
  echo "$program: subsystem is not $subsystem"; echo "$headers" | grep '^Subsystem'; exit 1; }
allowed=$(printf '%s|' "$@" | sed 's/\./\\./g; s/|$//')
imports=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
bad=$(echo "$imports" | grep -Eiv "^($allowed)\$")
if [ -n "$bad" ]; then echo "$program imports DLLs beyond $*:" $bad; exit 1; fi
echo "$program: subsystem $subsystem, imports" $imports
