#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the bounded fuzz runs and then the whole
# test suite with ctest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install-deps.sh"

jobs="$(nproc)"
# Let ccache share objects between checkouts in different folders.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Parsers of outside input have libFuzzer targets (clang); each runs for a
# bounded time.
fuzz="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
cmake -S "$here" -B "$fuzz" -DCMAKE_BUILD_TYPE=Debug -DKESTOV_SANITIZE=ON -DKESTOV_FUZZ=ON \
  -DKESTOV_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$fuzz" -j "$jobs" --target fuzz_all
(cd "$fuzz" && ctest --output-on-failure -j "$jobs" -R '_fuzz_run$' --timeout 600)

# The test suite, built with g++.
build="${BUILD_DIR:-$here/build-asan}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKESTOV_SANITIZE=ON -DKESTOV_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
