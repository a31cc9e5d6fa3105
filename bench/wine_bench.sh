#!/usr/bin/env bash
# The 32-bit Corvaline plug-in under Wine on one thread: the factory composite
# of a 1920 x 1080 keyed frame through the test host with one zone, its scalar
# rows against its SSE2 rows, best of N renders each.
#
#   bench/wine_bench.sh [--repeat N]      (default 10)
#
# Needs the Wine prefix the tests build (build/native/wine/prefix).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeat=10
[ "${1:-}" = "--repeat" ] && repeat=$2
prefix="$root/build/native/wine/prefix"
host="$root/build/win32/host/corvaline_host.exe"
plugin="$root/build/win32/hosts/windows/corvaline/Corvaline.vfx"
cli="$root/build/native/tools/corvaline/corvaline"
for f in "$host" "$plugin" "$cli"; do [ -e "$f" ] || { echo "$f missing: run scripts/build.sh" >&2; exit 1; }; done
[ -d "$prefix" ] || "$root/scripts/wine-prefix.sh" "$prefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cli" record defaults corvaline "$work/factory.orv" >/dev/null

milliseconds() {
  CORVALINE_KERNEL=$1 WINEPREFIX="$prefix" WINEDEBUG=-all wine "$host" "$plugin" --processors 1 render \
    --fg keyed:1920x1080 --bg random:1920x1080:3 --record "$work/factory.orv" --repeat "$repeat" 2>/dev/null |
    sed -nE 's/^render-ms: ([0-9.]+).*/\1/p'
}
scalar=$(milliseconds scalar)
sse2=$(milliseconds sse2)
awk -v s="$scalar" -v v="$sse2" 'BEGIN {
  mp = 1920 * 1080 / 1e6
  printf "Corvaline.vfx (i686) under Wine, factory composite, 1 zone: scalar %.1f MP/s, sse2 %.1f MP/s, %.2fx\n",
         mp / (s / 1000), mp / (v / 1000), s / v }'
