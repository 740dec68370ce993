#!/usr/bin/env bash
# Many browsers on one camera: the recorder's web streaming server beside VLC
# relaying the same film, each on one core of its own, with the same viewers.
#   Kamstor  the recorder (taskset to one core) with one MJPEG camera of the
#            CGI kind: socat and ffmpeg serve a 640x480 film at 25 pictures a
#            second behind an HTTP head (-re -stream_loop -1 -c copy). N
#            viewers (curl, signed in by Basic as a web account) ask
#            "CNX_WEB_MJPEG;1;0;bob;" from 127.0.0.2 up: the server takes no
#            second identical request from one address.
#   VLC      vlc as nobody (taskset to the same core), reading the same film
#            at its own pace and serving it as multipart JPEG over HTTP
#            (#standard{access=http,mux=mpjpeg}), to the same N viewers.
#            ffmpeg's HTTP output serves one client only, so it is no rival.
# For each: the server's CPU over the viewing window (% of one core, user +
# system, from /proc), its peak resident memory, the whole pictures each
# viewer got per second (least, mean) and the corrupt parts: a complete part
# that is not one JPEG from FF D8 to FF D9, or that ffmpeg cannot decode.
# The window opens once every viewer has its first picture (the recorder
# takes four new connections a second, so its viewers come in over 13 s)
# and counts the parts that begin and end within it.
# The recorder's server sends a picture, pauses 50 ms, then sends the newest
# picture it has: at 25 pictures a second each viewer gets about one in two.
#   bench/flux_web_bench.sh [SECONDS] [VIEWERS]      (defaults: 30 s, 50)
#   KAMSTOR_AVANT=/path/to/an/earlier/tree bench/flux_web_bench.sh ...
#            also runs that tree's recorder (its build-bench, built here when
#            missing) first, under the same viewers, as "avant".
# Needs root (a private network namespace: nothing leaves 127.0.0.1), taskset,
# setpriv, socat, ffmpeg, curl and vlc.
set -euo pipefail
cd "$(dirname "$0")/.."
duree=${1:-30}
spectateurs=${2:-50}

