#!/usr/bin/env bash
# The job count the build scripts take from the environment (scripts/jobs.sh):
# JOBS before CMAKE_BUILD_PARALLEL_LEVEL before the processor count, and a
# value that is no positive whole number refused with the variable's name.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cpus="$(nproc)"
failures=0

# JOBS | CMAKE_BUILD_PARALLEL_LEVEL | expected jobs, or "refused:<name>"
# ("-" leaves the variable unset).
cases=(
  "-|-|$cpus"
  "3|-|3"
  "-|2|2"
  "4|7|4"
  "|5|5"
  "08|-|8"
  "0|-|refused:JOBS"
  "abc|-|refused:JOBS"
  "-2|-|refused:JOBS"
  "-|1.5|refused:CMAKE_BUILD_PARALLEL_LEVEL"
  "2 3|-|refused:JOBS"
)
for c in "${cases[@]}"; do
  IFS='|' read -r j level expected <<<"$c"
  env_args=(-u JOBS -u CMAKE_BUILD_PARALLEL_LEVEL)
  [ "$j" != "-" ] && env_args+=("JOBS=$j")
  [ "$level" != "-" ] && env_args+=("CMAKE_BUILD_PARALLEL_LEVEL=$level")
  out="$(env "${env_args[@]}" bash -c 'source "$1"; echo "jobs=$jobs"' job_count "$here/scripts/jobs.sh" 2>&1)"
  rc=$?
  if [[ "$expected" == refused:* ]]; then
    name="${expected#refused:}"
    if [ "$rc" -ne 2 ] || [[ "$out" != *"$name="* ]]; then
      echo "FAIL: JOBS='$j' CMAKE_BUILD_PARALLEL_LEVEL='$level': expected a refusal naming $name, got rc=$rc: $out"
      failures=$((failures + 1))
    fi
  elif [ "$rc" -ne 0 ] || [ "$out" != "jobs=$expected" ]; then
    echo "FAIL: JOBS='$j' CMAKE_BUILD_PARALLEL_LEVEL='$level': expected jobs=$expected, got rc=$rc: $out"
    failures=$((failures + 1))
  fi
done
echo "${#cases[@]} cases, $failures failed"
[ "$failures" -eq 0 ]
