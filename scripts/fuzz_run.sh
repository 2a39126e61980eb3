#!/bin/sh
# One bounded libFuzzer run for ctest (the *_fuzz_run tests): runs the target
# with its arguments, keeps its whole output beside the report, and writes and
# prints one line with the coverage the run reached:
#   <target>: cov <edges> ft <features> corpus <inputs> runs <n> in <s> s (<n/s>/s)
# scripts/test.sh prints every report after the test run.
# Usage: fuzz_run.sh <report-file> <fuzzer> [libFuzzer arguments...]
report="$1"
shift
name="$(basename "$1")"
mkdir -p "$(dirname "$report")"
log="${report%.txt}.log"
"$@" >"$log" 2>&1
status=$?
# libFuzzer ends with "#<n> DONE cov: <c> ft: <f> corp: <k>/<size> ... exec/s: <r> ..."
# and "Done <n> runs in <s> second(s)".
done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)"
runs_line="$(grep -E '^Done [0-9]+ runs in' "$log" | tail -n 1)"
if [ -n "$done_line" ]; then
  cov="$(echo "$done_line" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')"
  ft="$(echo "$done_line" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')"
  corp="$(echo "$done_line" | sed -n 's/.* corp: \([0-9]*\).*/\1/p')"
  rate="$(echo "$done_line" | sed -n 's/.* exec\/s: \([0-9]*\).*/\1/p')"
  runs="$(echo "$runs_line" | sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\).*/\1 in \2 s/p')"
  echo "$name: cov $cov ft $ft corpus $corp runs $runs (${rate}/s)" >"$report"
else
  echo "$name: no coverage report (exit status $status, output in $log)" >"$report"
fi
cat "$report"
[ "$status" -eq 0 ] || tail -n 40 "$log"
exit "$status"
