#!/usr/bin/env bash
# End to end, file to file: 100 frames of 1920 x 1080 keyed over a still
# background by `corvaline composite` and by ffmpeg's colorkey + despill +
# overlay graph, on the same inputs into the same kind of output:
#   PNG sequence      -> PNG sequence
#   ProRes 4444 clip  -> ProRes 4444 clip
#   16-bit DPX        -> DPX
#   half-float EXR    -> EXR
# each on all processors and pinned to two (taskset -c 0,1, or the two
# --pin names), on two kinds of
# footage: the project's generated clip (corvaline_gen clip) and a grainy blue
# backing made by ffmpeg (a moving test pattern over a noisy blue, a still
# test-card background), every format made from the same PNG frames.
#
# Beside each row, the codecs alone with nothing keyed, on the same frames
# and CPUs: corvaline_footage_copy reading the input frames (decode) and
# reading and writing them again (decode + encode) through corvaline's own
# codec calls and threading, and the peers' own copies (ffmpeg decoding and
# encoding the ProRes clip, oiiotool reading and writing the DPX and EXR
# frames). A row whose codec is the limit shows it there.
#
# Prints one Markdown table: frames per second of each run, the ratio
# corvaline / ffmpeg, the size of each output, the codecs alone, and where
# corvaline's thread time went (its --stats line, in per cent).
#
#   bench/end_to_end.sh [--frames N] [--only png|prores|dpx|exr] [--footage generated|grainy]
#                       [--cpus all|2] [--pin CPU,CPU] [WORKDIR]
#                       (default 100 frames, both footages, both CPU counts, pinned to 0,1,
#                       build/native/bench-e2e)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=100
only=""
footages="generated grainy"
pin=0,1
counts="all 2"
work=""
usage="usage: $0 [--frames N] [--only png|prores|dpx|exr] [--footage generated|grainy] [--cpus all|2] [--pin CPU,CPU] [WORKDIR]"
while [ $# -gt 0 ]; do
  case $1 in
    --frames) frames=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --footage) footages=$2; shift 2 ;;
    --cpus) counts=$2; shift 2 ;;
    --pin) pin=$2; shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) work=$1; shift ;;
  esac
done
case " png prores dpx exr " in *" ${only:-png} "*) ;; *) echo "$usage" >&2; exit 2 ;; esac
for f in $footages; do case $f in generated|grainy) ;; *) echo "$usage" >&2; exit 2 ;; esac; done
[[ $pin =~ ^[0-9]+,[0-9]+$ ]] || { echo "$usage" >&2; exit 2; }
for c in $counts; do case $c in all|2) ;; *) echo "$usage" >&2; exit 2 ;; esac; done
work=${work:-$root/build/native/bench-e2e}
cli=$root/build/native/tools/corvaline/corvaline
gen=$root/build/native/tools/gen/corvaline_gen
copy=$root/build/native/bench/corvaline_footage_copy
for program in "$cli" "$gen" "$copy"; do
  [ -x "$program" ] || { echo "$program is not built: run scripts/build.sh first" >&2; exit 1; }
done
for tool in ffmpeg oiiotool taskset bc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
last=$((1000 + frames))
mkdir -p "$work"
rm -rf "$work/in" "$work/shot.orv"  # the layout of earlier versions

