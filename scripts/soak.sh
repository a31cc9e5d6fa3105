#!/usr/bin/env bash
# The full soak of the three plug-ins under Wine: per plug-in, 2000 setup
# commands, 10000 renders and 1000 interrupted renders in one test-host
# process, once with the handle ledger and once measuring memory without it
# (tests/windows/soak_test.cpp; scripts/test.sh runs the same tests with small
# counts). The six runs go in parallel; each prints its test's result.
#   scripts/soak.sh [SETUPS,RENDERS,ABORTS]     (default 2000,10000,1000)
# Logs: build/native/test-output/soak-logs/.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CORVALINE_SOAK=${1:-2000,10000,1000}
"$root/scripts/build.sh" || exit 1
"$root/scripts/wine-prefix.sh" "$root/build/native/wine/prefix" || exit 1
tests="$root/build/native/tests/windows/wine_tests"
logs="$root/build/native/test-output/soak-logs"
mkdir -p "$logs"
declare -A pid
plugins=(Corvaline Veltrane Tessamar)  # the test's parameters 0, 1, 2
for index in 0 1 2; do
  for check in HandlesAndWindowsStayFlatAndInterruptedFramesStayDefined PrivateMemoryStaysFlat; do
    name="$check/${plugins[$index]}"
    "$tests" --gtest_filter="Plugins/Soak.$check/$index" >"$logs/${plugins[$index]}-$check.log" 2>&1 &
    pid[$name]=$!
  done
done
failed=0
for name in "${!pid[@]}"; do
  log="$logs/${name#*/}-${name%/*}.log"
  if wait "${pid[$name]}" && grep -q '^\[  PASSED  \] 1 test' "$log"; then
    echo "passed: $name"
  else
    echo "FAILED: $name (log $log)"
    failed=1
  fi
done
echo "soak $CORVALINE_SOAK: $([ $failed = 0 ] && echo passed || echo failed)"
exit "$failed"
