#!/usr/bin/env bash
# The FTP drop box's server taking camera uploads, beside vsftpd (Debian's,
# run unprivileged on a high port of 127.0.0.1 with a configuration of this
# bench's own): CAMERAS cameras (120 by default) each open a session at the
# same moment and upload three JPEG-sized files of SIZE bytes (200,000 by
# default) over passive data connections. For each server: uploads a
# second (from the first connection to the last upload's answer), CPU
# seconds per MB taken (the server's process tree, its ended children
# included) and the peak memory of the tree (resident, sampled every 10 ms).
# A second round with files ten times larger shows whether the memory
# follows the file size.
#   bench/ftp_bench.sh [CAMERAS] [SIZE]
# Needs a release build with the benchmarks (bench/ftp_serveur):
# BUILD=build-release by default; as root, both servers run as nobody.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-release}
serveur="$(pwd)/$build/bench/ftp_serveur"
cameras=${1:-120}
taille=${2:-200000}
[ -x "$serveur" ] || { echo "build $serveur first (-DCMAKE_BUILD_TYPE=Release -DKAMSTOR_BENCH=ON)" >&2; exit 1; }
[ -x /usr/sbin/vsftpd ] || { echo "the vsftpd package is needed" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-ftp-bench-XXXXXX")
fin() {
  local reste
  reste=$(jobs -pr)
  [ -z "$reste" ] || kill $reste 2> /dev/null || true
  wait 2> /dev/null || true
  rm -rf "$tmp"
}
trap fin EXIT
trap 'exit 130' INT TERM
chmod 755 "$tmp"
utilisateur=()
if [ "$(id -u)" = 0 ]; then
  utilisateur=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

port=$((20000 + RANDOM % 20000))
mkdir -p "$tmp/vide"
cat > "$tmp/vsftpd.conf" << EOF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
anonymous_enable=YES
no_anon_password=YES
anon_root=$tmp/depot
anon_upload_enable=YES
anon_umask=022
write_enable=YES
local_enable=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
max_clients=0
max_per_ip=0
xferlog_enable=NO
secure_chroot_dir=$tmp/vide
EOF

# The driver: the sessions at once, the server's CPU and memory read from
# /proc around them.
cat > "$tmp/charge.py" << 'EOF'
import ftplib, os, sys, threading, time

pid, port, cameras, taille = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
tic = os.sysconf('SC_CLK_TCK')
page = os.sysconf('SC_PAGE_SIZE')

def arbre():
    enfants = {}
    for p in os.listdir('/proc'):
        if p.isdigit():
            try:
                champs = open('/proc/%s/stat' % p).read().rsplit(')', 1)[1].split()
                enfants.setdefault(int(champs[1]), []).append(int(p))
            except OSError:
                pass
    r, a = [], [pid]
    while a:
        p = a.pop()
        r.append(p)
        a += enfants.get(p, [])
    return r

def cpu():
    # utime + stime + cutime + cstime of every process of the tree
    t = 0
    for p in arbre():
        try:
            champs = open('/proc/%d/stat' % p).read().rsplit(')', 1)[1].split()
            t += sum(int(champs[i]) for i in (11, 12, 13, 14))
        except OSError:
            pass
    return t / tic

# The memory is sampled by a process of its own: a thread would hold the
# cameras' threads back.
arret, retour = os.pipe(), os.pipe()
sonde = os.fork()
if sonde == 0:
    import select
    pic = 0
    while not select.select([arret[0]], [], [], 0.01)[0]:
        rss = 0
        for p in arbre():
            try:
                rss += int(open('/proc/%d/statm' % p).read().split()[1]) * page
            except OSError:
                pass
        pic = max(pic, rss)
    os.write(retour[1], b'%d' % pic)
    os._exit(0)

donnees = [bytes([0xFF, 0xD8]) + os.urandom(taille - 4) + bytes([0xFF, 0xD9]) for _ in range(3)]
depart = threading.Barrier(cameras)
erreurs = []
reprises = [0]
verrou = threading.Lock()
def camera(n):
    etape = 'connect'
    try:
        depart.wait()
        # A connection the listening queue dropped never gets its banner:
        # the camera gives up after 5 s and tries again, as cameras do.
        for essai in range(20):
            try:
                f = ftplib.FTP(timeout=5)
                f.connect('127.0.0.1', port)
                break
            except OSError:
                with verrou:
                    reprises[0] += 1
        else:
            raise TimeoutError('no banner after 20 tries')
        f.sock.settimeout(120)
        etape = 'login'
        f.login('anonymous', 'camera')
        for i, d in enumerate(donnees):
            etape = 'STOR %d' % i
            conn = f.transfercmd('STOR c%d_%d.jpg' % (n, i))
            etape = 'data %d' % i
            conn.sendall(d)
            conn.close()
            etape = 'reply %d' % i
            f.voidresp()
        etape = 'quit'
        f.quit()
    except Exception as e:
        erreurs.append('%s at %s after %.1f s' % (repr(e), etape, time.monotonic() - debut))

avant = cpu()
fils = [threading.Thread(target=camera, args=(n,)) for n in range(cameras)]
debut = time.monotonic()
for t in fils:
    t.start()
for t in fils:
    t.join()
duree = time.monotonic() - debut
# The sessions' processes and threads end after their last answer.
while len(arbre()) > 1 and time.monotonic() - debut < duree + 10:
    time.sleep(0.05)
os.write(arret[1], b'x')
pic = int(os.read(retour[0], 64))
os.waitpid(sonde, 0)
mo = cameras * 3 * taille / 1e6
print('%6.0f uploads/s  %7.4f CPU s/MB  peak %6.1f MB  %3d connections again%s' % (
    cameras * 3 / duree, (cpu() - avant) / mo, pic / 1e6, reprises[0],
    '  %d failed: %s' % (len(erreurs), erreurs[0]) if erreurs else ''))
EOF

mesure() { # name, then the server's command line
  local nom=$1 t
  shift
  for t in "$taille" "$((taille * 10))"; do
    rm -rf "$tmp/depot" && mkdir "$tmp/depot"
    [ "$(id -u)" != 0 ] || chown -R nobody:nogroup "$tmp/depot" "$tmp/vsftpd.conf"
    "${utilisateur[@]}" "$@" > "$tmp/serveur.log" 2>&1 &
    local p=$!
    for _ in $(seq 1 100); do [ -n "$(ss -Hltn "sport = :$port")" ] && break; sleep 0.05; done
    printf '%-8s %8s bytes: ' "$nom" "$t"
    /usr/bin/python3 "$tmp/charge.py" "$p" "$port" "$cameras" "$t"
    kill "$p" 2> /dev/null || true
    wait "$p" 2> /dev/null || true
  done
}

echo "$cameras cameras, three uploads each, at once"
mesure Kamstor "$serveur" "$tmp/depot" "$port"
mesure vsftpd /usr/sbin/vsftpd "$tmp/vsftpd.conf"