# make_inputs FOOTAGE: $work/FOOTAGE/fg.NNNN.png (frames 1001..), bg.png and a
# backing sample rectangle in $work/FOOTAGE/sample, then the other formats.
make_inputs() {
  local in=$work/$1
  if [ ! -f "$in/fg.$last.png" ] || [ -f "$in/fg.$((last + 1)).png" ]; then
    rm -rf "$in"
    mkdir -p "$in"
    if [ "$1" = generated ]; then
      "$gen" clip "$in" --frames "$frames" >/dev/null
      echo "$in/plate.png 100,100,200,200" >"$in/sample"
    else
      ffmpeg -nostdin -loglevel error -f lavfi -i "color=c=0x1a3cc4:s=1920x1080:r=24" \
        -f lavfi -i "testsrc2=s=720x540:r=24" \
        -filter_complex "[0][1]overlay=x='300+6*n':y=270,noise=alls=16:allf=t,format=rgb24" \
        -frames:v "$frames" -start_number 1001 "$in/fg.%04d.png"
      ffmpeg -nostdin -loglevel error -f lavfi -i "smptehdbars=s=1920x1080" -frames:v 1 "$in/bg.png"
      echo "$in/fg.1001.png 40,40,200,200" >"$in/sample"
    fi
  fi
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
  rm -f "$in/shot.orv"
  "$cli" record defaults corvaline "$in/shot.orv"
  local picture rect backing red green blue
  read -r picture rect <"$in/sample"
  backing=$("$cli" sample "$picture" "$rect")
  "$cli" record set "$in/shot.orv" --backing "$backing" cleanUp=0.1 >/dev/null
  IFS=, read -r red green blue <<<"$backing"
  printf '[0:v]colorkey=0x%02x%02x%02x:0.3:0.1,despill=type=blue[k];[1:v][k]overlay=format=auto' \
    "$red" "$green" "$blue" >"$in/graph"
}

