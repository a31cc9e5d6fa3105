#!/usr/bin/env bash
# Builds the checked native builds with clang: build/asan (AddressSanitizer
# and UndefinedBehaviorSanitizer, with the libFuzzer targets) and build/tsan
# (ThreadSanitizer). Both hold the core, the command line and its unit and
# command-line tests; the tests under Wine stay in build/native.
#   build-checked.sh [asan] [tsan]      (default: both)
# Quiet unless a step fails, in which case its log is shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
. "$root/scripts/quiet-step.sh"

common=(-DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALINE_WINE_TESTS=OFF)
for kind in "${@:-asan tsan}"; do
  for k in $kind; do
    case $k in
      asan) options=(-DCORVALINE_SANITIZE=ON -DCORVALINE_FUZZ=ON) ;;
      tsan) options=(-DCORVALINE_TSAN=ON) ;;
      *) echo "build-checked.sh: unknown build '$k' (asan, tsan)" >&2; exit 2 ;;
    esac
    step cmake -S "$root" -B "$root/build/$k" "${common[@]}" "${options[@]}"
    step cmake --build "$root/build/$k" -j"$jobs"
  done
done
