#!/usr/bin/env bash
# Recording cost of MJPEG cameras over HTTP, for N cameras on one source:
# socat forks one ffmpeg per client, each sending the same 640x480 film at
# its own pace (-re -stream_loop -1 -c copy) behind an HTTP/1.0 head.
#   Kamstor  the recorder with N MJPEG cameras of the CGI kind on the source;
#   ffmpeg   one "ffmpeg -i http://... -c copy -f segment -segment_time 60" per camera.
# For each: CPU seconds per stream-minute over the whole run (GNU time, user
# + system; ffmpeg: the sum over its processes), peak resident memory (the
# sum for ffmpeg), pictures recorded per stream and second (the source sends
# 10 per second), and the pictures lost: the source keeps a copy of what it
# served each client, the sources end first, then the recorder (or ffmpeg)
# gets two seconds to store what came before it is stopped, and every whole
# picture served must be recorded. Then the reader's parse and store rate on
# a captured multipart stream (bench/http_bench).
#   bench/http_bench.sh [SECONDS] [N ...]     (defaults: 60 s; 8 32)
# Needs root (a private network namespace: nothing leaves 127.0.0.1 and the
# recorder's fixed ports meet nothing else), GNU time, socat and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
duree=${1:-60}
shift || true
nombres=("$@")
[ ${#nombres[@]} -eq 0 ] && nombres=(8 32)

if [ -z "${KAMSTOR_BENCH_NS:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAMSTOR_TESTS=OFF -DKAMSTOR_BENCH=ON > /dev/null
  cmake --build build-bench -j 4 > /dev/null
  film=${TMPDIR:-/tmp}/kamstor-bench-640x480.mjpeg
  if [ ! -f "$film" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x480:rate=10" -t 60 -c:v mjpeg -q:v 5 -f mjpeg "$film.tmp"
    mv "$film.tmp" "$film"
  fi
  exec unshare --net env KAMSTOR_BENCH_NS=1 KAMSTOR_BENCH_FILM="$film" bash "$0" "$duree" "${nombres[@]}"
fi

ip link set lo up
top=$(pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-http-bench-XXXXXX")
trap 'kill $(jobs -pr) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT

cat > "$tmp/source.sh" <<FIN
printf 'HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\n'
ffmpeg -nostdin -v error -re -stream_loop -1 -f mjpeg -framerate 10 -i "$KAMSTOR_BENCH_FILM" -c copy -f mpjpeg - |
  tee "\$SERVI/\$\$.mjpeg"
FIN
source_demarre() { # the source, its copies of what it served in $1
  mkdir -p "$1"
  SERVI=$1 setsid socat TCP-LISTEN:8081,fork,reuseaddr,backlog=256,bind=127.0.0.1 EXEC:"sh $tmp/source.sh" 2> /dev/null &
  source_pid=$!
  sleep 0.3
}
source_arrete() { # every process of the source's session, then the stored rest
  kill -TERM -- -"$source_pid" 2>/dev/null || true
  wait "$source_pid" 2>/dev/null || true
  sleep 2
}
entiers() { # whole pictures in files: JPEG end markers
  python3 -c 'import sys; print(sum(open(f, "rb").read().count(b"\xff\xd9") for f in sys.argv[1:]))' "$@"
}

temps() { # "cpu-seconds peak-KiB" summed over GNU time's files
  cat "$@" | awk '{ c += $1 + $2; m += $3 } END { printf "%.2f %d\n", c, m }'
}
jpeg() { # pictures in files: JPEG start markers
  python3 -c 'import sys; print(sum(open(f, "rb").read().count(b"\xff\xd8") for f in sys.argv[1:]))' "$@"
}
entetes() { # pictures counted in the minute headers
  python3 -c 'import struct, sys; print(sum(struct.unpack("<I", open(f, "rb").read(4))[0] for f in sys.argv[1:]))' "$@"
}
ligne() { # N tool cpu-seconds peak-KiB pictures served-pictures
  awk -v n="$1" -v o="$2" -v c="$3" -v m="$4" -v i="$5" -v s="$6" -v d="$duree" \
    'BEGIN { printf "%-4s %-8s %16.3f %10d %14.2f %8d %8d\n", n, o, c / (n * d / 60), m / 1024, i / (n * d), s, s - i }'
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
printf '%-4s %-8s %16s %10s %14s %8s %8s\n' N outil "CPU s/flux-min" "mem. MiB" "images/flux/s" servies perdues
for n in "${nombres[@]}"; do
  inst=$tmp/n$n
  mkdir -p "$inst/DEVICES" "$inst/DONNEES"
  cp "$top/build-bench/bin/Kamstor" "$inst/"
  printf 'Mjpeg;mjpeg.txt\n' > "$inst/DEVICES/modeles.lst"
  printf '#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n' > "$inst/DEVICES/mjpeg.txt"
  {
    printf '[ReglagesEnregistreur]\nNbCamerasEnregistreur = %d\nCamerasEnregistreur = %s\n' "$n" "$(seq -s ', ' 1 "$n")"
    printf 'PortHttps = -1\nPortCommande = 8000\nVersionConfiguration = 4.6.4.2\n'
    for i in $(seq 1 "$n"); do
      printf '\n[FicheCamera]\nNumeroCamera = %d\nNomCamera = cam%d\nCameraActive = 1\nCodec = 1\nIndexModele = 0\n' "$i" "$i"
      printf 'NomHote = 127.0.0.1\nPortHttp = 8081\nDossierCamera = %s/rec/cam%d\nPlanningsCamera[0] = tout 25\n' "$inst" "$i"
    done
  } > "$inst/description.txt"
  "$top/build-bench/bin/fichesdonnees" "$inst/description.txt" "$inst/DONNEES" > /dev/null

  source_demarre "$inst/servi-k"
  /usr/bin/time -f '%U %S %M' -o "$inst/kamstor.temps" "$inst/Kamstor" > /dev/null 2>&1 &
  k=$!
  sleep "$duree"
  source_arrete
  echo -n STOP > /dev/udp/127.0.0.1/8000 || true
  wait $k || true
  read -r c m < <(temps "$inst/kamstor.temps")
  ligne "$n" Kamstor "$c" "$m" "$(entetes $(find "$inst/rec" -name '*.mjp'))" "$(entiers "$inst"/servi-k/*.mjpeg)"

  mkdir -p "$inst/ff"
  source_demarre "$inst/servi-f"
  ff=()
  for i in $(seq 1 "$n"); do
    /usr/bin/time -f '%U %S %M' -o "$inst/ff/$i.temps" ffmpeg -nostdin -v error -i http://127.0.0.1:8081/video.mjpg \
      -c copy -f segment -segment_time 60 -segment_format mjpeg "$inst/ff/cam$i-%03d.mjpeg" > /dev/null 2>&1 &
    ff+=($!)
  done
  sleep "$duree"
  source_arrete
  # GNU time passes no signal on: each ffmpeg is asked to end itself.
  for p in "${ff[@]}"; do kill -INT $(ps -o pid= --ppid "$p") 2>/dev/null || true; done
  wait "${ff[@]}" 2>/dev/null || true
  read -r c m < <(temps "$inst"/ff/*.temps)
  ligne "$n" ffmpeg "$c" "$m" "$(jpeg "$inst"/ff/*.mjpeg)" "$(entiers "$inst"/servi-f/*.mjpeg)"
  rm -rf "$inst"
done
echo
"$top/build-bench/bench/http_bench" --benchmark_min_time=2
