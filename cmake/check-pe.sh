#!/bin/sh
# Checks a shipped program's PE header: its subsystem (2 GUI, 3 console)
# and that it imports only system DLLs, so it runs with nothing beside it.
# usage: check-pe.sh OBJDUMP PROGRAM SUBSYSTEM
objdump=$1 program=$2 subsystem=$3
headers=$("$objdump" -p "$program") || exit 1
echo "$headers" | grep -Eq "^Subsystem[[:space:]]+0000000$subsystem" || {
  echo "$program: subsystem is not $subsystem"; echo "$headers" | grep '^Subsystem'; exit 1; }
bad=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' |
      grep -Eiv '^(kernel32|user32|msvcrt|advapi32|shell32|ntdll)\.dll$')
if [ -n "$bad" ]; then echo "$program imports non-system DLLs: $bad"; exit 1; fi
echo "$program: subsystem $subsystem, system DLLs only"
