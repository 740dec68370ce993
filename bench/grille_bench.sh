#!/usr/bin/env bash
# The simplified analysis' grid helper on one 1280x720 camera at 25 pictures
# a second (a 20 s libx264 film, no B pictures): its CPU over the film fed at
# its pace through the analyser's own exchange (bench/grille_mesure), and the
# time each exchange holds the lock every camera's exchanges share, beside
# ffmpeg decoding the same film on one thread with the motion vectors
# exported, the work the helper does. Both on one core (taskset -c CORE, 1 by
# default). Needs a release build with the benchmarks: BUILD=build-bench by
# default (-DCMAKE_BUILD_TYPE=Release -DKAMSTOR_BENCH=ON).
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
dossier=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-grille-XXXXXX")
trap 'rm -rf "$dossier"' EXIT
film="$dossier/film.264"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1280x720:rate=25" -t "$secondes" -c:v libx264 -preset veryfast \
  -bf 0 -g 50 -b:v 2M -pix_fmt yuv420p -f h264 -y "$film"
ln -s "$(realpath "$build/bin/QORMV264")" "$dossier/QORMV264"
images=$(ffprobe -v error -f h264 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$film")
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores); $images pictures, core $coeur"
taskset -c "$coeur" "$mesure" "$film" "$dossier" 25 | tee "$dossier/aide.txt"
/usr/bin/time -f '%U %S' -o "$dossier/ffmpeg.txt" taskset -c "$coeur" ffmpeg -nostdin -v error -threads 1 \
  -flags2 +export_mvs -f h264 -i "$film" -f null -
read -r u s < "$dossier/ffmpeg.txt"
ff=$(echo "$u + $s" | bc -l)
printf 'ffmpeg -threads 1 -flags2 +export_mvs: CPU %.2f s (%.2f ms a picture)\n' "$ff" "$(echo "1000 * $ff / $images" | bc -l)"
aide=$(sed -n 's/.*CPU \([0-9.]*\) s.*/\1/p' "$dossier/aide.txt")
printf 'helper / ffmpeg: %.2f\n' "$(echo "$aide / $ff" | bc -l)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
