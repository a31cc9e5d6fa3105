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
# Per target: the command line's output would drown the log; the targets
# that run the image and video libraries check for leaks at the end only
# (after every input, the leak check would scan their caches' heap again and
# take most of the time).
flags=()
case $(basename "$target") in
  fuzz_cli_args) flags=(-close_fd_mask=3 -detect_leaks=0) ;;
  fuzz_image_decode | fuzz_video_decode) flags=(-detect_leaks=0) ;;
esac
exec "$target" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "${flags[@]}" \
  -artifact_prefix="$work/findings/" "$@" "$work/corpus" "$seeds"
