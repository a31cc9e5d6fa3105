# Sourced by the build scripts: `step COMMAND...` runs a build step quietly
# and, when it fails, shows its log and ends the script.
step_log=$(mktemp)
trap 'rm -f "$step_log"' EXIT

step() {
  if ! "$@" >"$step_log" 2>&1; then
    cat "$step_log" >&2
    echo "build failed: $*" >&2
    exit 1
  fi
}
