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
. bench/avant_apres_commun.sh
construit_avant_apres "$revision" io_latence bench/io_latence.cpp avant-io
avant=build-bench/avant-io

for tour in $(seq 1 "$tours"); do
  for cote in avant apres; do
    if [ "$cote" = avant ]; then programme=$avant/build/bench/io_latence; nom=$revision
    else programme=build-bench/bench/io_latence; nom=$(git rev-parse --short HEAD); fi
    echo "== $cote ($nom), tour $tour, charge $(cut -d' ' -f1 /proc/loadavg)"
    "$programme" "$secondes"
  done
done
