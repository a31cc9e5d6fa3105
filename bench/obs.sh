#!/usr/bin/env bash
# The three OBS filters on one 1920 x 1080 source in libobs at 60 fps, on 2
# cores (taskset; Mesa's software renderer shares them, with LP_NUM_THREADS
# threads of its own), under a private Xvfb:
#   bench/obs.sh [--seconds S] [--cores LIST] [--lp-threads N] [--renderer-cores LIST]
# (default 10 s on cores 0,1, 2 renderer threads). --renderer-cores moves the
# renderer's threads to other processors, as a graphics card would take its
# work off the 2 cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native
seconds=10
cores=0,1
lp_threads=2
renderer_cores=""
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --lp-threads) lp_threads=$2; shift 2 ;;
    --renderer-cores) renderer_cores=$2; shift 2 ;;
    *) echo "usage: $0 [--seconds S] [--cores LIST] [--lp-threads N] [--renderer-cores LIST]"; exit 2 ;;
  esac
done
cli=$build/tools/corvaline/corvaline
work=$(mktemp -d "${TMPDIR:-/tmp}/corvaline-obs-bench.XXXXXX")
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$build/tools/gen/corvaline_gen" clip "$work/clip" --frames 1 >/dev/null
cp "$work/clip"/fg.*.png "$work/fg.png"
cp "$work/clip/plate.png" "$work/plate.png"
backing=$("$cli" sample "$work/plate.png" 100,100,200,200)
"$cli" record defaults corvaline "$work/clip.orv"
"$cli" record set "$work/clip.orv" --backing "$backing" cleanUp=0.1 shadowNoise=0.93 matteOutEnable=1 matteOutInvert=1 >/dev/null
"$cli" record defaults veltrane "$work/clip.vtr"
"$cli" record set "$work/clip.vtr" --backing "$backing" masterOffset=12 >/dev/null
"$cli" record defaults tessamar "$work/clip.tmr"
"$cli" record set "$work/clip.tmr" --backing "$backing" >/dev/null
mkdir -p "$work/config"
exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
n=""
for _ in $(seq 300); do read -r -t 0.1 n <&5 && break; done
[ -n "$n" ] || { echo "Xvfb did not start"; exit 1; }
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), cores $cores of $(nproc), LP_NUM_THREADS=$lp_threads; load $(cut -d' ' -f1-3 /proc/loadavg)"
for filters in 0 3; do
  DISPLAY=:$n LP_NUM_THREADS=$lp_threads CORVALINE_BENCH_RENDERER_CORES=$renderer_cores taskset -c "$cores" "$build/bench/obs/obs_bench" "$work" "$seconds" $filters \
    2>"$work/obs.log" || { tail -20 "$work/obs.log"; exit 1; }
done
