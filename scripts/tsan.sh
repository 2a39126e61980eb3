#!/usr/bin/env bash
# ThreadSanitizer run: builds every layer (compat, runtime, signalling,
# codecs, media, callengine, sdk/core and platforms) with clang and
# -fsanitize=thread, then runs all their tests. Any data race, lock-order
# inversion, use after free across threads or thread leak fails the test that
# shows it. scripts/tsan.supp leaves out only system libraries that are not
# built with ThreadSanitizer. Run it before changing queues, sockets, threads
# or shared state in any layer.
#   BUILD_DIR  build folder (default build-tsan in the checkout)
#   JOBS       parallel compile and test jobs (else CMAKE_BUILD_PARALLEL_LEVEL,
#              else every processor)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/jobs.sh"
bash "$here/scripts/install-deps.sh"

export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
# halt_on_error: the first report ends the test, so a race cannot hide behind
# a later pass.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan.supp}"

build="${BUILD_DIR:-$here/build-tsan}"
# The top layer brings every layer below it. Line tables only: reports keep
# their file and line, and the folder is a third of the size.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTOV_TSAN=ON \
  -DKESTOV_TESTS=ON -DKESTOV_BENCH=OFF -DKESTOV_FUZZ=OFF -DKESTOV_AREAS=platforms \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
# Everything configured except the layering check (no threads) and the
# loopback call's runs: two real-time calls in other processes do not keep
# their media clocks under the sanitizer's slowdown, so their audio and
# video checks fail for time alone. Their programs' races are looked for by
# running the runs here by hand (ctest -R loopback_call) and reading the
# clients' and servers' stderr for ThreadSanitizer reports.
ctest --output-on-failure -j "$jobs" --timeout 900 -LE '^layering$' \
  -E '^loopback_call_(plain|lossy|lossy-e2ee|h264|hostile|outage|server-killed|narrow-.*)$'