if [ -z "${KAMSTOR_BENCH_NS:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAMSTOR_TESTS=OFF -DKAMSTOR_BENCH=ON > /dev/null
  cmake --build build-bench -j 4 > /dev/null
  if [ -n "${KAMSTOR_AVANT:-}" ]; then
    cmake -S "$KAMSTOR_AVANT" -B "$KAMSTOR_AVANT/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAMSTOR_TESTS=OFF \
      -DKAMSTOR_BENCH=ON > /dev/null
    cmake --build "$KAMSTOR_AVANT/build-bench" -j 4 --target Kamstor fichesdonnees > /dev/null
  fi
  film=${TMPDIR:-/tmp}/kamstor-bench-640x480-25.avi
  if [ ! -f "$film" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x480:rate=25" -t 60 -c:v mjpeg -q:v 5 "$film.tmp.avi"
    mv "$film.tmp.avi" "$film"
  fi
  # VLC runs as nobody: the film must be readable by all.
  chmod 644 "$film"
  exec unshare --net env KAMSTOR_BENCH_NS=1 KAMSTOR_BENCH_FILM="$film" bash "$0" "$duree" "$spectateurs"
fi

ip link set lo up
top=$(pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-flux-web-bench-XXXXXX")
chmod 755 "$tmp"
trap 'kill $(jobs -pr) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
# The servers on the last core this script may use (taskset -c 5-7: core 7),
# the viewers and the counting on the others, so a server's core carries
# the server alone.
coeur=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
autres=$(python3 -c 'import os; a = sorted(os.sched_getaffinity(0)); print(",".join(map(str, a[:-1] or a)))')

cat > "$tmp/source.sh" <<FIN
printf 'HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\n'
exec ffmpeg -nostdin -v error -re -stream_loop -1 -i "$KAMSTOR_BENCH_FILM" -c copy -f mpjpeg -
FIN

tics() { # user + system clock ticks of a process
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}
pic() { # peak resident memory of a process, KiB
  awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"
}
regarde() { # the viewers of URL $1 (Basic credentials $2 or none) into $3, from server $4:
  # once every viewer has its first picture (the recorder takes four new
  # connections a second), the server's CPU ticks over the window into
  # $3/tics and where each viewer's file stood at its start and end.
  mkdir -p "$3"
  local pids=() i f n debut
  for i in $(seq 2 $((spectateurs + 1))); do
    taskset -c "$autres" curl -sN --interface "127.0.0.$i" ${2:+-u "$2"} --max-time $((duree + 60)) -o "$3/$i.bin" "$1" &
    pids+=($!)
  done
  for _ in $(seq 1 240); do
    n=0
    for f in "$3"/*.bin; do grep -qa -m1 'Content-Length' "$f" 2> /dev/null && n=$((n + 1)); done
    [ "$n" -ge "$spectateurs" ] && break
    sleep 0.25
  done
  # One stat for every file, right beside the ticks: a process a file
  # would stretch the window past its seconds on a loaded machine.
  debut=$(tics "$4")
  (cd "$3" && stat -c '%n %s' -- *.bin) > "$3/debut.txt"
  sleep "$duree"
  echo "$debut $(tics "$4")" > "$3/tics"
  (cd "$3" && stat -c '%n %s' -- *.bin) > "$3/fin.txt"
  kill "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
}
compte() { # "least-per-s mean-per-s corrupt" over the viewers' files in $1
  python3 - "$1" "$duree" <<'FIN'
import glob, os, re, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
dossier, duree = sys.argv[1], float(sys.argv[2])
def bornes(nom):
    return {l.split()[0]: int(l.split()[1]) for l in open(os.path.join(dossier, nom))}
depart, arrivee = bornes("debut.txt"), bornes("fin.txt")
def lit(f):
    d = open(f, "rb").read()
    nom = os.path.basename(f)
    # The parts that began after the window opened and ended before it closed.
    d = d[:arrivee.get(nom, 0)]
    entieres, corrompues, p = [], 0, depart.get(nom, len(d))
    for m in re.finditer(rb"Content-Length: (\d+)\r\n\r\n", d):
        if m.start() < p:
            continue
        debut, n = m.end(), int(m.group(1))
        if debut + n > len(d):
            break  # the part under way when the window closed
        partie = d[debut:debut + n]
        p = debut + n
        if partie.endswith(b"\xff\xd9\r\n"):
            partie = partie[:-2]
        if partie.startswith(b"\xff\xd8") and partie.endswith(b"\xff\xd9"):
            entieres.append(partie)
        else:
            corrompues += 1
    jpeg = f + ".mjpeg"
    open(jpeg, "wb").write(b"".join(entieres))
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "mjpeg", "-i", jpeg, "-f", "null", "-"],
                       capture_output=True, text=True)
    os.unlink(jpeg)
    return len(entieres), corrompues + len([l for l in r.stderr.splitlines() if l.strip()])
with ThreadPoolExecutor(max(1, (os.cpu_count() or 2) - 1)) as ex:
    res = list(ex.map(lit, sorted(glob.glob(os.path.join(dossier, "*.bin")))))
images = [n for n, _ in res]
print("%.1f %.1f %d" % (min(images) / duree, sum(images) / len(images) / duree, sum(c for _, c in res)))
FIN
}
ligne() { # tool cpu-ticks peak-KiB "least mean corrupt"
  local hz
  hz=$(getconf CLK_TCK)
  read -r moins moyenne corrompues <<< "$4"
  awk -v o="$1" -v t="$2" -v m="$3" -v hz="$hz" -v d="$duree" -v a="$moins" -v b="$moyenne" -v c="$corrompues" \
    'BEGIN { printf "%-8s %10.1f %9.1f %14s %14s %9d\n", o, 100 * t / hz / d, m / 1024, a, b, c }'
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores; servers on core $coeur)"
echo "$spectateurs viewers for $duree s of a 640x480 film at 25 pictures a second"
printf '%-8s %10s %9s %14s %14s %9s\n' serveur "CPU %" "mem. MiB" "images/s min" "images/s moy." corrompues

# The recorder: $1 the name of its line, $2 the tree of its build.
enregistreur() {
  local inst=$tmp/$1 k source_pid debut fin memoire
  mkdir -p "$inst/DEVICES" "$inst/DONNEES"
  cp "$2/build-bench/bin/Kamstor" "$inst/"
  printf 'Mjpeg;mjpeg.txt\n' > "$inst/DEVICES/modeles.lst"
  printf '#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n' > "$inst/DEVICES/mjpeg.txt"
  cat > "$inst/description.txt" <<FIN
[ReglagesEnregistreur]
NbCamerasEnregistreur = 1
CamerasEnregistreur = 1
PortHttps = -1
PortCommande = 8000
PortWeb = 8089
VersionConfiguration = 4.6.4.2

[FicheCamera]
NumeroCamera = 1
NomCamera = Quai
CameraActive = 1
Codec = 1
IndexModele = 0
NomHote = 127.0.0.1
PortHttp = 8081
DossierCamera = $inst/rec

[FicheUtilisateur]
NomUtilisateur = bob
MotDePasse = pw
CompteWebActif = 1
DroitsCameras[0].NumeroCamera = 1
DroitsCameras[0].DroitVisu = 1
FIN
  "$2/build-bench/bin/fichesdonnees" "$inst/description.txt" "$inst/DONNEES" > /dev/null
  setsid taskset -c "$autres" socat TCP-LISTEN:8081,fork,reuseaddr,bind=127.0.0.1 EXEC:"sh $tmp/source.sh" 2> /dev/null &
  source_pid=$!
  for _ in $(seq 1 100); do [ -n "$(ss -Hltn 'sport = :8081')" ] && break; sleep 0.1; done
  (cd "$inst" && exec taskset -c "$coeur" ./Kamstor > /dev/null 2>&1) &
  k=$!
  for _ in $(seq 1 100); do [ -n "$(ss -Hltn 'sport = :8090')" ] && break; sleep 0.2; done
  [ -n "$(ss -Hltn 'sport = :8090')" ] || { echo "the recorder's streaming port never opened" >&2; return 1; }
  # The viewers come once the camera has sent its first pictures: until
  # then it is in fault, and a viewer who asks is shown the fault picture
  # and ended, as a browser would be. A probe viewer asks from an address
  # of its own each time (a request repeated from one address is dropped).
  local essai pret=0
  for essai in $(seq 1 60); do
    curl -sN --interface "127.0.1.$essai" -u bob:pw --max-time 4 -o "$inst/sonde.bin" \
      "http://127.0.0.1:8090/CNX_WEB_MJPEG;1;0;bob;" || true
    grep -qa -m1 'Content-Length' "$inst/sonde.bin" 2> /dev/null && { pret=1; break; }
    sleep 0.5
  done
  [ "$pret" = 1 ] || { echo "$1: the camera sent no picture in 60 tries" >&2; return 1; }
  regarde "http://127.0.0.1:8090/CNX_WEB_MJPEG;1;0;bob;" bob:pw "$inst/vues" "$k"
  read -r debut fin < "$inst/vues/tics"
  memoire=$(pic "$k")
  echo -n STOP > /dev/udp/127.0.0.1/8000 || true
  wait "$k" || true
  kill -TERM -- -"$source_pid" 2>/dev/null || true
  wait "$source_pid" 2>/dev/null || true
  ligne "$1" $((fin - debut)) "$memoire" "$(compte "$inst/vues")"
}
if [ -n "${KAMSTOR_AVANT:-}" ]; then enregistreur avant "$KAMSTOR_AVANT"; fi
enregistreur Kamstor "$top"

# VLC, as nobody (it refuses root).
setpriv --reuid=nobody --regid=nogroup --clear-groups --pdeathsig KILL \
  taskset -c "$coeur" vlc -I dummy --no-video-title-show --loop "$KAMSTOR_BENCH_FILM" \
  --sout '#standard{access=http,mux=mpjpeg,dst=127.0.0.1:8091/}' > "$tmp/vlc.log" 2>&1 &
v=$!
for _ in $(seq 1 100); do [ -n "$(ss -Hltn 'sport = :8091')" ] && break; sleep 0.2; done
[ -n "$(ss -Hltn 'sport = :8091')" ] || { echo "VLC did not start" >&2; cat "$tmp/vlc.log" >&2; exit 1; }
regarde "http://127.0.0.1:8091/" "" "$tmp/vlc" "$v"
read -r debut fin < "$tmp/vlc/tics"
memoire=$(pic "$v")
kill "$v" 2>/dev/null || true
wait "$v" 2>/dev/null || true
ligne VLC $((fin - debut)) "$memoire" "$(compte "$tmp/vlc")"
