#!/usr/bin/env bash
# Live relay to many viewers, side by side:
#   GStreamer  its RTSP server (tools/rtsp_camera.py --shared: one pipeline
#              for every client) serving a 25 pictures/s, 2 Mbit/s H.264
#              film to STATIONS clients "ffmpeg -rtsp_transport tcp -c copy";
#              its CPU per client served over SECONDS, read from /proc
#              (clients that join a shared pipeline already playing may
#              get nothing: the count of those served is printed);
#   Kamstor    relais_bench: as many stations on "XNC;" relay sessions over
#              TCP, fed the same rate (the recorder's CPU per station).
#   bench/relais_bench.sh [STATIONS] [SECONDS]      (default 20 and 10)
# Then relais_bench alone with 100 and 200 relay stations (goal: at least
# 100 a core), and 200 "APPLELIVE;" mobile pushes of a 720p motion-JPEG
# camera at 10 pictures a second (goal: at least 200 a core).
set -euo pipefail
cd "$(dirname "$0")/.."
stations=${1:-20}
duree=${2:-10}

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAMSTOR_TESTS=OFF -DKAMSTOR_BENCH=ON > /dev/null
cmake --build build-bench -j 4 --target relais_bench > /dev/null

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-relais-bench-XXXXXX")
fin() {
  local reste
  reste=$(jobs -pr)
  [ -z "$reste" ] || kill -KILL $reste 2> /dev/null || true
  wait 2> /dev/null || true
  rm -rf "$tmp"
}
trap fin EXIT
trap 'exit 130' INT TERM
attends() { sleep "$1" & wait $!; }
# utime + stime of a process, in clock ticks.
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

film=$tmp/film.mp4
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1280x720:rate=25" -t $((duree + 15)) \
  -c:v libx264 -preset veryfast -b:v 2M -maxrate 2M -bufsize 1M -g 25 -pix_fmt yuv420p "$film"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 tools/rtsp_camera.py "$port" --shared --ignore-range --file "$film" > "$tmp/camera.out" 2>&1 &
serveur=$!
for _ in $(seq 1 300); do grep -q READY "$tmp/camera.out" && break; attends 0.1; done
grep -q READY "$tmp/camera.out" || { echo "the RTSP server did not start" >&2; exit 1; }
# Each client notes a line per packet it gets, so the window can tell the
# clients served from those still setting up (or refused).
for i in $(seq 1 "$stations"); do
  ffmpeg -nostdin -v error -rtsp_transport tcp -i "rtsp://127.0.0.1:$port/live.sdp" -c copy \
    -flush_packets 1 -f framecrc "$tmp/client$i.crc" 2> "$tmp/client$i.log" &
done
paquets() {
  local n
  for i in $(seq 1 "$stations"); do
    n=$(grep -vc '^#' "$tmp/client$i.crc" 2> /dev/null) || true
    echo "${n:-0}"
  done
}
# The clients set up, then the window.
attends 3
paquets > "$tmp/avant"
avant=$(cpu "$serveur")
attends "$duree"
apres=$(cpu "$serveur")
paquets > "$tmp/apres"
tic=$(getconf CLK_TCK)
paste "$tmp/avant" "$tmp/apres" | awk -v t=$((apres - avant)) -v hz="$tic" -v n="$stations" -v d="$duree" '
  { p = $2 - $1; if (NR == 1 || p < moins) moins = p; servis += (p > 0) }
  END {
  s = t / hz; par = servis ? s / d / servis : 0; pc = (par > 0) ? 1 / par : 0
  printf("GStreamer RTSP server: %d clients for %d s, %d served: %.2f s CPU (%.2f %% of a core), per client served %.3f %% of a core -> %.0f clients per core\n", n, d, servis, s, 100 * s / d, 100 * par, pc)
  printf("least client got %d packets in the window (the film sends %d)\n", moins, 25 * d) }'
kill $(jobs -pr) 2> /dev/null || true
wait 2> /dev/null || true

echo; build-bench/bench/relais_bench "$stations" "$duree"
build-bench/bench/relais_bench 100 "$duree"
build-bench/bench/relais_bench 200 "$duree"
build-bench/bench/relais_bench 200 "$duree" apple
