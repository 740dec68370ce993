#!/bin/sh
# A camera that plays over UDP only, from a server other than GStreamer's:
# VLC's video-on-demand RTSP server serving rtsp://127.0.0.1:PORT/film, an
# H.264 baseline film (640x480, 25 pictures/s, no B-frames, about 3 Mbit/s,
# SECONDS long) that each session gets from its first picture at PLAY.
#
#   vlc_camera.sh PORT SECONDS LOG [TIMEOUT [FILM]]
#
# TIMEOUT: seconds after which VLC ends a session that sent no request
# (default 60, as VLC). FILM: a film to serve instead of the drawn one
# (SECONDS is then not used); VLC must be able to read it (as nobody, when
# run as root).
#
# Writes "film PATH" on LOG, then VLC's messages. VLC listens on every
# address (given a host, its server no longer finds the media's path): run
# it in a network namespace of its own. VLC refuses to run as root: as root,
# it runs as nobody. It ends with this script, whatever ends it.
set -eu
port=$1
secondes=$2
journal=$3
delai=${4:-60}
film=${5:-}

# Made once per machine and the same bytes on every machine: the noise has a
# fixed seed and the encoder one thread (with several, its output depends on
# how many cores the machine has). How VLC cuts a film into packets follows
# from its bytes, so a fault that shows with one film shows everywhere.
if [ -n "$film" ]; then
    [ -s "$film" ] || { echo "vlc_camera.sh: no film $film" >&2; exit 1; }
else
    film=/tmp/kamstor_vlc_camera_640x480_25_${secondes}s_v2.mp4
fi
if [ ! -s "$film" ]; then
    tmp="$film.$$.mp4"
    ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -vf noise=alls=12:allf=t:all_seed=20240601 \
        -t "$secondes" -c:v libx264 -threads 1 -preset veryfast -profile:v baseline -bf 0 -g 50 -b:v 3M \
        -maxrate 3M -bufsize 3M -pix_fmt yuv420p -an "$tmp"
    chmod 644 "$tmp"
    mv -f "$tmp" "$film"
fi
echo "film $film" > "$journal"

# The media's declaration, read by VLC at its start and removed once read.
conf=$(mktemp -d /tmp/kamstor_vlc_XXXXXX)
chmod 755 "$conf"
printf 'new film vod\nsetup film input %s\nsetup film enabled\n' "$film" > "$conf/vlm.conf"
chmod 644 "$conf/vlm.conf"

set -- /usr/bin/vlc -I dummy --no-audio --no-video-title-show --vlm-conf "$conf/vlm.conf" --rtsp-port "$port" --rtsp-timeout "$delai"
if [ "$(id -u)" = 0 ]; then
    set -- setpriv --reuid=nobody --regid=nogroup --clear-groups --pdeathsig KILL "$@"
else
    set -- setpriv --pdeathsig KILL "$@"
fi
HOME=/nonexistent "$@" >> "$journal" 2>&1 &
vlc=$!
trap 'kill $vlc 2>/dev/null; rm -rf "$conf"' TERM INT
# The declaration has been read once the server listens.
while kill -0 $vlc 2>/dev/null && [ -z "$(ss -Hltn "sport = :$port")" ]; do
    sleep 0.1
done
rm -rf "$conf"
wait $vlc
