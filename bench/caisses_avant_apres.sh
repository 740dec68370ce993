#!/usr/bin/env bash
# The till feed's cost now beside its cost at an earlier revision, turn
# about in one run, so both meet the same machine load: the same load
# program (bench/caisses_latence.cpp of this tree: 50 tills at 5 frames a
# second, 4 linked streams, 20 viewers) built once against this tree's
# listener and once against REVISION's, each run TOURS times for SECONDS.
#   bench/caisses_avant_apres.sh REVISION [SECONDS] [TOURS]   (10 s, 3 turns)
# Each turn also runs the floor ("plancher": the least a program must do for
# the same output) and the floor without its datagrams, whose difference is
# what the relay costs the sender. Prints each run's lines of CPU, latency
# and losses.
set -euo pipefail
cd "$(dirname "$0")/.."
revision=${1:?an earlier revision to compare with}
secondes=${2:-10}
tours=${3:-3}
. bench/avant_apres_commun.sh
construit_avant_apres "$revision" caisses_latence bench/caisses_latence.cpp avant
avant=build-bench/avant

for tour in $(seq 1 "$tours"); do
  for cote in avant apres plancher plancher-sans-relais; do
    programme=build-bench/bench/caisses_latence
    mode=()
    case $cote in
      avant) programme=$avant/build/bench/caisses_latence; nom=$revision ;;
      apres) nom=$(git rev-parse --short HEAD) ;;
      plancher*) mode=("$cote"); nom=$cote ;;
    esac
    echo "== $cote ($nom), tour $tour, charge $(cut -d' ' -f1 /proc/loadavg)"
    "$programme" "$secondes" "${mode[@]}" || echo "(perte ou echec : $?)"
  done
done
