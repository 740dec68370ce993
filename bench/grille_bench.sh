#!/usr/bin/env bash
# The simplified analysis' grid helper on one 1280x720 camera at 25 pictures
# a second (a 20 s libx264 film, no B pictures): its CPU over the film fed at
# its pace through the analyser's own exchange (bench/grille_mesure), and the
# time each exchange holds the lock every camera's exchanges share (median,
# p99) with the cameras at 25 pictures a second it lets through, the pieces
# spread evenly, then the same scene in four slices a picture (four pieces)
# with the pieces of each picture together, as the distributor deposits them;
# beside ffmpeg decoding the same film on one thread with the
# motion vectors exported, the work the helper does. All on one core
# (taskset -c CORE, 1 by default). Needs a release build with the benchmarks:
# BUILD=build-bench by default (-DCMAKE_BUILD_TYPE=Release -DKAMSTOR_BENCH=ON).
# AVANT=<an earlier release build> runs that build's measure and helper first
# (its own exchange, spread evenly), then this measure with that helper on the
# four-slice film, for the same figures before and after side by side.
#   bench/grille_bench.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}
coeur=${CORE:-1}
secondes=${1:-20}
mesure="$build/bench/grille_mesure"
[ -x "$mesure" ] && [ -x "$build/bin/QORMV264" ] || {
  echo "build $mesure and $build/bin/QORMV264 first (-DCMAKE_BUILD_TYPE=Release -DKAMSTOR_BENCH=ON)" >&2
  exit 1
}
avant=${AVANT:-}
if [ -n "$avant" ] && ! { [ -x "$avant/bench/grille_mesure" ] && [ -x "$avant/bin/QORMV264" ]; }; then
  echo "AVANT=$avant lacks bench/grille_mesure or bin/QORMV264" >&2
  exit 1
fi
dossier=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-grille-XXXXXX")
trap 'rm -rf "$dossier"' EXIT
film="$dossier/film.264"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1280x720:rate=25" -t "$secondes" -c:v libx264 -preset veryfast \
  -bf 0 -g 50 -b:v 2M -pix_fmt yuv420p -f h264 -y "$film"
tranches="$dossier/tranches.264"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1280x720:rate=25" -t "$secondes" -c:v libx264 -preset veryfast \
  -bf 0 -g 50 -b:v 2M -x264-params slices=4 -pix_fmt yuv420p -f h264 -y "$tranches"
mkdir "$dossier/apres"
ln -s "$(realpath "$build/bin/QORMV264")" "$dossier/apres/QORMV264"
images=$(ffprobe -v error -f h264 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$film")
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores); $images pictures, core $coeur"
if [ -n "$avant" ]; then
  mkdir "$dossier/avant"
  ln -s "$(realpath "$avant/bin/QORMV264")" "$dossier/avant/QORMV264"
  echo "== before ($avant), pieces spread evenly"
  taskset -c "$coeur" "$avant/bench/grille_mesure" "$film" "$dossier/avant" 25
  echo "== before's helper, four slices a picture, the pieces of a picture together"
  taskset -c "$coeur" "$mesure" "$tranches" "$dossier/avant" 25 rafales
fi
echo "== this build, pieces spread evenly"
taskset -c "$coeur" "$mesure" "$film" "$dossier/apres" 25 | tee "$dossier/aide.txt"
echo "== this build, four slices a picture, the pieces of a picture together"
taskset -c "$coeur" "$mesure" "$tranches" "$dossier/apres" 25 rafales
/usr/bin/time -f '%U %S' -o "$dossier/ffmpeg.txt" taskset -c "$coeur" ffmpeg -nostdin -v error -threads 1 \
  -flags2 +export_mvs -f h264 -i "$film" -f null -
read -r u s < "$dossier/ffmpeg.txt"
ff=$(echo "$u + $s" | bc -l)
printf 'ffmpeg -threads 1 -flags2 +export_mvs: CPU %.2f s (%.2f ms a picture)\n' "$ff" "$(echo "1000 * $ff / $images" | bc -l)"
aide=$(sed -n 's/.*CPU \([0-9.]*\) s.*/\1/p' "$dossier/aide.txt")
printf 'helper / ffmpeg: %.2f\n' "$(echo "$aide / $ff" | bc -l)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
