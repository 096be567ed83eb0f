#!/bin/sh
# The README's sample example, run under Wine from the unpacked release ZIP
# as a user runs it: the stripped wedge-run, wedge and wedge2 of bin/ start
# samples/sample.exe with a directive, an argument with a space and a line
# on standard input. Wine fails a process start now and then with 1359
# before anything has run: such a run is made once more.
# usage: check-sample-example.sh WINE_RUN UNPACKED_ZIP_DIR
wine_run=$1 unpacked=$2
samples=$("$wine_run" winepath -w "$unpacked/samples" | tr -d '\r') || exit 1
stream=$(mktemp) || exit 1
trap 'rm -f "$stream"' EXIT
for attempt in 1 2; do
  printf 'typed line\r\n' |
    "$wine_run" "$unpacked/bin/wedge-run.exe" --set SAMPLE_GREETING=hi -- "$samples" sample "a b" >"$stream"
  status=$?
  output=$(tr -d '\r' <"$stream")
  case $output in
    *"error # 1359 "*|*"(error 1359)"*) continue ;;
  esac
  break
done
fail=0
[ "$status" -eq 0 ] || { echo "wedge-run ended with $status"; fail=1; }
for line in 'sample: 1 argument(s)' '  [1] a b' "sample: working directory $samples" \
            'sample: SAMPLE_GREETING=hi' 'sample: read "typed line"'; do
  printf '%s\n' "$output" | grep -qxF -- "$line" || { printf "missing: %s\n" "$line"; fail=1; }
done
[ "$fail" -eq 0 ] || { echo "the run gave:"; printf '%s\n' "$output"; }
exit "$fail"
