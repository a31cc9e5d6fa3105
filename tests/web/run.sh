#!/usr/bin/env bash
# Runs one browser test file of corvaline setup: installs playwright-core from
# the committed package-lock.json (npm ci, no browser download) when it is
# missing, then runs the file with node. Chromium is Debian's, on PATH.
# Usage: run.sh [TEST.mjs ARGS...]   (no arguments: install only)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command -v chromium >/dev/null || { echo "chromium is not installed (scripts/install-deps.sh)"; exit 1; }
if [ ! -f "$here/node_modules/playwright-core/package.json" ] ||
   [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  (cd "$here" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
[ $# -eq 0 ] && exit 0  # install only
test=$1
shift
exec node "$here/$test" "$@"
