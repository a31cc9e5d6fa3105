#!/usr/bin/env bash
# Runs one fuzz target: fuzz-run.sh TARGET SEED_CORPUS WORK_FOLDER [libFuzzer flags...]
# New inputs go to WORK_FOLDER/corpus, findings to WORK_FOLDER/findings/ (both
# emptied first: copy a finding away before the next run; the seed corpus is
# only read). Exits non-zero on a finding.
set -euo pipefail
target=$1 seeds=$2 work=$3
shift 3
rm -rf "$work/corpus" "$work/findings"
mkdir -p "$work/corpus" "$work/findings"
exec "$target" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$@" "$work/corpus" "$seeds"
