#!/usr/bin/env bash
# Installs the dependencies, then builds the whole tree once with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer (libraries, test programs,
# benchmarks and libFuzzer targets; a compiler warning fails the build) and
# runs everything with ctest: the test suite, the bounded fuzz runs
# (*_fuzz_run) and the layering check.
#   BUILD_DIR  build folder (default build-ci in the checkout)
#   JOBS       parallel compile and test jobs (else CMAKE_BUILD_PARALLEL_LEVEL,
#              else every processor)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/jobs.sh"
bash "$here/scripts/install-deps.sh"

# Let ccache share objects between checkouts in different folders.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

build="${BUILD_DIR:-$here/build-ci}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKESTOV_SANITIZE=ON -DKESTOV_FUZZ=ON -DKESTOV_TESTS=ON -DKESTOV_BENCH=ON -DKESTOV_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
status=0
rm -rf fuzz/coverage
ctest --output-on-failure -j "$jobs" --timeout 600 || status=$?
# What each bounded fuzz run reached (written by scripts/fuzz_run.sh).
if ls fuzz/coverage/*.txt >/dev/null 2>&1; then
  echo "Fuzz coverage of this run:"
  cat fuzz/coverage/*.txt
fi
exit "$status"
