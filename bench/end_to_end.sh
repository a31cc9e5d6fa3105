#!/usr/bin/env bash
# End to end, file to file: 100 frames of 1920 x 1080 keyed over a still
# background by `corvaline composite` and by ffmpeg's colorkey + despill +
# overlay graph, on the same inputs into the same kind of output:
#   PNG sequence      -> PNG sequence
#   ProRes 4444 clip  -> ProRes 4444 clip
#   16-bit DPX        -> DPX
#   half-float EXR    -> EXR
# each on all processors and pinned to two (taskset -c 0,1). Beside them, as
# the formats' own yardsticks: oiiotool reading and writing the same DPX and
# EXR frames with nothing in between, and ffmpeg decoding and encoding the
# ProRes clip alone. Prints frames per second, the ratio corvaline / ffmpeg,
# the size of each output, and the `--stats` split of each corvaline run where
# this build of corvaline has that option.
#
#   bench/end_to_end.sh [--frames N] [--only png|prores|dpx|exr] [WORKDIR]
#                                         (default 100 frames, build/native/bench-e2e)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=100
only=""
work=""
while [ $# -gt 0 ]; do
  case $1 in
    --frames) frames=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -*) echo "usage: $0 [--frames N] [--only png|prores|dpx|exr] [WORKDIR]" >&2; exit 2 ;;
    *) work=$1; shift ;;
  esac
done
work=${work:-$root/build/native/bench-e2e}
cli=$root/build/native/tools/corvaline/corvaline
gen=$root/build/native/tools/gen/corvaline_gen
last=$((1000 + frames))
mkdir -p "$work"
in=$work/in
if [ ! -f "$in/fg.$last.png" ] || [ -f "$in/fg.$((last + 1)).png" ]; then
  rm -rf "$in"
  "$gen" clip "$in" --frames "$frames" >/dev/null
fi
# The other input formats, made once from the PNG frames.
if [ ! -f "$in/fg.mov" ]; then
  ffmpeg -nostdin -loglevel error -y -framerate 24 -start_number 1001 -i "$in/fg.%04d.png" \
    -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le "$in/fg.mov"
fi
if [ ! -f "$in/fg.$last.dpx" ]; then
  ffmpeg -nostdin -loglevel error -y -start_number 1001 -i "$in/fg.%04d.png" -pix_fmt rgba64be \
    -start_number 1001 "$in/fg.%04d.dpx"
  ffmpeg -nostdin -loglevel error -y -i "$in/bg.png" -pix_fmt rgba64be "$in/bg.dpx"
fi
if [ ! -f "$in/fg.$last.exr" ]; then
  oiiotool --frames "1001-$last" "$in/fg.#.png" -d half --compression zip -o "$in/fg.#.exr"
  oiiotool "$in/bg.png" -d half --compression zip -o "$in/bg.exr"
fi

rm -f "$work/shot.orv"
"$cli" record defaults corvaline "$work/shot.orv"
backing=$("$cli" sample "$in/plate.png" 100,100,200,200)
"$cli" record set "$work/shot.orv" --backing "$backing" cleanUp=0.1 >/dev/null
IFS=, read -r red green blue <<<"$backing"
key=$(printf '0x%02x%02x%02x' "$red" "$green" "$blue")
graph="[0:v]colorkey=$key:0.3:0.1,despill=type=blue[k];[1:v][k]overlay=format=auto"
stats=()
"$cli" composite --help 2>/dev/null | grep -q -- '--stats' && stats=(--stats)

