#!/usr/bin/env bash
# H.264 over UDP from VLC's on-demand RTSP server (tools/vlc_camera.sh: a
# 640x480 film at 25 pictures/s, about 3 Mbit/s, SECONDS long), played by
# three clients at once, each in a session of its own that gets the film
# from its first picture:
#   envoi     a bare RTP receiver (8 MiB buffer) that counts what VLC sent
#             it: the whole pictures (their last datagram, marked), the
#             pictures begun, the lost datagrams by their sequence numbers;
#   Kamstor   the recorder with one camera record over UDP (no RTP base in
#             the record: free ports bound and offered), counted in the
#             headers of its minute files;
#   ffmpeg    "ffmpeg -rtsp_transport udp -i URL -c copy", its pictures
#             decoded by ffprobe.
# VLC ends each session about a second and a half before the film's end
# (it drops what its output still holds when the file ends, the last
# picture cut short), so what it sent is the receiver's count of whole
# pictures, not the film's.
#   bench/udp_bench.sh [SECONDS]     (default 120)
# Needs root: a private network namespace (VLC listens on every address;
# nothing leaves 127.0.0.1), VLC then run as nobody.
set -euo pipefail
cd "$(dirname "$0")/.."
duree=${1:-120}

if [ -z "${KAMSTOR_BENCH_NS:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAMSTOR_TESTS=OFF -DKAMSTOR_BENCH=ON > /dev/null
  cmake --build build-bench -j 4 --target Kamstor fichesdonnees > /dev/null
  exec unshare --net env KAMSTOR_BENCH_NS=1 bash "$0" "$duree"
fi

ip link set lo up
bin=$(pwd)/build-bench/bin
port=8554
url=rtsp://127.0.0.1:$port/film
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-udp-bench-XXXXXX")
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

sh tools/vlc_camera.sh "$port" "$duree" "$tmp/vlc.log" &
for _ in $(seq 1 1200); do [ -n "$(ss -Hltn "sport = :$port")" ] && break; sleep 0.1; done
[ -n "$(ss -Hltn "sport = :$port")" ] || { echo "VLC did not start" >&2; cat "$tmp/vlc.log" >&2; exit 1; }
film=$(sed -n 's/^film //p' "$tmp/vlc.log")
images_film=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$film")

# The recorder: one camera record on VLC's film, over UDP.
k=$tmp/k
mkdir -p "$k/DEVICES" "$k/DONNEES"
cp "$bin/Kamstor" "$k/"
echo "VLC UDP;vlc.txt" > "$k/DEVICES/modeles.lst"
printf '#H264:H264_DAHUA\n#CMD_RTSP/film\n#CMD_REINIT/GET_PARAMETER\n#TRANSP_RTSP_UDP\n' > "$k/DEVICES/vlc.txt"
{
  echo "[ReglagesEnregistreur]"
  echo "NbCamerasEnregistreur = 1"
  echo "CamerasEnregistreur = 1"
  echo "PortHttps = -1"
  echo "PortCommande = 8000"
  echo "VersionConfiguration = 4.6.4.2"
  printf '\n[FicheCamera]\nNumeroCamera = 1\nNomCamera = vlc\nCameraActive = 1\nCodec = 2\nIndexModele = 0\n'
  printf 'NomHote = 127.0.0.1\nPortRtsp = %d\nDossierCamera = %s/rec\nPlanningsCamera[0] = tout 25\n' "$port" "$k"
} > "$k/description.txt"
"$bin/fichesdonnees" "$k/description.txt" "$k/DONNEES" > /dev/null

# The bare receiver: DESCRIBE, SETUP on a port pair of its own, PLAY, then
# every datagram until three seconds of silence.
cat > "$tmp/envoi.py" << 'EOF'
import re, socket, sys, time
url = sys.argv[1]
host, port = re.match(r"rtsp://([^:/]+):(\d+)", url).groups()
c = socket.create_connection((host, int(port)))
cseq = 0
def requete(methode, adresse, entetes=""):
    global cseq
    cseq += 1
    c.sendall(f"{methode} {adresse} RTSP/1.0\r\nCSeq: {cseq}\r\n{entetes}\r\n".encode())
    d = b""
    while b"\r\n\r\n" not in d:
        d += c.recv(65536)
    tete, _, corps = d.partition(b"\r\n\r\n")
    m = re.search(rb"Content-Length: *(\d+)", tete, re.I)
    while m and len(corps) < int(m.group(1)):
        corps += c.recv(65536)
    return tete.decode(), corps.decode()
_, sdp = requete("DESCRIBE", url, "Accept: application/sdp\r\n")
piste = re.search(r"a=control:(\S+)", sdp.split("m=video")[1]).group(1)
if not piste.startswith("rtsp:"):
    piste = url.rstrip("/") + "/" + piste
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
for p in range(40000, 41000, 2):
    try:
        u.bind(("127.0.0.1", p))
        break
    except OSError:
        pass
p = u.getsockname()[1]
tete, _ = requete("SETUP", piste, f"Transport: RTP/AVP;unicast;client_port={p}-{p + 1}\r\n")
session = re.search(r"Session: *([^;\r\n]+)", tete).group(1)
requete("PLAY", url, f"Session: {session}\r\n")
u.settimeout(3)
images = debuts = perdus = 0
dernier = None
# VLC ends a session that says nothing for a minute.
veille = time.monotonic()
while True:
    if time.monotonic() - veille > 20:
        veille = time.monotonic()
        requete("GET_PARAMETER", url, f"Session: {session}\r\n")
    try:
        d = u.recv(65536)
    except socket.timeout:
        break
    seq = (d[2] << 8) | d[3]
    if dernier is not None:
        perdus += (seq - dernier - 1) & 0xFFFF
    dernier = seq
    images += 1 if d[1] & 0x80 else 0
    nal = d[12] & 0x1F
    if nal == 28 and d[13] & 0x80 and d[13] & 0x1F in (1, 5) and d[14] & 0x80:
        debuts += 1
    elif nal in (1, 5) and d[13] & 0x80:
        debuts += 1
print(images, debuts, perdus)
EOF

# The recorder first: the others start once it holds its RTSP connection,
# so that the three sessions play the film over the same seconds.
"$k/Kamstor" > /dev/null 2>&1 &
kamstor=$!
for _ in $(seq 1 600); do [ -n "$(ss -Htn state established "( dport = :$port )")" ] && break; sleep 0.1; done
python3 "$tmp/envoi.py" "$url" > "$tmp/envoi.out" &
envoi=$!
ffmpeg -nostdin -v error -rtsp_transport udp -i "$url" -c copy -f h264 "$tmp/ffmpeg.h264" > "$tmp/ffmpeg.err" 2>&1 &
ff=$!
# The film, then a few seconds: its end is a silence the recorder waits out
# well past these before it would start the film again.
attends $((duree + 5))
# Each client's datagrams dropped so far (its sockets' drops), before they stop.
pertes() { # pid
  local inodes
  inodes=$(for f in /proc/"$1"/fd/*; do readlink "$f"; done 2> /dev/null | sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p')
  awk -v liste="$(echo $inodes)" 'BEGIN { n = split(liste, t, " "); for (i = 1; i <= n; i++) v[t[i]] = 1 }
    NR > 1 && ($10 in v) { s += $NF } END { print s + 0 }' /proc/net/udp
}
pertes_kamstor=$(pertes $kamstor); pertes_ffmpeg=$(pertes $ff)
echo -n STOP > /dev/udp/127.0.0.1/8000 || true
for _ in $(seq 1 100); do kill -0 $kamstor 2> /dev/null || break; sleep 0.1; done
kill -KILL $kamstor 2> /dev/null || true
kill -INT $ff 2> /dev/null || true
wait $envoi $ff $kamstor 2> /dev/null || true

read -r envoyees debuts perdus < "$tmp/envoi.out"
kamstor_images=$(find "$k/rec" -name '*.264' -print0 | xargs -0 -r -n 200 python3 -c '
import struct, sys
print(sum(struct.unpack("<I", open(f, "rb").read(4))[0] for f in sys.argv[1:]))' | awk '{ s += $1 } END { print s + 0 }')
ffmpeg_images=$(ffprobe -v error -f h264 -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$tmp/ffmpeg.h264" 2> /dev/null || echo 0)
ffmpeg_erreurs=$(ffmpeg -v error -f h264 -i "$tmp/ffmpeg.h264" -f null - 2>&1 | wc -l)

# Datagrams the kernel dropped for a full receive buffer, all clients
# together (the namespace holds only this run).
rcvbuf=$(awk '/^Udp:/ { if (!h) { for (i = 1; i <= NF; i++) if ($i == "RcvbufErrors") c = i; h = 1 } else print $c }' /proc/net/snmp)

echo "film: $duree s, $images_film pictures; load average $(cut -d' ' -f1 /proc/loadavg) ($(nproc) cores)"
echo "datagrams dropped by the kernel (receive buffer full, all clients): $rcvbuf"
echo "  of which Kamstor's sockets: $pertes_kamstor, ffmpeg's: $pertes_ffmpeg"
printf '%-8s %8s %8s %10s\n' client images "-envoi" "erreurs"
printf '%-8s %8s %8s %10s\n' envoi "$envoyees" 0 "$perdus datagrammes perdus, $debuts images commencées"
printf '%-8s %8s %8s %10s\n' Kamstor "$kamstor_images" $((kamstor_images - envoyees)) -
printf '%-8s %8s %8s %10s\n' ffmpeg "$ffmpeg_images" $((ffmpeg_images - envoyees)) "$ffmpeg_erreurs lignes"
