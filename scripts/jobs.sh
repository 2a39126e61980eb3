# Sourced by the build scripts: sets `jobs`, the number of parallel build and
# test jobs, from JOBS, else CMAKE_BUILD_PARALLEL_LEVEL, else the number of
# processors. A value that is not a positive whole number ends the script
# with a message naming the variable, before anything is built.
jobs_from=JOBS
jobs="${JOBS:-}"
if [ -z "$jobs" ]; then
  jobs_from=CMAKE_BUILD_PARALLEL_LEVEL
  jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-}"
fi
if [ -z "$jobs" ]; then
  jobs_from=nproc
  jobs="$(nproc)"
fi
if ! [[ "$jobs" =~ ^[0-9]+$ ]] || [ "$((10#$jobs))" -lt 1 ]; then
  echo "$(basename "$0"): $jobs_from='$jobs' is not a number of jobs (a whole number from 1 up)" >&2
  exit 2
fi
jobs="$((10#$jobs))"
unset jobs_from
