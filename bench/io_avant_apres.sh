#!/usr/bin/env bash
# The Axis input threads' cost now beside their cost at an earlier
# revision, turn about in one run so both meet the same machine load:
# bench/io_latence built once against this tree's devices and once against
# REVISION's, each run TOURS times for SECONDS.
#   bench/io_avant_apres.sh REVISION [SECONDS] [TOURS]   (10 s, 3 turns)
# Prints each run's lines of CPU and latency.
set -euo pipefail
cd "$(dirname "$0")/.."
revision=${1:?an earlier revision to compare with}
secondes=${2:-10}
tours=${3:-3}
options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DKAMSTOR_TESTS=OFF -DKAMSTOR_BENCH=ON)

construit() {
  local journal
  journal=$(mktemp)
  cmake -S "$1" -B "$2" "${options[@]}" > "$journal" 2>&1 &&
    cmake --build "$2" -j 3 --target io_latence >> "$journal" 2>&1 || { cat "$journal" >&2; rm -f "$journal"; exit 1; }
  rm -f "$journal"
}
construit . build-bench
# The earlier tree under build-bench, so a compiler cache keyed on paths
# below the work folder finds what did not change.
avant=build-bench/avant-io
rm -rf "$avant/src"
mkdir -p "$avant/src"
# Dated now, not at their commit: the build folder may hold another
# revision's objects, newer than that commit's files.
git archive "$revision" | tar -x -m -C "$avant/src"
cp bench/io_latence.cpp "$avant/src/bench/"
construit "$avant/src" "$avant/build"

for tour in $(seq 1 "$tours"); do
  for cote in avant apres; do
    if [ "$cote" = avant ]; then programme=$avant/build/bench/io_latence; nom=$revision
    else programme=build-bench/bench/io_latence; nom=$(git rev-parse --short HEAD); fi
    echo "== $cote ($nom), tour $tour, charge $(cut -d' ' -f1 /proc/loadavg)"
    "$programme" "$secondes"
  done
done
