#!/bin/sh
# Two release ZIPs of one source tree must be the same bytes: one packed by
# cpack from this build, one made by scripts/package.sh in a copy of the
# tree at another path, which brings this build's cache along in its
# build/release (as a copied tree does) and builds everything afresh without
# the tests, under another umask and time zone. On a difference, shows the
# entries whose modes, times or bytes differ.
# usage: check-reproducible.sh CPACK CMAKE CPACK_CONFIG SOURCE_DIR OUT_DIR VERSION
cpack=$1 cmake=$2 config=$3 source=$4 out=$5 version=$6
name=wedge-$version-win64.zip
rm -rf "$out" && mkdir -p "$out/here" "$out/copy" || exit 1

epoch=$("$cmake" -P "$source/cmake/source-date-epoch.cmake") || exit 1
: "${CMAKE_BUILD_PARALLEL_LEVEL:=3}"
export CMAKE_BUILD_PARALLEL_LEVEL

"$cpack" --config "$config" -B "$out/here" >"$out/here.log" 2>&1 || { cat "$out/here.log"; exit 1; }

# The tree as it stands, edits included, without its build folders. A
# checkout's copy gets a commit of its own, dated as the tree's, so that
# package.sh finds the time there as it would in a clone.
if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source" && pwd -P)" ]; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    tar -cf - --null --no-recursion --ignore-failed-read -T - 2>/dev/null) | tar -xf - -C "$out/copy" || exit 1
  (cd "$out/copy" && git init -q && git add -A &&
    GIT_COMMITTER_DATE="@$epoch +0000" git -c user.name=check -c user.email=check@localhost commit -q -m copy) ||
    exit 1
else
  (cd "$source" && tar -cf - --exclude=./build .) | tar -xf - -C "$out/copy" || exit 1
fi
mkdir -p "$out/copy/build/release" && cp "$(dirname "$config")/CMakeCache.txt" "$out/copy/build/release/" || exit 1
(cd "$out/copy" && umask 077 && TZ=Pacific/Kiritimati scripts/package.sh) >"$out/copy.log" 2>&1 ||
  { cat "$out/copy.log"; exit 1; }

a=$out/here/$name b=$out/copy/build/release/package/$name
if cmp -s "$a" "$b"; then
  echo "$name: the same $(wc -c <"$a") bytes from $source and from $out/copy," \
       "sha256 $(sha256sum "$a" | cut -d' ' -f1), times $epoch"
  exit 0
fi
echo "$a and $b differ"
(cd "$out" && "$cmake" -E tar tvf "$a" >a.list && "$cmake" -E tar tvf "$b" >b.list)
diff "$out/a.list" "$out/b.list"
mkdir "$out/a" "$out/b" && (cd "$out/a" && "$cmake" -E tar xf "$a") && (cd "$out/b" && "$cmake" -E tar xf "$b") ||
  exit 1
(cd "$out/a" && find . -type f; cd "$out/b" && find . -type f) | LC_ALL=C sort -u | while read -r entry; do
  if ! cmp -s "$out/a/$entry" "$out/b/$entry"; then
    echo "differs: $entry"; cmp -l "$out/a/$entry" "$out/b/$entry" 2>&1 | head -n 5
  fi
done
exit 1
