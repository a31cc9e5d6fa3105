#!/usr/bin/env bash
# Start-up of one-frame renders, the per-task cost of a render farm that gives
# each task one frame: for each footage format, `corvaline composite` of one
# frame (a foreground sequence over a background sequence, into the same
# format: a still background would be decoded once per run and count as
# start-up)
# and of K frames, both on one CPU (taskset) with --jobs 1 and --threads 1, so
# that wall time is the work done and nothing overlaps:
#
#   frame   = (T(K frames) - T(1 frame)) / (K - 1)     one frame's own work
#   startup = T(1 frame) - frame                      everything else: loading
#             the program and the codec libraries, opening the background,
#             thread pools, writing nothing but the frame, exit
#
# T is the median wall time of hyperfine's runs. Also the start of commands
# that touch no footage (--help, record defaults, fit on a given sample), and
# of `corvaline setup` until it prints its address (the median of a loop), on
# PNG and on EXR footage.
#
# Prints one Markdown table in milliseconds, with the load average.
#
# The 16-bit rows (tif16, exr, dpx, the 10-bit ProRes clip) run the 16-bit
# pipeline, whose own start-up png16 shows without any codec module; and
# the load of each codec module alone (dlopen, timed in one process).
#
#   bench/startup.sh [--cpu N] [--frames K] [--runs R] [--size WxH] [--build DIR] [WORKDIR]
#                    (default CPU 0, 9 frames, 15 runs, 640x360, build/native, DIR/bench-startup)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpu=0
frames=9
runs=15
size=640x360
work=""
build=$root/build/native
usage="usage: $0 [--cpu N] [--frames K] [--runs R] [--size WxH] [--build DIR] [WORKDIR]"
while [ $# -gt 0 ]; do
  case $1 in
    --cpu) cpu=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) work=$1; shift ;;
  esac
done
[ "$frames" -ge 2 ] || { echo "$usage (K at least 2)" >&2; exit 2; }
work=${work:-$build/bench-startup}
cli=$build/tools/corvaline/corvaline
[ -x "$cli" ] || { echo "$cli is not built: run scripts/build.sh first" >&2; exit 1; }
for tool in hyperfine oiiotool ffmpeg taskset; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
mkdir -p "$work"
cd "$work"
pin=(taskset -c "$cpu")

# Inputs: a blue-backed foreground sequence and a still background per format.
formats=(png png16 tif tif16 exr dpx jpg mov)
width=${size%x*}
height=${size#*x}
if [ ! -f "inputs-$size-$frames-v2" ]; then
  rm -rf in && mkdir in
  for i in $(seq 1 "$frames"); do
    oiiotool --pattern fill:top=0.1,0.2,0.8,1:bottom=0.2,0.3,0.9,1 "$size" 4 \
      --pattern checker:width=$((16 + i)):color1=0.9,0.5,0.3,1:color2=0.2,0.8,0.4,1 "$((width / 2))x$((height / 2))" 4 \
      --origin +$((width / 4))+$((height / 4)) --over -d uint8 -o "in/fg.$i.png"
  done
  oiiotool --pattern fill:left=0.6,0.3,0.1,1:right=0.1,0.6,0.3,1 "$size" 4 -d uint8 -o in/bg.1.png
  for i in $(seq 2 "$frames"); do cp in/bg.1.png "in/bg.$i.png"; done
  for f in in/fg.*.png in/bg.*.png; do
    base=${f%.png}
    oiiotool "$f" -d uint8 -o "$base.tif"
    oiiotool "$f" -d uint16 -o "$base.tif16.tif"
    oiiotool "$f" -d half --compression piz -o "$base.exr"
    oiiotool "$f" -d uint16 -o "$base.dpx"
    oiiotool "$f" -d uint8 -o "$base.jpg"
  done
  ffmpeg -v error -y -framerate 25 -start_number 1 -i in/fg.%d.png -c:v prores_ks -profile:v 4444 \
    -pix_fmt yuva444p10le in/fg.mov
  ffmpeg -v error -y -framerate 25 -start_number 1 -i in/bg.%d.png -c:v prores_ks -profile:v 4444 \
    -pix_fmt yuva444p10le in/bg.mov
  touch "inputs-$size-$frames-v2"
fi

# The inputs and outputs of a format's runs.
fg() { case $1 in png16) echo "in/fg.#.png" ;; tif16) echo "in/fg.#.tif16.tif" ;; mov) echo in/fg.mov ;; *) echo "in/fg.#.$1" ;; esac; }
bg() { case $1 in png16) echo "in/bg.#.png" ;; mov) echo in/bg.mov ;; tif16) echo "in/bg.#.tif16.tif" ;; *) echo "in/bg.#.$1" ;; esac; }
out() { case $1 in png16) echo "out/o.#.png" ;; tif16) echo "out/o.#.tif" ;; mov) echo out/o.mov ;; *) echo "out/o.#.$1" ;; esac; }
first() { [ "$1" = mov ] && echo 0 || echo 1; }

