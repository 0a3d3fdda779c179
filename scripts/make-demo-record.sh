#!/usr/bin/env bash
# Makes the gateway's demonstration record when none exists: 20 s of ffmpeg's
# test pattern (640x360 H.264, 25 frames/s, a key frame every second) with a
# 440 Hz tone in G.711 A-law, muxed by the kit into a program stream file, the
# file every playback request plays. An existing record is left as it is.
#   scripts/make-demo-record.sh <SelvaraDemoRecord program> <record file>
set -euo pipefail
program=$1
record=$2

[ -e "$record" ] && exit 0
mkdir -p "$(dirname "$record")"
clip=$(mktemp --suffix=.mkv)
trap 'rm -f "$clip"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=8000 -t 20 \
  -c:v libx264 -pix_fmt yuv420p -profile:v main -g 25 -bf 0 \
  -c:a pcm_alaw -ac 1 "$clip"
"$program" "$clip" "$record"
echo "made the demonstration record $record"
