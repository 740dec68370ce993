#!/usr/bin/env bash
# The till feed's cost now beside its cost at an earlier revision, turn
# about in one run, so both meet the same machine load: the same load
# program (bench/caisses_latence.cpp of this tree: 50 tills at 5 frames a
# second, 4 linked streams, 20 viewers) built once against this tree's
# listener and once against REVISION's, each run TOURS times for SECONDS.
#   bench/caisses_avant_apres.sh REVISION [SECONDS] [TOURS]   (10 s, 3 turns)
# Each turn also runs the floor ("plancher": the least a program must do for
# the same output). Prints each run's lines of CPU, latency and losses.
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
    cmake --build "$2" -j 3 --target caisses_latence >> "$journal" 2>&1 || { cat "$journal" >&2; rm -f "$journal"; exit 1; }
  rm -f "$journal"
}
construit . build-bench
# The earlier tree under build-bench, so a compiler cache keyed on paths
# below the work folder finds what did not change.
avant=build-bench/avant
rm -rf "$avant/src"
mkdir -p "$avant/src"
git archive "$revision" | tar -x -C "$avant/src"
cp bench/caisses_latence.cpp "$avant/src/bench/"
construit "$avant/src" "$avant/build"

for tour in $(seq 1 "$tours"); do
  for cote in avant apres plancher; do
    programme=build-bench/bench/caisses_latence
    mode=()
    case $cote in
      avant) programme=$avant/build/bench/caisses_latence; nom=$revision ;;
      apres) nom=$(git rev-parse --short HEAD) ;;
      plancher) mode=(plancher); nom=plancher ;;
    esac
    echo "== $cote ($nom), tour $tour, charge $(cut -d' ' -f1 /proc/loadavg)"
    "$programme" "$secondes" "${mode[@]}" || echo "(perte ou echec : $?)"
  done
done
