#!/usr/bin/env bash
# Our pipelines beside their nearest ffmpeg graphs, in one run, on the same
# 1920 x 1080 frames: runs corvaline_bench (which writes its input frames),
# then each peer graph on those frames (raw BGRA in, null out) on 1 thread and
# on all threads, and prints our ratio to each peer.
#
#   bench/peers.sh [--seconds S] [--frames N]
#
# S: seconds per bench case (default 1); N: frames per peer run (default 60).
# Peers: colorkey+despill+overlay and chromakey+overlay (Corvaline, factory
# record), hqdn3d (Veltrane's render passes), blend=divide against the clean
# plate (Tessamar). The peers convert BGRA to the formats they work in inside
# the graph; that conversion is part of their time, as it would be in use.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/build/native/bench/corvaline_bench"
seconds=1
frames=60
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    *) echo "usage: $0 [--seconds S] [--frames N]" >&2; exit 2 ;;
  esac
done
[ -x "$bench" ] || { echo "$bench missing: run scripts/build.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --seconds "$seconds" --write-frames "$work" | tee "$work/ours.txt"
all=$(nproc)

if ! command -v ffmpeg >/dev/null; then
  echo "ffmpeg is not installed: no peer figures"
  exit 0
fi

# Best of our kernels for a pipeline and variant: "1-thread all-threads".
# Only the table's rows of that variant (pipeline column, then the variant):
# not the memory-bound lines after the table, nor other variants that
# contain its name (the 16-bit rows). The last column is the streaming one.
ours() {
  awk -v p="$1" -v v="$2" '
    $1 == p && index(substr($0, 14), v) == 1 { n = split($0, f, " "); one = f[n - 2]; many = f[n - 1];
      if (one > best1) best1 = one; if (many > bestN) bestN = many }
    END { printf "%s %s", best1, bestN }' "$work/ours.txt"
}

# Megapixels per second of an ffmpeg graph over $frames frames.
#   peer THREADS FILTER INPUT...
peer() {
  local threads=$1 filter=$2
  shift 2
  local inputs=()
  for f in "$@"; do
    inputs+=(-f rawvideo -pix_fmt bgra -s 1920x1080 -stream_loop $((frames - 1)) -i "$work/$f.bgra")
  done
  local options=()
  options=(-threads "$threads" -filter_threads "$threads" -filter_complex_threads "$threads")
  local log="$work/ffmpeg.log"
  ffmpeg -hide_banner -nostdin -benchmark "${options[@]}" "${inputs[@]}" -filter_complex "$filter" \
    -frames:v "$frames" -f null - >"$log" 2>&1 || { echo "ffmpeg failed:" >&2; tail -5 "$log" >&2; echo 0; return; }
  local rtime
  rtime=$(sed -nE 's/.*rtime=([0-9.]+)s.*/\1/p' "$log" | tail -1)
  awk -v n="$frames" -v t="$rtime" 'BEGIN { printf "%.1f", n * 1920 * 1080 / 1e6 / t }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

backing=0x3264C8  # the benches' backing colour (red 50, green 100, blue 200)
echo
printf '%-44s %-44s %9s %9s %9s %9s\n' "ours (best kernel)" "nearest peer (ffmpeg $(ffmpeg -version | awk 'NR==1{print $3}'))" \
  "peer 1t" "peer ${all}t" "ratio 1t" "ratio ${all}t"
row() {
  local pipeline=$1 variant=$2 label=$3 filter=$4
  shift 4
  read -r one many <<<"$(ours "$pipeline" "$variant")"
  local p1 pn
  p1=$(peer 1 "$filter" "$@")
  pn=$(peer "$all" "$filter" "$@")
  printf '%-44s %-44s %9s %9s %9s %9s\n' "$pipeline, $variant ($one / $many)" "$label" "$p1" "$pn" \
    "$(ratio "$one" "$p1")" "$(ratio "$many" "$pn")"
}
row corvaline "factory record" "colorkey+despill+overlay" \
  "[0:v]colorkey=$backing:0.3:0.1,despill=type=blue[k];[1:v][k]overlay" corvaline-foreground corvaline-background
row corvaline "factory record" "chromakey+overlay" \
  "[0:v]format=yuva420p,chromakey=$backing:0.1:0.1[k];[1:v][k]overlay" corvaline-foreground corvaline-background
row veltrane "render passes" "hqdn3d (whole frame)" "[0:v]hqdn3d" veltrane-source
row tessamar "foreground + uneven reference" "blend=divide (clean plate)" \
  "[0:v][1:v]blend=all_mode=divide" tessamar-foreground tessamar-reference
