#!/usr/bin/env bash
# Recording cost per stream, in one run, on one RTSP mount (GStreamer, a
# pre-encoded 720p 2 Mbit/s H.264 film at 25 pictures/s, a pipeline of its
# own for every client, as separate cameras would serve them), for N streams:
#   plancher  the floor: one thread keeping every byte of N RTSP/TCP sessions
#             (bench/plancher.cpp), the least a recorder must do;
#   Kamstor   the recorder with N H.264 cameras on that mount;
#   ffmpeg    one "ffmpeg -rtsp_transport tcp -i URL -c copy -f segment" per stream.
# Then an idle recorder: camera records pointing at 127.0.0.1 ports where
# nothing listens, beside its floor (bench/plancher_repos.cpp: one thread
# retrying the same cameras at the recorder's pace).
#   bench/enregistrement_bench.sh [SECONDS] [N ...]     (defaults: 60 s; 8 32 120)
#   LECTEUR=axis bench/enregistrement_bench.sh [SECONDS] [N ...]
#   REPOS_SEUL=1 [KAMSTOR_AVANT=path/to/Kamstor] bench/enregistrement_bench.sh
#   PARTAGE=1 bench/enregistrement_bench.sh [SECONDS] [N ...]
# REPOS_SEUL=1 measures the idle recorder and its floor only; KAMSTOR_AVANT
# names another build of the recorder (an earlier commit's) measured in the
# same run, streaming ("avant" rows, just before this build's) and idle.
# With LECTEUR=axis the cameras are Axis H.264 cameras (H264_AXIS), read
# through the Axis reader library (libavformat, its packet queue, the frame
# store) instead of the recorder's RTSP client; the mount takes the Axis path
# and the idle part is left out.
# The mount gives every client a pipeline of its own from the film's start:
# clients that set up a GStreamer media shared by all at the same moment often
# get nothing from it, and late joiners of a shared media get nothing for a
# long time (at 120 clients a quarter of ffmpeg's had no picture 15 s after
# the last one started; the floor lost sessions at 32). PARTAGE=1 gives
# every client the one shared pipeline instead (every session's packets then
# come at the same instants, which the floor's one thread takes in one
# wake-up for all, and a recorder with a reader per camera cannot).
# For each tool and N: CPU seconds per stream-minute over SECONDS once every
# stream has started (and 10 s more), from utime+stime of /proc/<pid>/stat
# (ffmpeg: the sum over its processes); peak resident memory (VmHWM; ffmpeg:
# the sum); pictures per stream and second over the streams' whole life
# (Kamstor: the minute headers; plancher: RTP packets with the marker bit;
# ffmpeg: the video packets of its segments); the streams really open (TCP
# connections to the mount) and the machine's load average, since the cores
# may be shared. With LECTEUR=axis each recorder runs a second window after
# ffmpeg's (in the reverse order) and its figure is the mean of its two.
#
# Kamstor and streams: every camera that does not send JPEG gets a viewing
# stream slot beside its main stream (whatever its record says), so one
# H.264 camera takes two of the recorder's 120 slots. The viewing stream is
# only read while someone views it, so N H.264 cameras are N RTSP streams,
# but no more than 60 cameras load: above 60 the recorder runs 60 streams,
# and the "flux" column says so.
#
# The mount ignores the Range of PLAY, as a live camera does.
# ffmpeg takes the arrival time as picture time (-use_wallclock_as_timestamps),
# as a recorder of live cameras does. Its clients start 0.3 s apart, and its
# window opens once every client has written its first segment (or after
# 30 s more; a client that recorded no picture is named).
# Needs root (a private network namespace: the recorder's fixed ports never
# meet anything else on the machine, and nothing leaves 127.0.0.1).
set -euo pipefail
cd "$(dirname "$0")/.."
duree=${1:-60}
shift || true
nombres=("$@")
[ ${#nombres[@]} -eq 0 ] && nombres=(8 32 120)
lecteur=${LECTEUR:-rtsp}
case $lecteur in
  rtsp) chemin=/live.sdp; modele='#H264:H264_DAHUA\n#CMD_RTSP/live.sdp\n#CMD_REINIT/GET_PARAMETER\n' ;;
  axis) chemin=/axis-media/media.amp; modele='#H264:H264_AXIS\n' ;;
  *) echo "LECTEUR: rtsp or axis" >&2; exit 2 ;;