# seconds PIN COMMAND...: wall-clock seconds of one run, pinned to CPUs 0 and 1
# when PIN is "2"; the command's standard error is kept in $work/last.err.
seconds() {
  local pin=$1 start end
  shift
  [ "$pin" = 2 ] && set -- taskset -c 0,1 "$@"
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/last.err" || { echo "failed: $*" >&2; cat "$work/last.err" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
fps() { printf '%.1f' "$(echo "$frames / $1" | bc -l)"; }
ratio() { printf '%.2f' "$(echo "$2 / $1" | bc -l)"; }
size() { du -cb "$@" 2>/dev/null | tail -1 | awk '{ printf "%.0f MB", $1 / 1e6 }'; }
clean() { rm -rf "$work/out"; mkdir -p "$work/out"; }
split_of_last() { grep -h '^stats' "$work/last.err" 2>/dev/null | tail -1 || true; }

echo "end to end, $frames frames of 1920 x 1080, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) processors"
printf '%-34s %5s %10s %10s %7s %10s %10s\n' "" "CPUs" "corvaline" "ffmpeg" "ratio" "ours, size" "ffmpeg, size"
splits=()

# row LABEL CPUS EXT-OF-OUTPUT CORVALINE-ARGS... -- FFMPEG-ARGS...
row() {
  local label=$1 cpus=$2 ext=$3
  shift 3
  local ours=() theirs=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  clean
  local t_ours t_theirs
  t_ours=$(seconds "$cpus" "$cli" composite "${ours[@]}" --controls "$work/shot.orv" "${stats[@]}" -q)
  local split
  split=$(split_of_last)
  t_theirs=$(seconds "$cpus" ffmpeg -nostdin -y "${theirs[@]}")
  local cpu_label=$cpus
  [ "$cpus" = all ] && cpu_label=$(nproc)
  printf '%-34s %5s %10s %10s %7s %10s %10s\n' "$label" "$cpu_label" "$(fps "$t_ours")" "$(fps "$t_theirs")" \
    "$(ratio "$t_ours" "$t_theirs")" "$(size "$work"/out/cli*."$ext")" "$(size "$work"/out/ff*."$ext")"
  [ -n "$split" ] && splits+=("$label, $cpu_label CPUs: $split")
  return 0
}

# yardstick LABEL CPUS COMMAND...: the format's own speed, nothing keyed.
yardstick() {
  local label=$1 cpus=$2
  shift 2
  clean
  local t
  t=$(seconds "$cpus" "$@")
  local cpu_label=$cpus
  [ "$cpus" = all ] && cpu_label=$(nproc)
  printf '%-34s %5s %10s\n' "$label" "$cpu_label" "$(fps "$t")"
}

for cpus in all 2; do
  if [ -z "$only" ] || [ "$only" = png ]; then
    row "PNG sequence to PNG" "$cpus" png "$in/fg.####.png" "$in/bg.png" -o "$work/out/cli.####.png" -- \
      -start_number 1001 -i "$in/fg.%04d.png" -loop 1 -i "$in/bg.png" -filter_complex "$graph" \
      -frames:v "$frames" -start_number 1001 "$work/out/ff.%04d.png"
  fi
  if [ -z "$only" ] || [ "$only" = prores ]; then
    row "ProRes 4444 to ProRes 4444" "$cpus" mov "$in/fg.mov" "$in/bg.png" -o "$work/out/cli.mov" -- \
      -i "$in/fg.mov" -loop 1 -i "$in/bg.png" -filter_complex "$graph" -frames:v "$frames" \
      -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le "$work/out/ff.mov"
    yardstick "  ffmpeg: ProRes decode + encode" "$cpus" ffmpeg -nostdin -loglevel error -y -i "$in/fg.mov" \
      -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le "$work/out/ff.mov"
  fi
  if [ -z "$only" ] || [ "$only" = dpx ]; then
    row "16-bit DPX to DPX" "$cpus" dpx "$in/fg.####.dpx" "$in/bg.dpx" -o "$work/out/cli.####.dpx" -- \
      -start_number 1001 -i "$in/fg.%04d.dpx" -loop 1 -i "$in/bg.dpx" -filter_complex "$graph" \
      -frames:v "$frames" -pix_fmt rgba64be -start_number 1001 "$work/out/ff.%04d.dpx"
    yardstick "  oiiotool: DPX read + write" "$cpus" oiiotool --frames "1001-$last" "$in/fg.#.dpx" \
      -o "$work/out/oiio.#.dpx"
  fi
  if [ -z "$only" ] || [ "$only" = exr ]; then
    row "half EXR to EXR" "$cpus" exr "$in/fg.####.exr" "$in/bg.exr" -o "$work/out/cli.####.exr" -- \
      -start_number 1001 -i "$in/fg.%04d.exr" -loop 1 -i "$in/bg.exr" -filter_complex "$graph" \
      -frames:v "$frames" -pix_fmt gbrapf32le -c:v exr -format half -compression zip16 \
      -start_number 1001 "$work/out/ff.%04d.exr"
    yardstick "  oiiotool: EXR read + write" "$cpus" oiiotool --frames "1001-$last" "$in/fg.#.exr" \
      -o "$work/out/oiio.#.exr"
  fi
done
if [ ${#splits[@]} -gt 0 ]; then
  echo
  echo "corvaline --stats:"
  printf '  %s\n' "${splits[@]}"
fi
rm -rf "$work/out"
