#!/usr/bin/env bash
# A 32-bit plug-in under Wine on one thread: a 1920 x 1080 frame through the
# test host with one zone, its scalar rows against its SSE2 rows, best of N
# renders each. Corvaline: the factory composite of a keyed frame over a
# random background; Tessamar: the factory correction of the keyed frame
# against a plain plate a little darker than its backing.
#
#   bench/wine_bench.sh [--repeat N] [--plugin corvaline|tessamar]    (default 10, corvaline)
#
# Needs the Wine prefix the tests build (build/native/wine/prefix).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeat=10
name=corvaline
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat=$2; shift 2 ;;
    --plugin) name=$2; shift 2 ;;
    *) echo "usage: $0 [--repeat N] [--plugin corvaline|tessamar]" >&2; exit 2 ;;
  esac
done
case "$name" in
  corvaline) Name=Corvaline ext=orv second=random:1920x1080:3 what="factory composite" ;;
  tessamar) Name=Tessamar ext=tmr second=solid:1920x1080:36,72,180 what="factory correction" ;;
  *) echo "$0: --plugin corvaline or tessamar" >&2; exit 2 ;;
esac
prefix="$root/build/native/wine/prefix"
host="$root/build/win32/host/corvaline_host.exe"
plugin="$root/build/win32/hosts/windows/$name/$Name.vfx"
cli="$root/build/native/tools/corvaline/corvaline"
for f in "$host" "$plugin" "$cli"; do [ -e "$f" ] || { echo "$f missing: run scripts/build.sh" >&2; exit 1; }; done
[ -d "$prefix" ] || "$root/scripts/wine-prefix.sh" "$prefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cli" record defaults "$name" "$work/factory.$ext" >/dev/null

milliseconds() {
  CORVALINE_KERNEL=$1 WINEPREFIX="$prefix" WINEDEBUG=-all wine "$host" "$plugin" --processors 1 render \
    --fg keyed:1920x1080 --bg "$second" --record "$work/factory.$ext" --repeat "$repeat" 2>/dev/null |
    sed -nE 's/^render-ms: ([0-9.]+).*/\1/p'
}
scalar=$(milliseconds scalar)
sse2=$(milliseconds sse2)
awk -v s="$scalar" -v v="$sse2" -v p="$Name" -v w="$what" 'BEGIN {
  mp = 1920 * 1080 / 1e6
  printf "%s.vfx (i686) under Wine, %s, 1 zone: scalar %.1f MP/s, sse2 %.1f MP/s, %.2fx\n",
         p, w, mp / (s / 1000), mp / (v / 1000), s / v }'