# median_ms COMMAND...: the median wall time of hyperfine's runs, in ms.
median_ms() {
  hyperfine -N --style none --warmup 2 --runs "$runs" --export-csv times.csv "$*" >/dev/null 2>&1 ||
    { echo "failed: $*" >&2; "$@" >&2; exit 1; }
  awk -F, 'NR == 2 { printf "%.1f", $4 * 1000 }' times.csv
}

render() {  # FORMAT FRAMES
  local f=$1 n=$2 a
  a=$(first "$f")
  local depth=()
  case $f in png16|tif16|exr|dpx) depth=(--depth 16) ;; esac
  echo "${pin[*]} $cli composite $(fg "$f") $(bg "$f") -o $(out "$f") --frames $a-$((a + n - 1)) --jobs 1 --threads 1 -q -y ${depth[*]}"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| run (${size}, CPU $cpu) | 1 frame ms | $frames frames ms | a frame's work ms | start-up ms |"
echo "|---|---|---|---|---|"
rm -rf out && mkdir out
for f in "${formats[@]}"; do
  # shellcheck disable=SC2046
  one=$(median_ms $(render "$f" 1))
  # shellcheck disable=SC2046
  many=$(median_ms $(render "$f" "$frames"))
  awk -v f="$f" -v one="$one" -v many="$many" -v k="$frames" 'BEGIN {
    frame = (many - one) / (k - 1)
    printf "| %s -> %s | %.1f | %.1f | %.1f | **%.1f** |\n", f, f, one, many, frame, one - frame }'
done
"$cli" record defaults veltrane grain.vtr -y >/dev/null
for run in "--help" "record defaults corvaline d.orv -y" "fit screen-values grain.vtr --sample 40,60,200"; do
  # shellcheck disable=SC2086
  ms=$(median_ms "${pin[@]}" "$cli" $run)
  echo "| \`corvaline $run\` | $ms | | | **$ms** |"
done

# setup_ms FG BG: median time from the start of `corvaline setup` to its address line.
setup_ms() {
  local times=() i start line stop
  for i in $(seq 1 "$runs"); do
    start=$(date +%s%N)
    coproc SETUP { exec "${pin[@]}" "$cli" setup "$1" "$2" --controls setup.orv 2>/dev/null; }
    line=""
    read -r line <&"${SETUP[0]}" || true  # no line: said below
    stop=$(date +%s%N)
    kill "$SETUP_PID" 2>/dev/null || true
    wait "$SETUP_PID" 2>/dev/null || true
    [ -n "$line" ] || { echo "corvaline setup on $1 printed no address" >&2; exit 1; }
    times+=($(((stop - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'
}
for f in png exr; do
  ms=$(setup_ms "in/fg.#.$f" "in/bg.1.$f")
  echo "| \`corvaline setup\` on $f until its address | $ms | | | **$ms** |"
done

# The codec modules' load alone: dlopen in a process that has loaded nothing else of ours.
if command -v python3 >/dev/null; then
  echo
  echo "| codec module loaded alone (dlopen, median of $runs) | ms |"
  echo "|---|---|"
  for module in "$build"/tools/footage/corvaline-*.so; do
    ms=$(for i in $(seq 1 "$runs"); do
      "${pin[@]}" python3 -c 'import ctypes, os, sys, time
t = time.perf_counter(); ctypes.CDLL(sys.argv[1], mode=os.RTLD_NOW | os.RTLD_LOCAL)
print((time.perf_counter() - t) * 1000)' "$module"
    done | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] }')
    echo "| $(basename "$module") | $ms |"
  done
fi
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
