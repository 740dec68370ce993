#!/usr/bin/env bash
# Recording cost per camera: Kamstor recording N cameras, all on one shared
# RTSP mount (GStreamer, a pre-encoded 2 Mbit/s H.264 film), against one
# "ffmpeg -rtsp_transport tcp -i URL -c copy -f segment" per camera, in the
# same run. Prints CPU seconds per stream-minute, peak memory and the
# pictures recorded per stream and second.
#   bench/enregistrement_bench.sh [SECONDS] [N ...]     (defaults: 90 s; 8 32 60)
# N counts cameras: an H.264 camera also gets its JPEG viewing stream, so 60
# cameras fill the recorder's 120 streams. ffmpeg takes the arrival time as
# picture time (-use_wallclock_as_timestamps): on a shared mount a client
# that joins late gets its first packets without one, which its segment
# muxer refuses.
# Needs root (a private network namespace, so the recorder's fixed ports
# never meet anything else on the machine).
set -euo pipefail
cd "$(dirname "$0")/.."
duree=${1:-90}
shift || true
nombres=("$@")
[ ${#nombres[@]} -eq 0 ] && nombres=(8 32 60)

if [ -z "${KAMSTOR_BENCH_NS:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAMSTOR_TESTS=OFF > /dev/null
  cmake --build build-bench -j "$(nproc)" > /dev/null
  film=${TMPDIR:-/tmp}/kamstor-bench-720p-2M-nobf.mp4
  if [ ! -f "$film" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -t 400 -c:v libx264 \
      -preset veryfast -bf 0 -b:v 2M -maxrate 2M -bufsize 4M -g 50 -pix_fmt yuv420p "$film.tmp.mp4"
    mv "$film.tmp.mp4" "$film"
  fi
  exec unshare --net env KAMSTOR_BENCH_NS=1 KAMSTOR_BENCH_FILM="$film" bash "$0" "$duree" "${nombres[@]}"
fi

ip link set lo up
top=$(pwd)
bin=$top/build-bench/bin
/usr/bin/python3 tools/rtsp_camera.py 8554 --file "$KAMSTOR_BENCH_FILM" --shared > /dev/null 2>&1 &
serveur=$!
trap 'kill $serveur 2>/dev/null || true' EXIT
sleep 3
url=rtsp://127.0.0.1:8554/live.sdp

cpu() { # user + system seconds of a process
  awk -v t="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$1/stat"
}
hwm() { # peak resident memory in MiB
  awk '/VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status"
}
images_entetes() { # pictures counted in the headers of the minute files
  find "$1" -name '*.264' -print0 | xargs -0 -r -n 200 python3 -c '
import struct, sys
print(sum(struct.unpack("<I", open(f, "rb").read(4))[0] for f in sys.argv[1:]))' | awk '{ s += $1 } END { print s + 0 }'
}

printf '%-5s %-8s %14s %12s %16s\n' N outil "CPU s/flux-min" "mem. MiB" "images/flux/s"
for n in "${nombres[@]}"; do
  inst=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-bench-XXXXXX")
  cp "$bin/Kamstor" "$inst/"
  mkdir -p "$inst/DEVICES" "$inst/DONNEES"
  cp tools/demo/modeles.lst tools/demo/generique.txt "$inst/DEVICES/"
  {
    echo "[ReglagesEnregistreur]"
    echo "NbCamerasEnregistreur = $n"
    echo "CamerasEnregistreur = $(seq -s ', ' 1 "$n")"
    echo "PortHttps = -1"
    echo "PortCommande = 8000"
    echo "VersionConfiguration = 4.6.4.2"
    for i in $(seq 1 "$n"); do
      printf '\n[FicheCamera]\nNumeroCamera = %d\nNomCamera = cam%d\nCameraActive = 1\nCodec = 2\nIndexModele = 0\n' "$i" "$i"
      printf 'NomHote = 127.0.0.1\nPortRtsp = 8554\nDossierCamera = %s/rec/cam%d\nPlanningsCamera[0] = tout 25\n' "$inst" "$i"
    done
  } > "$inst/description.txt"
  "$bin/fichesdonnees" "$inst/description.txt" "$inst/DONNEES" > /dev/null

  # The recorder.
  "$inst/Kamstor" > /dev/null 2>&1 &
  k=$!
  sleep "$duree"
  c=$(cpu $k); m=$(hwm $k)
  echo -n STOP > /dev/udp/127.0.0.1/8000 || true
  for _ in $(seq 1 100); do kill -0 $k 2>/dev/null || break; sleep 0.1; done
  kill -TERM $k 2>/dev/null || true
  wait $k || true
  im=$(images_entetes "$inst/rec")
  printf '%-5s %-8s %14.3f %12s %16.2f\n' "$n" Kamstor "$(echo "$c / ($n * $duree / 60)" | bc -l)" "$m" \
    "$(echo "$im / ($n * $duree)" | bc -l)"

  # One ffmpeg per camera.
  mkdir -p "$inst/ff"
  pids=()
  for i in $(seq 1 "$n"); do
    ffmpeg -nostdin -v error -use_wallclock_as_timestamps 1 -rtsp_transport tcp -i "$url" -c copy -f segment -segment_time 60 \
      "$inst/ff/cam$i-%03d.ts" > /dev/null 2>&1 &
    pids+=($!)
  done
  sleep "$duree"
  c=0; m=0
  for p in "${pids[@]}"; do
    c=$(echo "$c + $(cpu "$p")" | bc -l); m=$((m + $(hwm "$p")))
  done
  kill -INT "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "${pids[@]}" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "${pids[@]}" 2>/dev/null || true # a client stuck in its connection
  wait "${pids[@]}" 2>/dev/null || true
  im=0
  for f in "$inst"/ff/*.ts; do
    k2=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$f" 2>/dev/null | head -n 1 || echo 0)
    im=$((im + ${k2:-0}))
  done
  printf '%-5s %-8s %14.3f %12s %16.2f\n' "$n" ffmpeg "$(echo "$c / ($n * $duree / 60)" | bc -l)" "$m" \
    "$(echo "$im / ($n * $duree)" | bc -l)"
  rm -rf "$inst"
done
