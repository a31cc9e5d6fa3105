#!/usr/bin/env bash
# Builds everything: the native core, tools and tests (build/native) and the
# 32-bit Windows plug-ins and test host (build/win32). Quiet unless a step
# fails, in which case its log is shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)
build_type=${CORVALINE_BUILD_TYPE:-Release}
. "$root/scripts/quiet-step.sh"

step cmake -S "$root" -B "$root/build/native" -DCMAKE_BUILD_TYPE="$build_type"
step cmake --build "$root/build/native" -j"$jobs"
step cmake -S "$root" -B "$root/build/win32" -DCMAKE_BUILD_TYPE="$build_type" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCORVALINE_RESGEN="$root/build/native/tools/resgen/corvaline_resgen"
step cmake --build "$root/build/win32" -j"$jobs"
