#!/usr/bin/env bash
# Slider change to picture in `corvaline setup` through the real browser
# (Debian's chromium, playwright-core from tests/web), on a 1920 x 1080 clip:
# on all processors, then with the server and the browser pinned to two
# (taskset -c 0,1, or --cpus LIST). Then the soak's resident memory.
#   bench/web_latency.sh [--steps N] [--moves N] [--frames N] [--cpus LIST] [--depth BITS] [WORKDIR]
#   (default 60, 1000, 200, 0,1, auto; --depth 16 keys the 8-bit clip at 16 bits)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
steps=60 moves=1000 frames=200 cpus=0,1 depth=auto work=""
while [ $# -gt 0 ]; do
  case $1 in
    --steps) steps=$2; shift 2 ;;
    --moves) moves=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --depth) depth=$2; shift 2 ;;
    -*) echo "usage: $0 [--steps N] [--moves N] [--frames N] [--cpus LIST] [--depth BITS] [WORKDIR]" >&2; exit 2 ;;
    *) work=$1; shift ;;
  esac
done
work=${work:-$root/build/native/bench-web}
cli=$root/build/native/tools/corvaline/corvaline
gen=$root/build/native/tools/gen/corvaline_gen
[ -x "$cli" ] || "$root/scripts/build.sh"
mkdir -p "$work"
# playwright-core from the committed lock file, as the tests install it.
"$root/tests/web/run.sh"
run() { node "$root/bench/web/latency.mjs" "$cli" "$gen" "$work" "$steps" "$@" "$depth"; }
echo "== all processors"
run "$moves" "$frames"
echo "== two processors (taskset -c $cpus)"
taskset -c "$cpus" node "$root/bench/web/latency.mjs" "$cli" "$gen" "$work" "$steps" 0 0 "$depth"
