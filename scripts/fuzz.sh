#!/usr/bin/env bash
# Runs every fuzz target at once for SECONDS (default 60), then prints the
# inputs each one ran and whether it found anything.
#   scripts/fuzz.sh [SECONDS]
# The targets come from build/asan (built here with clang, ASan and UBSan).
# Each starts from its seed corpus tests/fuzz/corpus/<target>/ (only read)
# and keeps what it adds in build/fuzz/<target>/corpus; a finding is saved in
# build/fuzz/<target>/findings/ and makes the script exit 1. To replay one:
#   build/asan/tests/fuzz/fuzz_<target> build/fuzz/<target>/findings/crash-...
# The targets share the machine's cores: with more cores than targets, each
# target gets several fuzzing processes (libFuzzer's -fork).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
"$root/scripts/build-checked.sh" asan || exit 1
bin="$root/build/asan/tests/fuzz"
work="$root/build/fuzz"
mapfile -t targets < <(cd "$root/tests/fuzz/corpus" && ls -d */ | tr -d /)
cores=$(nproc)
per_target=$(( cores / ${#targets[@]} ))
[ "$per_target" -ge 1 ] || per_target=1

declare -A pid
for t in "${targets[@]}"; do
  extra=()
  [ "$per_target" -gt 1 ] && extra+=(-fork="$per_target" -ignore_crashes=0)
  mkdir -p "$work/$t"
  "$root/scripts/fuzz-run.sh" "$bin/fuzz_$t" "$root/tests/fuzz/corpus/$t" "$work/$t" \
    -max_total_time="$seconds" "${extra[@]}" >"$work/$t/log" 2>&1 &
  pid[$t]=$!
done

failed=0
printf '%-20s %12s %8s  %s\n' target executions exec/s result
for t in "${targets[@]}"; do
  wait "${pid[$t]}"
  status=$?
  runs=$(grep -E '^stat::number_of_executed_units|#[0-9]+\s+DONE' "$work/$t/log" | tail -1 |
         sed -E 's/.*number_of_executed_units: *([0-9]+).*/\1/; s/^#([0-9]+).*/\1/')
  speed=$(( ${runs:-0} / (seconds > 0 ? seconds : 1) ))
  findings=$(find "$work/$t/findings" -type f | wc -l)
  result=ok
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    result="FINDING (status $status, $findings file(s) in $work/$t/findings, log $work/$t/log)"
    failed=1
  fi
  printf '%-20s %12s %8s  %s\n' "$t" "${runs:-?}" "$speed" "$result"
done
exit "$failed"
