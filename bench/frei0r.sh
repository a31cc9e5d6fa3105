#!/usr/bin/env bash
# The frei0r plug-ins inside melt beside the native pipelines, on the same
# 1920 x 1080 frames: corvaline_bench writes its input frames and measures
# the pipelines; melt then renders N frames of those pictures with each
# service and without it (the cost of MLT itself: producers, tracks, the
# raw output), and the difference is the service's time per frame in melt.
#
#   bench/frei0r.sh [--frames N] [--seconds S]
#
# The plug-ins hand MLT's RGBA frames to the cores as they are: the adapter
# converts and copies no frame (the key filter reads a zero background
# frame, allocated once per instance).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native
bench=$build/bench/corvaline_bench
frames=50
seconds=1
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "usage: $0 [--frames N] [--seconds S]" >&2; exit 2 ;;
  esac
done
for tool in "$bench" "$build/frei0r-1/corvaline.so"; do
  [ -e "$tool" ] || { echo "$tool missing: run scripts/build.sh" >&2; exit 1; }
done
command -v melt >/dev/null || { echo "melt is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FREI0R_PATH=$build/frei0r-1:/usr/lib/frei0r-1

"$bench" --seconds "$seconds" --write-frames "$work" >"$work/ours.txt"
head -1 "$work/ours.txt"
for f in "$work"/*.bgra; do
  ffmpeg -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -i "$f" -vf vflip "${f%.bgra}.png"
done
cat >"$work/profile" <<PROFILE
description=bench
width=1920
height=1080
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=16
display_aspect_den=9
frame_rate_num=25
frame_rate_den=1
colorspace=709
PROFILE

# Seconds of one melt render of $frames frames: melt ARGS...
melt_seconds() {
  local start end
  start=$(date +%s.%N)
  timeout 600 melt -profile "$work/profile" "$@" -consumer avformat:/dev/null f=rawvideo vcodec=rawvideo \
    pix_fmt=rgba real_time=-1 >"$work/melt.log" 2>&1
  end=$(date +%s.%N)
  grep -qi 'failed to load' "$work/melt.log" && { cat "$work/melt.log" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# Best all-threads figure of our kernels for a pipeline and variant.
ours() {
  awk -v p="$1" -v v="$2" 'index($0, p) == 1 && index($0, v) > 0 { n = split($0, f, " "); if (f[n] > best) best = f[n] }
    END { printf "%s", best }' "$work/ours.txt"
}

out=$((frames - 1))
two_tracks() { echo "pixbuf:$work/$1.png" out=$out -track "pixbuf:$work/$2.png" out=$out; }
printf '%-34s %10s %10s %12s %14s %14s\n' "service (melt, $frames frames)" "melt fps" "no effect" "service ms" \
  "service MP/s" "corvaline MP/s"
report() {  # NAME WITH WITHOUT OURS
  awk -v name="$1" -v with="$2" -v without="$3" -v n="$frames" -v ours="$4" 'BEGIN {
    per = (with - without) / n; if (per <= 0) per = 1e-9
    printf "%-34s %10.1f %10.1f %12.2f %14.1f %14s\n", name, n / with, n / without, per * 1000, 1920 * 1080 / 1e6 / per, ours }'
}

# shellcheck disable=SC2046
base2=$(melt_seconds $(two_tracks corvaline-background corvaline-foreground))
with=$(melt_seconds $(two_tracks corvaline-background corvaline-foreground) -transition frei0r.corvaline a_track=0 b_track=1)
report "frei0r.corvaline (factory record)" "$with" "$base2" "$(ours corvaline 'factory record')"
# shellcheck disable=SC2046
base2=$(melt_seconds $(two_tracks tessamar-reference tessamar-foreground))
with=$(melt_seconds $(two_tracks tessamar-reference tessamar-foreground) -transition frei0r.tessamar a_track=0 b_track=1)
report "frei0r.tessamar (factory record)" "$with" "$base2" "$(ours tessamar 'foreground + uneven')"
base1=$(melt_seconds "pixbuf:$work/veltrane-source.png" out=$out)
with=$(melt_seconds "pixbuf:$work/veltrane-source.png" out=$out -filter frei0r.veltrane masterOffset=0.04)
report "frei0r.veltrane (master offset 4)" "$with" "$base1" "$(ours veltrane 'render passes')"
base1=$(melt_seconds "pixbuf:$work/corvaline-foreground.png" out=$out)
with=$(melt_seconds "pixbuf:$work/corvaline-foreground.png" out=$out -filter frei0r.corvaline_key)
report "frei0r.corvaline_key (factory)" "$with" "$base1" "-"
