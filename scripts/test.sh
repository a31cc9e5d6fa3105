#!/usr/bin/env bash
# Builds everything and runs every test: native unit tests, the plug-ins under
# Wine through the test host, and the cross-checks between them (build/native);
# then the unit and command-line tests again in the checked builds, build/asan
# (ASan and UBSan, with each fuzz target run for a fixed number of inputs) and
# build/tsan (ThreadSanitizer), where any finding fails its test. Ends with a
# line "N passed, N failed" over all three builds.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" || { echo "0 passed, 1 failed"; exit 1; }
"$root/scripts/build-checked.sh" asan tsan || { echo "0 passed, 1 failed"; exit 1; }
passed=0
failed=0
status=0
for build in native asan tsan; do
  echo "== tests of build/$build"
  log=$(mktemp)
  (cd "$root/build/$build" && ctest -j"$(nproc)" --output-on-failure --timeout 600) 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  rm -f "$log"
  if [ -n "$summary" ]; then
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
    passed=$((passed + t - f))
    failed=$((failed + f))
  else
    failed=$((failed + 1))
    status=1
  fi
done
echo "$passed passed, $failed failed"
exit "$status"
