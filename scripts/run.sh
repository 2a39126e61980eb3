#!/usr/bin/env bash
# Installs the dependencies, builds the deliverables (and the programs the
# main job runs) in release mode and runs the main job.
#   BUILD_DIR  build folder (default build-release in the checkout)
#   JOBS       parallel compile jobs (else CMAKE_BUILD_PARALLEL_LEVEL, else
#              every processor)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/jobs.sh"
bash "$here/scripts/install-deps.sh"

export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
build="${BUILD_DIR:-$here/build-release}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTOV_TESTS=OFF -DKESTOV_BENCH=OFF -DKESTOV_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs"

echo
echo "Built deliverables and libraries:"
find "$build" -maxdepth 3 -type f \( -name '*.so' -o -name '*.a' -o -perm -u+x \) \
  ! -path '*/CMakeFiles/*' ! -name '*.cmake' ! -name 'CTest*' \
  -printf '  %P  (%s bytes)\n' | sort
for job in "$here"/scripts/run.d/*.sh; do
  [ -e "$job" ] || continue
  echo
  echo "== $(basename "$job" .sh)"
  BUILD_DIR="$build" bash "$job"
done
