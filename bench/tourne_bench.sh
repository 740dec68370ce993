#!/usr/bin/env bash
# Turned pictures per second on one core at 640x480 and 1920x1080: the
# recorder's turn (decode, quarter turn, encode at quality 85) against
# ffmpeg's transpose=clock with its MJPEG encoder, one thread, on the same
# MJPEG film; jpegtran's lossless turn as a reference. Needs a release build
# with the benchmarks (bench/tourne_mesure): BUILD=build-release by default.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-release}
mesure="$build/bench/tourne_mesure"
[ -x "$mesure" ] || { echo "build $mesure first (-DCMAKE_BUILD_TYPE=Release -DKAMSTOR_BENCH=ON)" >&2; exit 1; }
dossier=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-tourne-XXXXXX")
trap 'rm -rf "$dossier"' EXIT
for taille in 640x480 1920x1080; do
  film="$dossier/film-$taille.mjpeg"
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$taille:rate=25" -vf noise=alls=8:allf=t -t 8 \
    -c:v mjpeg -q:v 4 -f mjpeg -y "$film"
  n=$(ffprobe -v error -f mjpeg -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$film")
  echo "== $taille, $n pictures"
  printf 'recorder:  '; taskset -c 0 "$mesure" "$film" 2
  debut=$(date +%s.%N)
  taskset -c 0 ffmpeg -nostdin -v error -threads 1 -f mjpeg -i "$film" -vf transpose=clock -c:v mjpeg -q:v 4 \
    -threads 1 -f null - 
  fin=$(date +%s.%N)
  echo "ffmpeg:    $(echo "$n / ($fin - $debut)" | bc -l | xargs printf '%.1f') a second"
  # jpegtran takes one picture a run: the film is cut first, the cut not timed.
  mkdir -p "$dossier/images" && rm -f "$dossier/images/"*
  ffmpeg -nostdin -v error -f mjpeg -i "$film" -c:v copy -f image2 "$dossier/images/%04d.jpg"
  debut=$(date +%s.%N)
  for i in "$dossier/images/"*.jpg; do taskset -c 0 jpegtran -rotate 90 -outfile /dev/null "$i"; done
  fin=$(date +%s.%N)
  echo "jpegtran:  $(echo "$n / ($fin - $debut)" | bc -l | xargs printf '%.1f') a second (one process a picture)"
done