# seconds CPUS COMMAND...: wall-clock seconds of one run, pinned to the two
# CPUs of --pin when CPUS is 2; the command's standard error is kept in $work/last.err.
seconds() {
  local cpus=$1 start end
  shift
  [ "$cpus" = 2 ] && set -- taskset -c "$pin" "$@"
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/last.err" || { echo "failed: $*" >&2; cat "$work/last.err" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
fps() { printf '%.1f' "$(echo "$frames / $1" | bc -l)"; }
ratio() { printf '%.2f' "$(echo "$2 / $1" | bc -l)"; }
size() { du -cb "$@" 2>/dev/null | tail -1 | awk '{ printf "%.0f MB", $1 / 1e6 }'; }
clean() { rm -rf "$work/out"; mkdir -p "$work/out"; }
# The --stats summary of the last run as shares: "read 25, render 5, ...".
split_of_last() {
  grep -h '^stats:' "$work/last.err" | tail -1 | sed -e 's/.*thread time //' \
    -e 's/read\/decode/decode/; s/conversion in/conv. in/; s/conversion out/conv. out/; s/encode\/write/encode/' \
    -e 's/waiting for room/wait for room/; s/writer waiting/writer waits/' \
    -e 's/ [0-9.]* s (\([0-9]*\)%)/ \1 %/g'
}

# row FOOTAGE LABEL CPUS EXT CORVALINE-ARGS... -- FFMPEG-ARGS... -- PEER-COMMAND...
# The codecs alone: corvaline_footage_copy on the foreground into OUT (the
# CORVALINE-ARGS' first argument and -o OUT), and the peer's own copy when given.
row() {
  local footage=$1 label=$2 cpus=$3 ext=$4
  shift 4
  local ours=() theirs=() peer=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do theirs+=("$1"); shift; done
  [ $# -gt 0 ] && shift && peer=("$@")
  local in=$work/$footage cpu_label=$cpus
  [ "$cpus" = all ] && cpu_label=$(nproc)
  clean
  local t_ours t_theirs split ours_size theirs_size
  t_ours=$(seconds "$cpus" "$cli" composite "${ours[@]}" --controls "$in/shot.orv" --stats -q)
  split=$(split_of_last)
  ours_size=$(size "$work"/out/cli*."$ext")
  clean
  t_theirs=$(seconds "$cpus" ffmpeg -nostdin -y "${theirs[@]}")
  theirs_size=$(size "$work"/out/ff*."$ext")
  # The codecs alone: the foreground (the first argument) decoded, then
  # decoded and written to the output (the argument after -o).
  local fg=${ours[0]} out="" i t_decode t_copy t_peer alone
  for ((i = 0; i < ${#ours[@]}; ++i)); do [ "${ours[i]}" = -o ] && out=${ours[i + 1]}; done
  t_decode=$(seconds "$cpus" "$copy" "$fg" -)
  clean
  t_copy=$(seconds "$cpus" "$copy" "$fg" "$out")
  alone="$(fps "$t_decode") / $(fps "$t_copy")"
  if [ ${#peer[@]} -gt 0 ]; then
    clean
    t_peer=$(seconds "$cpus" "${peer[@]}")
    alone="$alone; ${peer_name:-peer} $(fps "$t_peer")"
  fi
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$footage" "$label" "$cpu_label" \
    "$(fps "$t_ours")" "$(fps "$t_theirs")" "$(ratio "$t_ours" "$t_theirs")" "$ours_size" "$theirs_size" \
    "$alone" "$split"
}

for footage in $footages; do make_inputs "$footage"; done
echo "end to end, $frames frames of 1920 x 1080, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) processors, ffmpeg $(ffmpeg -version | head -1 | cut -d' ' -f3), load average $(cut -d' ' -f1-3 /proc/loadavg) at the start; frames per second"
echo
echo "| footage | file to file | CPUs | corvaline | ffmpeg | ratio | corvaline output | ffmpeg output | codec alone: decode / decode + encode; peer | corvaline --stats, thread time |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---|---|"
for footage in $footages; do
  in=$work/$footage
  graph=$(cat "$in/graph")
  for cpus in $counts; do
    if [ -z "$only" ] || [ "$only" = png ]; then
      peer_name="" row "$footage" "PNG to PNG" "$cpus" png \
        "$in/fg.####.png" "$in/bg.png" -o "$work/out/cli.####.png" -- \
        -start_number 1001 -i "$in/fg.%04d.png" -loop 1 -i "$in/bg.png" -filter_complex "$graph" \
        -frames:v "$frames" -start_number 1001 "$work/out/ff.%04d.png"
    fi
    if [ -z "$only" ] || [ "$only" = prores ]; then
      peer_name=ffmpeg row "$footage" "ProRes 4444 to ProRes 4444" "$cpus" mov \
        "$in/fg.mov" "$in/bg.png" -o "$work/out/cli.mov" -- \
        -i "$in/fg.mov" -loop 1 -i "$in/bg.png" -filter_complex "$graph" -frames:v "$frames" \
        -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le "$work/out/ff.mov" -- \
        ffmpeg -nostdin -loglevel error -y -i "$in/fg.mov" -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le \
        "$work/out/peer.mov"
    fi
    if [ -z "$only" ] || [ "$only" = dpx ]; then
      peer_name=oiiotool row "$footage" "16-bit DPX to DPX" "$cpus" dpx \
        "$in/fg.####.dpx" "$in/bg.dpx" -o "$work/out/cli.####.dpx" -- \
        -start_number 1001 -i "$in/fg.%04d.dpx" -loop 1 -i "$in/bg.dpx" -filter_complex "$graph" \
        -frames:v "$frames" -pix_fmt rgba64be -start_number 1001 "$work/out/ff.%04d.dpx" -- \
        oiiotool --frames "1001-$last" "$in/fg.#.dpx" -o "$work/out/peer.#.dpx"
    fi
    if [ -z "$only" ] || [ "$only" = exr ]; then
      peer_name=oiiotool row "$footage" "half EXR to EXR" "$cpus" exr \
        "$in/fg.####.exr" "$in/bg.exr" -o "$work/out/cli.####.exr" -- \
        -start_number 1001 -i "$in/fg.%04d.exr" -loop 1 -i "$in/bg.exr" -filter_complex "$graph" \
        -frames:v "$frames" -pix_fmt gbrapf32le -c:v exr -format half -compression zip16 \
        -start_number 1001 "$work/out/ff.%04d.exr" -- \
        oiiotool --frames "1001-$last" "$in/fg.#.exr" -o "$work/out/peer.#.exr"
    fi
  done
done
echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
rm -rf "$work/out"
