#!/bin/bash
# snmp_bench.sh [SECONDS] (root: a network namespace of its own)
# 50 power supplies served by Debian's snmpd on 127.0.0.1 to 127.0.0.45,
# port 161 (a pass script answers the enterprise subtree and counts each
# request), 127.0.0.46 to 127.0.0.50 silent. Polled for SECONDS (30 by
# default) by the recorder's monitor (bench/slat_mesure, a release build with
# the benchmarks: BUILD=build-release by default), then by what a user would
# script: a shell loop of snmpbulkget over the same units (the same GetBulk,
# one second to wait for each). Prints the round time and the CPU of each
# client, in all and per poll (snmpd's own CPU is left out of both).
set -euo pipefail
build=${BUILD:-build-release}
mesure="$(cd "$(dirname "$0")/.." && pwd)/$build/bench/slat_mesure"
[ -x "$mesure" ] || { echo "build $mesure first (-DCMAKE_BUILD_TYPE=Release -DKAMSTOR_BENCH=ON)" >&2; exit 1; }
secondes=${1:-30}
if [ "${SNMP_BENCH_DEDANS:-}" != 1 ]; then
    [ "$(id -u)" = 0 ] || { echo "run as root (port 161 in a network namespace of its own)" >&2; exit 1; }
    SNMP_BENCH_DEDANS=1 exec unshare -n "$0" "$@"
fi
ip link set lo up
d=$(mktemp -d)
trap 'kill $agent 2>/dev/null; wait 2>/dev/null; rm -rf "$d"' EXIT
valeur=""
for i in $(seq 0 129); do
    case $i in 128) valeur+="80 " ;; *) valeur+="00 " ;; esac
done
echo "$valeur" > "$d/valeur"
cat > "$d/pass.sh" <<FIN
oid=.1.3.6.1.4.1.17568.1.0
[ "\$1 \$2" = "-n .1.3.6.1.4.1.17568" ] && echo >> $d/requetes
case "\$1 \$2" in "-g \$oid"|"-n .1.3.6.1.4.1.17568") ;; *) exit 0 ;; esac
echo \$oid; echo octet; cat $d/valeur
FIN
adresses=$(seq -s, -f 'udp:127.0.0.%g:161' 1 45)
cat > "$d/agent.conf" <<FIN
[snmp] persistentDir $d/etat
agentaddress $adresses
rocommunity kobalt default .1.3.6.1.4.1.17568
pass .1.3.6.1.4.1.17568 /bin/sh $d/pass.sh
FIN
: > "$d/requetes"
/usr/sbin/snmpd -f -C -c "$d/agent.conf" -Lf "$d/agent.log" &
agent=$!
for _ in $(seq 100); do ss -lunH | grep -q '127.0.0.45:161' && break; sleep 0.1; done

"$mesure" "$secondes" "$d/requetes" 45 50

: > "$d/requetes"
cat > "$d/boucle.sh" <<'FIN'
fin=$(( $(date +%s) + $1 ))
while [ "$(date +%s)" -lt "$fin" ]; do
    for i in $(seq 1 50); do
        snmpbulkget -v2c -c kobalt -Cn0 -Cr10 -t 1 -r 0 -On 127.0.0.$i .1.3.6.1.4.1.17568 > /dev/null 2>&1 || true
    done
done
FIN
debut=$(date +%s.%N)
cpu=$( { /usr/bin/time -f '%U %S' bash "$d/boucle.sh" "$secondes" > /dev/null; } 2>&1 | tail -1)
fin=$(date +%s.%N)
servies=$(wc -l < "$d/requetes")
awk -v u="${cpu% *}" -v s="${cpu#* }" -v n="$servies" -v t0="$debut" -v t1="$fin" 'BEGIN {
    d = t1 - t0; tours = n / 45; c = u + s;
    printf "snmpbulkget  50 units (5 silent): %d requests answered in %.1f s, %.1f rounds, %.2f s a round, CPU %.3f %% of one core, %.1f us a poll\n",
        n, d, tours, (tours > 0 ? d / tours : 0), c / d * 100, (tours > 0 ? c / (tours * 50) * 1e6 : 0) }'