esac

if [ -z "${KAMSTOR_BENCH_NS:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAMSTOR_TESTS=OFF -DKAMSTOR_BENCH=ON > /dev/null
  cmake --build build-bench -j 4 --target Kamstor fichesdonnees plancher plancher_repos > /dev/null
  film=${TMPDIR:-/tmp}/kamstor-bench-720p-2M-nobf.mp4
  if [ ! -f "$film" ] && [ -z "${REPOS_SEUL:-}" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -t 400 -c:v libx264 -threads 4 \
      -preset veryfast -bf 0 -b:v 2M -maxrate 2M -bufsize 4M -g 50 -pix_fmt yuv420p "$film.tmp.mp4"
    mv "$film.tmp.mp4" "$film"
  fi
  [ -z "${KAMSTOR_AVANT:-}" ] || KAMSTOR_AVANT=$(realpath "$KAMSTOR_AVANT")
  exec unshare --net env KAMSTOR_BENCH_NS=1 KAMSTOR_BENCH_FILM="$film" LECTEUR="$lecteur" \
    REPOS_SEUL="${REPOS_SEUL:-}" PARTAGE="${PARTAGE:-}" KAMSTOR_AVANT="${KAMSTOR_AVANT:-}" bash "$0" "$duree" "${nombres[@]}"
fi

ip link set lo up
top=$(pwd)
bin=$top/build-bench/bin
plancher=$top/build-bench/bench/plancher
url=rtsp://127.0.0.1:8554$chemin
echauffement=10 # seconds after the last stream started, before the CPU window
ecart=0.3       # seconds between two ffmpeg clients

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-bench-XXXXXX")
# Every process started here is a child of this shell: the ones still running
# are stopped on the way out (those already reaped are no longer ours).
fin() {
  local reste
  reste=$(jobs -pr)
  if [ -n "$reste" ]; then
    kill -TERM $reste 2>/dev/null || true
    sleep 1
    kill -KILL $(jobs -pr) 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap fin EXIT
trap 'exit 130' INT TERM

# A fresh server for each measure: no tool inherits the state another one
# left on it.
serveur=
serveur_demarre() {
  /usr/bin/python3 tools/rtsp_camera.py 8554 --mount "$chemin" --file "$KAMSTOR_BENCH_FILM" ${PARTAGE:+--shared} --ignore-range \
    > "$tmp/serveur.out" 2>&1 &
  serveur=$!
  for _ in $(seq 1 100); do grep -q READY "$tmp/serveur.out" 2>/dev/null && return 0; sleep 0.1; done
  echo "the RTSP server did not start" >&2
  exit 1
}
serveur_arrete() { arrete TERM "$serveur"; }

tck=$(getconf CLK_TCK)
cpu() { # user + system clock ticks of processes (0 for one that is gone)
  local p t=0 v
  for p in "$@"; do
    v=$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)
    t=$((t + ${v:-0}))
  done
  echo "$t"
}
hwm() { # peak resident memory of processes, MiB
  local p t=0 v
  for p in "$@"; do
    v=$(awk '/VmHWM/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)
    t=$((t + ${v:-0}))
  done
  echo $((t / 1024))
}
connexions() { # established TCP connections to the mount
  ss -Htn state established '( dport = :8554 )' | wc -l
}
charge() { cut -d' ' -f1 /proc/loadavg; }
maintenant() { date +%s.%N; }
attends() { sleep "$1" & wait $!; } # a stop signal is handled at once, not after the sleep
images_entetes() { # pictures counted in the headers of the minute files
  find "$1" -name '*.264' -print0 | xargs -0 -r -n 200 python3 -c '
import struct, sys
print(sum(struct.unpack("<I", open(f, "rb").read(4))[0] for f in sys.argv[1:]))' | awk '{ s += $1 } END { print s + 0 }'
}
vivants() { # true while one of the processes runs (an exited child not yet waited for does not)
  local p
  for p in "$@"; do
    [ "$(awk '{ print $3 }' "/proc/$p/stat" 2>/dev/null || echo Z)" != Z ] && return 0
  done
  return 1
}
arrete() { # asks processes to stop, then waits for them up to 10 s
  local p
  kill -"$1" "${@:2}" 2>/dev/null || true
  for _ in $(seq 1 100); do
    vivants "${@:2}" || break
    sleep 0.1
  done
  kill -KILL "${@:2}" 2>/dev/null || true
  for p in "${@:2}"; do wait "$p" 2>/dev/null || true; done
}
declare -A cout
division() { # a / b with 3 decimals, "-" when b is 0
  if [ "$(echo "$2 == 0" | bc -l)" -eq 1 ]; then echo -; else printf '%.3f' "$(echo "$1 / $2" | bc -l)"; fi
}
moyenne() { # mean of two figures with 3 decimals, "-" when either is "-"
  if [ "$1" = - ] || [ "$2" = - ]; then echo -; else printf '%.3f' "$(echo "($1 + $2) / 2" | bc -l)"; fi
}
ligne() { # N tool streams cpu-ticks memory pictures stream-seconds load
  local c
  c=$(division "$4 / $tck" "$3 * $duree / 60")
  cout[$1,$2]=$c
  printf '%-5s %-9s %5s %14s %9s %14s %7s\n' "$1" "$2" "$3" "$c" "$5" "$(division "$6" "$7")" "$8"
}
# A recorder installation with camera records of H.264 cameras on 127.0.0.1.
installe() { # folder cameras first-port port-step [recorder binary]
  local inst=$1 n=$2 i
  cp "${5:-$bin/Kamstor}" "$inst/Kamstor"
  mkdir -p "$inst/DEVICES" "$inst/DONNEES"
  # A model of its own: H.264 at the mount's path and no other stream kind,
  # so only the recording road is measured.
  printf 'Generique H.264;generique.txt\n' > "$inst/DEVICES/modeles.lst"
  printf "$modele" > "$inst/DEVICES/generique.txt"
  {
    echo "[ReglagesEnregistreur]"
    echo "NbCamerasEnregistreur = $n"
    echo "CamerasEnregistreur = $(seq -s ', ' 1 "$n")"
    echo "PortHttps = -1"
    echo "PortCommande = 8000"
    echo "VersionConfiguration = 4.6.4.2"
    for i in $(seq 1 "$n"); do
      printf '\n[FicheCamera]\nNumeroCamera = %d\nNomCamera = cam%d\nCameraActive = 1\nCodec = 2\nIndexModele = 0\n' "$i" "$i"
      printf 'NomHote = 127.0.0.1\nPortRtsp = %d\nDossierCamera = %s/rec/cam%d\nPlanningsCamera[0] = tout 25\n' \
        $(($3 + $4 * (i - 1))) "$inst" "$i"
    done
  } > "$inst/description.txt"
  "$bin/fichesdonnees" "$inst/description.txt" "$inst/DONNEES" > /dev/null
}
arrete_kamstor() { # the command port's STOP, then a signal after 10 s
  echo -n STOP > /dev/udp/127.0.0.1/8000 || true
  for _ in $(seq 1 100); do vivants "$1" || break; sleep 0.1; done
  arrete TERM "$1"
}

enregistreur() { # N folder recorder-binary label
  local n=$1 inst=$2/k k c0 c1 flux m l vie im attendus debut
  mkdir -p "$inst"
  installe "$inst" "$n" 8554 0 "$3"
  serveur_demarre
  debut=$(maintenant)
  "$inst/Kamstor" > /dev/null 2>&1 &
  k=$!
  attendus=$((n < 60 ? n : 60))
  for _ in $(seq 1 300); do [ "$(connexions)" -ge "$attendus" ] && break; sleep 0.1; done
  attends "$echauffement"
  c0=$(cpu $k); attends "$duree"; c1=$(cpu $k)
  flux=$(connexions); m=$(hwm $k); l=$(charge)
  arrete_kamstor $k
  vie=$(echo "$(maintenant) - $debut" | bc -l)
  im=$(images_entetes "$inst/rec")
  ligne "$n" "$4" "$flux" $((c1 - c0)) "$m" "$im" "$(echo "$flux * $vie" | bc -l)" "$l"
  [ "$flux" -ge "$n" ] || echo "      $4: $flux streams for $n asked ($attendus H.264 cameras load at most)"
  serveur_arrete
  rm -rf "$inst"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
[ -n "${REPOS_SEUL:-}" ] && nombres=()
printf '%-5s %-9s %5s %14s %9s %14s %7s\n' N outil flux "CPU s/flux-min" "mem. MiB" "images/flux/s" charge
for n in "${nombres[@]}"; do
  inst=$tmp/n$n
  mkdir -p "$inst"

  # The floor.
  serveur_demarre
  debut=$(maintenant)
  "$plancher" "$url" "$n" "$inst/plancher" > "$inst/plancher.out" 2> "$inst/plancher.err" &
  p=$!
  for _ in $(seq 1 300); do [ "$(connexions)" -ge "$n" ] && break; sleep 0.1; done
  attends "$echauffement"
  c0=$(cpu $p); attends "$duree"; c1=$(cpu $p)
  flux=$(connexions); m=$(hwm $p); l=$(charge)
  arrete TERM $p
  vie=$(echo "$(maintenant) - $debut" | bc -l)
  im=$(awk '/^total/ { for (i = 1; i <= NF; i++) if ($i ~ /^marqueurs=/) { sub("marqueurs=", "", $i); print $i } }' "$inst/plancher.out")
  muettes=$(awk '/^total/ { for (i = 1; i <= NF; i++) if ($i ~ /^muettes=/) { sub("muettes=", "", $i); print $i } }' "$inst/plancher.out")
  ligne "$n" plancher "$flux" $((c1 - c0)) "$m" "${im:-0}" "$(echo "$n * $vie" | bc -l)" "$l"
  [ "${muettes:-0}" -eq 0 ] || echo "      plancher: ${muettes} session(s) got no RTP packet"
  serveur_arrete
  rm -rf "$inst/plancher"

  # The recorder, with as many H.264 cameras as streams (60 at most load);
  # the earlier build first when one is named.
  [ -z "${KAMSTOR_AVANT:-}" ] || enregistreur "$n" "$inst" "$KAMSTOR_AVANT" avant
  enregistreur "$n" "$inst" "$bin/Kamstor" Kamstor

  # One ffmpeg per stream, started in turn.
  mkdir -p "$inst/ff"
  ff=()
  declare -A departs=()
  serveur_demarre
  for i in $(seq 1 "$n"); do
    departs[$i]=$(maintenant)
    ffmpeg -nostdin -v error -use_wallclock_as_timestamps 1 -rtsp_transport tcp -i "$url" -c copy \
      -f segment -segment_time 60 "$inst/ff/cam$i-%03d.ts" > /dev/null 2>&1 &
    ff+=($!)
    sleep "$ecart"
  done
  for _ in $(seq 1 100); do [ "$(connexions)" -ge "$n" ] && break; sleep 0.1; done
  for _ in $(seq 1 300); do
    servis=0
    for i in $(seq 1 "$n"); do [ -s "$inst/ff/cam$i-000.ts" ] && servis=$((servis + 1)); done
    [ "$servis" -ge "$n" ] && break
    sleep 0.1
  done
  attends "$echauffement"
  c0=$(cpu "${ff[@]}"); attends "$duree"; c1=$(cpu "${ff[@]}")
  flux=$(connexions); m=$(hwm "${ff[@]}"); l=$(charge)
  arrete INT "${ff[@]}" # a client stuck in its connection is killed after 10 s
  fini=$(maintenant)
  serveur_arrete
  im=0; vie=0; muets=()
  for i in $(seq 1 "$n"); do
    ki=0
    for f in "$inst"/ff/cam$i-*.ts; do
      [ -f "$f" ] || continue
      v=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$f" \
        2>/dev/null | head -n 1 || true)
      ki=$((ki + ${v:-0}))
    done
    [ "$ki" -gt 0 ] || muets+=("$i")
    im=$((im + ki))
    vie=$(echo "$vie + $fini - ${departs[$i]}" | bc -l)
  done
  ligne "$n" ffmpeg "$flux" $((c1 - c0)) "$m" "$im" "$vie" "$l"
  [ ${#muets[@]} -eq 0 ] || echo "      ffmpeg: ${#muets[@]} client(s) recorded no picture: ${muets[*]}"
  unset departs
  rm -rf "$inst"

  # With LECTEUR=axis the recorders are measured a second time after ffmpeg,
  # in the reverse order, and each one's figure is the mean of its two
  # windows: they lie on both sides of ffmpeg's, so a load that rises or
  # falls through the run weighs on both tools alike.
  if [ "$lecteur" = axis ]; then
    premiers=("${cout[$n,Kamstor]}" "${cout[$n,avant]:-}")
    enregistreur "$n" "$inst" "$bin/Kamstor" Kamstor
    [ -z "${KAMSTOR_AVANT:-}" ] || enregistreur "$n" "$inst" "$KAMSTOR_AVANT" avant
    cout[$n,Kamstor]=$(moyenne "${premiers[0]}" "${cout[$n,Kamstor]}")
    [ -z "${KAMSTOR_AVANT:-}" ] || cout[$n,avant]=$(moyenne "${premiers[1]}" "${cout[$n,avant]}")
    printf '%-5s mean of the two windows: Kamstor %s%s\n' "$n" "${cout[$n,Kamstor]}" \
      "${KAMSTOR_AVANT:+, avant ${cout[$n,avant]}}"
  fi
done

echo
[ ${#nombres[@]} -eq 0 ] || echo "ratios of CPU per stream-minute"
for n in "${nombres[@]}"; do
  k=${cout[$n,Kamstor]}; p=${cout[$n,plancher]}; f=${cout[$n,ffmpeg]}
  if [ "$k" = - ] || [ "$p" = - ] || [ "$f" = - ]; then
    echo "$n     (a tool ran no stream)"
    continue
  fi
  printf '%-5s Kamstor/plancher %7s   Kamstor/ffmpeg %7s\n' "$n" "$(division "$k" "$p")" "$(division "$k" "$f")"
  a=${cout[$n,avant]:-}
  if [ -n "$a" ] && [ "$a" != - ]; then
    printf '%-5s avant/plancher   %7s   avant/ffmpeg   %7s\n' "$n" "$(division "$a" "$p")" "$(division "$a" "$f")"
  fi
done

[ "$lecteur" = rtsp ] || exit 0

# The idle recorder: 120 camera records (60 H.264 cameras load, filling the
# 120 stream slots), each on a port of 127.0.0.1 where nothing listens.
repos_kamstor() { # recorder-binary label
  local inst=$tmp/repos k c0 c1 t0 t1 threads
  mkdir -p "$inst"
  installe "$inst" 120 20000 1 "$1"
  "$inst/Kamstor" > /dev/null 2>&1 &
  k=$!
  attends "$echauffement"
  t0=$(maintenant); c0=$(cpu $k)
  attends 60
  c1=$(cpu $k); t1=$(maintenant)
  threads=$(awk '/^Threads/ { print $2 }' "/proc/$k/status")
  printf 'idle Kamstor%s (120 records, 60 s): %.2f %% of one core, %s threads, %s MiB, load %s\n' "$2" \
    "$(echo "100 * ($c1 - $c0) / $tck / ($t1 - $t0)" | bc -l)" "$threads" "$(hwm $k)" "$(charge)"
  arrete_kamstor $k
  rm -rf "$inst"
}
echo
[ -z "${KAMSTOR_AVANT:-}" ] || repos_kamstor "$KAMSTOR_AVANT" " before"
repos_kamstor "$bin/Kamstor" ""

# Its floor: a camera in fault is tried again 500 ms after each failed
# connection; the 60 main streams of those cameras so tried by one thread.
"$top/build-bench/bench/plancher_repos" 60 20000 500 > "$tmp/repos.out" &
p=$!
attends "$echauffement"
t0=$(maintenant); c0=$(cpu $p)
attends 60
c1=$(cpu $p); t1=$(maintenant)
arrete TERM $p
printf 'idle plancher (60 cameras tried every 500 ms, 60 s): %.2f %% of one core (%s)\n' \
  "$(echo "100 * ($c1 - $c0) / $tck / ($t1 - $t0)" | bc -l)" "$(tail -n 1 "$tmp/repos.out")"
