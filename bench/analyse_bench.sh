#!/usr/bin/env bash
# Motion analysis cost on one core (bench/analyse_bench, release build):
#   1. 60 analysers, 480x270 JPEG pictures at 10 a second each, a moving
#      box: CPU per camera and analysers behind their pace; beside it the
#      same decoded whole (the scale of fewer than ten analysers), 8 cameras
#      decoded whole, and the streams and distributors alone, motion off.
#   1b. 30 cameras at 480x270 decoded whole in counting mode (20 pictures a
#      second each, every one decoded, the engine each 50 ms) and in object
#      mode (two engine calls a picture): the goal is 30 counting cameras
#      on one core.
#   2. 1920x1080 pictures decoded at 1/4: the camera count is raised by 10
#      until an analyser falls behind; the last count that kept up is what
#      one core holds.
#   3. Debian's motion program on the same 480x270 feed, 8 cameras reading
#      MJPEG over HTTP from 127.0.0.1 (socat forks one ffmpeg per camera),
#      motion detection on and no pictures or films written: CPU per camera
#      over the measured seconds, the feed's processes not counted.
# Every process measured is pinned to core CORE (default: the last one).
#   bench/analyse_bench.sh [SECONDS]     (default 30)
# Needs root (a private network namespace for the HTTP feed), ffmpeg, socat,
# taskset and the Debian package motion (apt-get install motion).
set -euo pipefail
cd "$(dirname "$0")/.."
duree=${1:-30}
coeur=${CORE:-$(($(nproc) - 1))}

if [ -z "${KAMSTOR_BENCH_NS:-}" ]; then
  for p in ffmpeg socat taskset motion; do
    command -v "$p" > /dev/null || { echo "$p is needed" >&2; exit 1; }
  done
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAMSTOR_TESTS=OFF -DKAMSTOR_BENCH=ON > /dev/null
  cmake --build build-bench -j 4 --target analyse_bench > /dev/null
  # The scene, made once: a box crossing a grey field and bobbing, 5 s at
  # 10 pictures a second, as single pictures and as one MJPEG stream.
  for taille in 480x270 1920x1080; do
    d=${TMPDIR:-/tmp}/kamstor-analyse-$taille
    [ -f "$d/scene.mjpeg" ] && continue
    rm -rf "$d.tmp" && mkdir -p "$d.tmp"
    w=${taille%x*}
    ffmpeg -nostdin -v error -y -f lavfi -i "color=c=0x404040:s=$taille:r=10:d=5[bg];\
color=c=white:s=$((w / 12))x$((w / 12)):r=10[b];\
[bg][b]overlay=x='mod(t*$((w / 4))\,$((w * 11 / 12)))':y='$((w * 5 / 24))+$((w / 10))*sin(t*2)':shortest=1[out0]" \
      -q:v 5 -f image2 "$d.tmp/img%03d.jpg"
    cat "$d.tmp"/img*.jpg > "$d.tmp/scene.mjpeg"
    rm -rf "$d" && mv "$d.tmp" "$d"
  done
  exec unshare --net env KAMSTOR_BENCH_NS=1 bash "$0" "$duree"
fi

ip link set lo up
images=${TMPDIR:-/tmp}/kamstor-analyse
banc() { taskset -c "$coeur" build-bench/bench/analyse_bench "$@"; }
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores), pinned to core $coeur"

echo "== 60 cameras, 480x270"
banc "$images-480x270" 60 "$duree" || true
echo "== 60 cameras, 480x270 decoded whole"
banc "$images-480x270" 60 "$duree" --echelle4 || true
echo "== 8 cameras, 480x270 decoded whole (motion's count, below)"
banc "$images-480x270" 8 "$duree" --echelle4 || true
echo "== 30 cameras, 480x270 decoded whole, motion"
banc "$images-480x270" 30 "$duree" --echelle4 || true
echo "== 30 cameras, 480x270 decoded whole, counting"
banc "$images-480x270" 30 "$duree" --echelle4 --comptage || true
echo "== 30 cameras, 480x270 decoded whole, suspect objects"
banc "$images-480x270" 30 "$duree" --echelle4 --objets || true
echo "== 60 cameras, 480x270, motion off (streams and distributors alone)"
banc "$images-480x270" 60 "$duree" --sans-analyse || true

echo "== 1920x1080 decoded at 1/4: cameras one core holds"
tient=0
for n in $(seq 10 10 120); do
  sortie=${TMPDIR:-/tmp}/kamstor-analyse-$n.txt
  garde=0
  banc "$images-1920x1080" "$n" "$duree" --echelle4 > "$sortie" && garde=1
  grep -E '^(CPU|pictures)' "$sortie" | sed "s/^/$n: /"
  [ "$garde" -eq 1 ] || break
  tient=$n
done
rm -f "${TMPDIR:-/tmp}"/kamstor-analyse-[0-9]*.txt
if [ "$tient" -eq 120 ]; then
  echo "one core holds the 120 streams the recorder takes, none behind"
else
  echo "one core holds $tient cameras (raised by 10 until one fell behind)"
fi

echo "== motion, 8 cameras, 480x270"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-analyse-motion-XXXXXX")
trap 'kill $(jobs -pr) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
cat > "$tmp/source.sh" <<FIN
printf 'HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\n'
exec ffmpeg -nostdin -v error -re -stream_loop -1 -f mjpeg -framerate 10 -i "$images-480x270/scene.mjpeg" -c copy -f mpjpeg -
FIN
setsid socat TCP-LISTEN:8081,fork,reuseaddr,backlog=64,bind=127.0.0.1 EXEC:"sh $tmp/source.sh" 2> /dev/null &
source_pid=$!
{
  printf 'daemon off\nsetup_mode off\nlog_file %s/motion.log\nlog_level 4\ntarget_dir %s\n' "$tmp" "$tmp"
  printf 'framerate 10\nwidth 480\nheight 270\ntext_right ""\nemulate_motion off\nthreshold 1500\n'
  printf 'picture_output off\nmovie_output off\nwebcontrol_port 0\nstream_port 0\n'
  for i in $(seq 1 8); do
    printf 'camera_name cam%d\ncamera_id %d\nnetcam_url http://127.0.0.1:8081/video.mjpg\n' "$i" "$i" > "$tmp/cam$i.conf"
    printf 'camera %s/cam%d.conf\n' "$tmp" "$i"
  done
} > "$tmp/motion.conf"
taskset -c "$coeur" motion -n -c "$tmp/motion.conf" > /dev/null 2>&1 &
motion_pid=$!
cpu() { awk '{ print $14 + $15 }' "/proc/$motion_pid/stat"; }
sleep 5
debut=$(cpu)
sleep "$duree"
fin=$(cpu)
ticks=$(getconf CLK_TCK)
kill -INT "$motion_pid" 2>/dev/null || true
wait "$motion_pid" 2>/dev/null || true
kill -TERM -- -"$source_pid" 2>/dev/null || true
awk -v c="$((fin - debut))" -v t="$ticks" -v d="$duree" 'BEGIN {
  s = c / t; printf "cameras 8, %d s measured\nCPU %.2f s: %.3f s per camera-minute, %.2f %% of a core per camera\n",
  d, s, s / 8 / (d / 60), 100 * s / d / 8 }'
