#!/bin/sh
# Checks that the static library defines no global symbol a parent's own
# could meet: every global definition outside a COMDAT section (the
# standard library's template instances, which the linker folds) is a C
# name beginning with wedge_ or a C++ name in the namespace wedge or of the
# types wedge_request and wedge_run.
# usage: check-symbols.sh OBJDUMP AR ARCHIVE WORK_DIR
objdump=$1 ar=$2 archive=$3 work=$4
rm -rf "$work" && mkdir -p "$work" || exit 1
archive=$(cd "$(dirname "$archive")" && pwd)/$(basename "$archive")
(cd "$work" && "$ar" x "$archive") || exit 1
fail=0
count=0
for object in "$work"/*; do
  # Sections by their number in the symbol table (one more than objdump -h's
  # index) that are COMDAT.
  comdat=$("$objdump" -h "$object" | awk '/^ *[0-9]+ /{index_=$1} /LINK_ONCE/{print index_ + 1}' | tr '\n' ' ')
  bad=$("$objdump" -t -C "$object" | awk -v comdat=" $comdat " '
    /^\[ *[0-9]+\]\(sec +[0-9]+\)/ {
      split($0, parts, ")")
      section = parts[1]; sub(/.*sec +/, "", section)
      if (section + 0 <= 0) next
      if ($0 !~ /\(scl +2\)/) next
      if (index(comdat, " " section " ") > 0) next
      if (match($0, /\(nx [0-9]+\) 0x[0-9a-f]+ /)) print substr($0, RSTART + RLENGTH)
    }' | grep -Ev '^(wedge_|wedge::|(vtable|typeinfo|typeinfo name|guard variable|VTT) for wedge(::|_run|_request))' )
  count=$((count + 1))
  if [ -n "$bad" ]; then
    echo "$(basename "$object") defines names outside wedge_ and wedge::"; echo "$bad"; fail=1
  fi
done
[ "$count" -gt 0 ] || { echo "no object in $archive"; exit 1; }
[ "$fail" -eq 0 ] && echo "$archive: $count objects, every global name under wedge_ or wedge::"
exit "$fail"
