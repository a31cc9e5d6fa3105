#!/usr/bin/env bash
# OBS Studio on $DISPLAY with HOME in the scratch folder WORK (the module is
# already in $XDG_CONFIG_HOME/obs-studio/plugins): a first-run configuration
# without the wizard and with the websocket server on a free port, the three
# filters attached through it (studio_client.py), the module's load line in
# OBS's log, and a screenshot of the Filters dialog when SCREENSHOT is given.
set -euo pipefail
work=$1
screenshot=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
build_fixture=$work/shot.png
config=$XDG_CONFIG_HOME/obs-studio
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$config"
cat >"$config/global.ini" <<INI
[General]
FirstRun=true
LastVersion=486539266
EnableAutoUpdates=false
[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=$port
AlertsEnabled=false
AuthRequired=false
INI
# The demo's blue-screen shot as the source.
"$CORVALINE_GEN" demo "$work/demo" >/dev/null
cp "$work/demo/fg_bluescreen.png" "$build_fixture"

obs_pid=""
finish() {
  if [ -n "$obs_pid" ]; then kill "$obs_pid" 2>/dev/null; wait "$obs_pid" 2>/dev/null || true; fi
}
trap finish EXIT
# In a session of its own: OBS signals its whole process group when it is told to end.
LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb setsid obs --multi --disable-missing-files-check >"$work/obs.out" 2>&1 &
obs_pid=$!
if ! timeout -k 5 120 /usr/bin/python3 "$here/studio_client.py" "$port" "$build_fixture"; then
  echo "== OBS Studio's output"; tail -40 "$work/obs.out"; exit 1
fi
log=$(ls -t "$config"/logs/*.txt | head -1)
grep -q "\[corvaline-obs\] loaded" "$log" || { echo "the module's load line is not in $log"; exit 1; }
grep -E 'corvaline-obs' "$log" | head -5
if [ -n "$screenshot" ]; then
  sleep 3
  # The Filters dialog on top; pick the key filter so its properties show.
  window=$(xdotool search --sync --onlyvisible --name "Filters for" | head -1)
  xdotool windowsize "$window" 1500 1150 windowmove "$window" 0 0
  sleep 2
  import -window root "$screenshot"
  echo "wrote $screenshot"
  # The same dialog scrolled to the sliders and check boxes.
  xdotool mousemove 900 900
  for _ in $(seq 12); do xdotool click 5; done
  sleep 1
  import -window root "${screenshot%.png}_sliders.png"
  echo "wrote ${screenshot%.png}_sliders.png"
fi
