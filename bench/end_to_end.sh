#!/usr/bin/env bash
# End to end, file to file: 100 frames of 1920 x 1080 keyed over a background
# by `corvaline composite` and by ffmpeg's colorkey + despill + overlay graph,
# on all cores, in one run:
#   1. a PNG sequence to a PNG sequence,
#   2. a ProRes 4444 clip to a ProRes 4444 clip.
# Prints frames per second of each; the README keeps the figures.
#
#   bench/end_to_end.sh [WORKDIR]      (default build/native/bench-e2e)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/native/bench-e2e}
cli=$root/build/native/tools/corvaline/corvaline
gen=$root/build/native/tools/gen/corvaline_gen
frames=100
mkdir -p "$work"
if [ ! -f "$work/in/fg.1100.png" ]; then
  "$gen" clip "$work/in" --frames $frames >/dev/null
  ffmpeg -nostdin -loglevel error -y -framerate 24 -start_number 1001 -i "$work/in/fg.%04d.png" \
    -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le "$work/in/fg.mov"
fi
in=$work/in
"$cli" record defaults corvaline "$work/shot.orv"
backing=$("$cli" sample "$in/plate.png" 100,100,200,200)
"$cli" record set "$work/shot.orv" --backing "$backing" cleanUp=0.1 >/dev/null
IFS=, read -r red green blue <<<"$backing"
key=$(printf '0x%02x%02x%02x' "$red" "$green" "$blue")
graph="[0:v]colorkey=$key:0.3:0.1,despill=type=blue[k];[1:v][k]overlay=format=auto"

# seconds COMMAND...: wall-clock seconds of one run.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
fps() { printf '%.1f' "$(echo "$frames / $1" | bc -l)"; }
clean() { rm -rf "$work/out"; mkdir -p "$work/out"; }

clean
t_cli_png=$(seconds "$cli" composite "$in/fg.####.png" "$in/bg.png" --controls "$work/shot.orv" \
  -o "$work/out/cli.####.png" -q)
t_ff_png=$(seconds ffmpeg -nostdin -y -start_number 1001 -i "$in/fg.%04d.png" -loop 1 -i "$in/bg.png" \
  -filter_complex "$graph" -frames:v $frames -start_number 1001 "$work/out/ff.%04d.png")
clean
t_cli_mov=$(seconds "$cli" composite "$in/fg.mov" "$in/bg.png" --controls "$work/shot.orv" \
  -o "$work/out/cli.mov" -q)
t_ff_mov=$(seconds ffmpeg -nostdin -y -i "$in/fg.mov" -loop 1 -i "$in/bg.png" -filter_complex "$graph" \
  -frames:v $frames -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le "$work/out/ff.mov")

echo "end to end, $frames frames of 1920 x 1080, $(nproc) processors ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))"
printf '%-28s %10s %10s\n' "" "corvaline" "ffmpeg"
printf '%-28s %10s %10s   frames per second\n' "PNG sequence to PNG" "$(fps "$t_cli_png")" "$(fps "$t_ff_png")"
printf '%-28s %10s %10s   frames per second\n' "ProRes 4444 to ProRes 4444" "$(fps "$t_cli_mov")" "$(fps "$t_ff_mov")"
