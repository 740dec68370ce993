#!/usr/bin/env bash
# One PTZ command of an HTTP Dahua-family head behind Digest: how long the
# recorder's dispatcher holds the reader thread that sends it (the first
# command, refused then answered, and the next ones, Digest at once), beside
# curl --digest asking the same lighttpd for the same kind of path (its whole
# run, and its own time_total).
#   bench/ptz_digest.sh [COMMANDS]     (default 50)
# Needs lighttpd and curl; lighttpd listens on 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-50}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAMSTOR_TESTS=OFF -DKAMSTOR_BENCH=ON > /dev/null
cmake --build build-bench -j 4 --target ptz_digest > /dev/null

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kamstor-ptz-digest-XXXXXX")
trap 'kill $(jobs -pr) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$tmp/www/cgi-bin"
echo ok > "$tmp/www/cgi-bin/ptz.cgi"
echo "admin:cam:$(printf 'admin:cam:Bonjour42' | md5sum | cut -d' ' -f1)" > "$tmp/utilisateurs"
cat > "$tmp/lighttpd.conf" <<CONF
server.document-root = "$tmp/www"
server.port = $port
server.bind = "127.0.0.1"
server.modules = ("mod_auth", "mod_authn_file", "mod_accesslog")
server.errorlog = "$tmp/erreurs.log"
accesslog.filename = "$tmp/acces.log"
accesslog.format = "%s %r"
auth.backend = "htdigest"
auth.backend.htdigest.userfile = "$tmp/utilisateurs"
auth.require = ("/" => ("method" => "digest", "realm" => "cam", "require" => "valid-user"))
CONF
/usr/sbin/lighttpd -D -f "$tmp/lighttpd.conf" &
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

build-bench/bench/ptz_digest "$port" "$n"

url="http://127.0.0.1:$port/cgi-bin/ptz.cgi?action=start&channel=0&code=GotoPreset&arg1=0&arg2=1&arg3=0"
: > "$tmp/curl"
debut=$(date +%s%N)
for _ in $(seq "$n"); do
  curl -s -o /dev/null --digest -u admin:Bonjour42 -w '%{time_total}\n' "$url" >> "$tmp/curl"
done
fin=$(date +%s%N)
sort -n "$tmp/curl" | awk -v n="$n" -v tout="$(( (fin - debut) / 1000 ))" '
  { v[NR] = $1 * 1000; s += $1 * 1000 }
  END {
    printf "%-44s n=%3d  median %7.3f ms  mean %7.3f ms  max %7.3f ms\n", "curl --digest, its time_total", NR, v[int(NR / 2) + 1], s / NR, v[NR]
    printf "%-44s n=%3d  mean %7.3f ms\n", "curl --digest, whole run (process start)", n, tout / n / 1000
  }'
echo "lighttpd: $(wc -l < "$tmp/acces.log") requests, $(grep -c '^401 ' "$tmp/acces.log") refused"
