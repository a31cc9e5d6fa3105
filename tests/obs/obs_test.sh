#!/usr/bin/env bash
# The OBS filters in the real libobs and in OBS Studio, under a private Xvfb
# display (Mesa's OpenGL):
#   obs_test.sh filters BUILD SOURCE   fixtures and `corvaline` references, then obs_filter_test
#   obs_test.sh studio BUILD SOURCE    OBS Studio with the module in a private configuration
#   obs_test.sh install BUILD SOURCE   cmake --install into a scratch prefix: OBS's folders
set -euo pipefail
case=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
cli=$build/tools/corvaline/corvaline
gen=$build/tools/gen/corvaline_gen
work=$(mktemp -d "${TMPDIR:-/tmp}/corvaline-obs.XXXXXX")
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb on a display it picks itself.
start_display() {
  exec 5<> <(:)
  Xvfb -displayfd 5 -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  local n=""
  for _ in $(seq 300); do  # up to 30 s: Xvfb tries the displays in turn
    read -r -t 0.1 n <&5 && break
  done
  [ -n "$n" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  export DISPLAY=:$n
}

# The pictures, records and `corvaline` renders the filters must match.
fixtures() {
  local f=$work/fixtures
  mkdir -p "$f"
  "$gen" demo "$f" >/dev/null
  convert -size 720x486 xc:'rgba(0,0,0,0)' PNG32:"$f/black.png"
  # The shot with an alpha ramp, as an external matte.
  convert "$f/fg_bluescreen.png" \( -size 486x720 gradient:white-black -rotate 90 \) -alpha off \
    -compose CopyOpacity -composite PNG32:"$f/fg_alpha.png"
  convert "$f/fg_bluescreen.png" -crop 360x240+180+120 +repage PNG32:"$f/fg_small.png"
  convert "$f/black.png" -crop 360x240+0+0 +repage PNG32:"$f/black_small.png"
  local backing
  backing=$("$cli" sample "$f/fg_bluescreen.png" 8,8,64,64)
  for kind in corvaline veltrane tessamar; do "$cli" record defaults $kind "$f/factory.${kind:0:1}"; done
  mv "$f/factory.c" "$f/factory.orv"; mv "$f/factory.v" "$f/factory.vtr"; mv "$f/factory.t" "$f/factory.tmr"
  cp "$f/factory.orv" "$f/demo.orv"
  "$cli" record set "$f/demo.orv" --backing "$backing" cleanUp=0.1 shadowNoise=0.93
  cp "$f/factory.vtr" "$f/demo.vtr"
  "$cli" record set "$f/demo.vtr" --backing "$backing" masterOffset=12
  cp "$f/factory.tmr" "$f/demo.tmr"
  "$cli" record set "$f/demo.tmr" --backing "$("$cli" sample "$f/clean_plate.png" 300,200,100,80)"
  # The key filter's records: the matte as the shot's opacity in the fourth byte.
  for r in factory demo; do
    cp "$f/$r.orv" "$f/key_$r.orv"
    "$cli" record set "$f/key_$r.orv" matteOutEnable=1 matteOutInvert=1
  done
  cp "$f/key_demo.orv" "$f/key_rich.orv"
  "$cli" record set "$f/key_rich.orv" sizing=0.4 fgSaturation.r=0.7 fgSaturation.b=1.3 fgMatteSource=1 \
    fgMatteInvert=1 bgMatteSource=2
  cp "$f/key_factory.orv" "$f/key_picked.orv"
  "$cli" record set "$f/key_picked.orv" --backing "$backing"
  cp "$f/key_demo.orv" "$f/key_black_fit.orv"
  "$cli" fit black-matte "$f/key_black_fit.orv" --sample-rect 330,200,24,24 "$f/fg_bluescreen.png" >/dev/null
  # Two dark samples, each a first fit: the second alone gives a smaller gloss
  # than after the first (whose darker reference a fit keeps).
  for r in a:270,270,8,8 b:390,270,8,8; do
    cp "$f/key_demo.orv" "$f/key_black_fit_${r%%:*}.orv"
    "$cli" fit black-matte "$f/key_black_fit_${r%%:*}.orv" --sample-rect "${r#*:}" "$f/fg_bluescreen.png" >/dev/null
  done
  # FG to BG on the level panel, then BG to FG on the gamma panel, one session.
  cp "$f/demo.orv" "$f/key_matched.orv"
  "$cli" fit match "$f/key_matched.orv" --press fg:level --fg-sample-rect 330,200,24,24 "$f/fg_bluescreen.png" \
    --bg-sample-rect 330,200,24,24 "$f/bg_scene.png" --press bg:gamma --fg-sample-rect 330,200,24,24 \
    "$f/fg_bluescreen.png" --bg-sample-rect 330,200,24,24 "$f/bg_scene.png" >/dev/null
  cp "$f/demo.vtr" "$f/screen_values_fit.vtr"
  "$cli" fit screen-values "$f/screen_values_fit.vtr" --sample-rect 8,8,64,64 "$f/fg_bluescreen.png" >/dev/null
  local q=(-q -y)
  "$cli" composite "$f/fg_bluescreen.png" "$f/black.png" --controls "$f/key_factory.orv" -o "$f/key_factory.png" "${q[@]}"
  "$cli" composite "$f/fg_bluescreen.png" "$f/black.png" --controls "$f/key_demo.orv" -o "$f/key_demo.png" "${q[@]}"
  "$cli" composite "$f/fg_alpha.png" "$f/black.png" --controls "$f/key_rich.orv" -o "$f/key_rich.png" "${q[@]}"
  "$cli" composite "$f/fg_bluescreen.png" "$f/bg_scene.png" --controls "$f/demo.orv" -o "$f/key_over_bg.png" "${q[@]}"
  "$cli" composite "$f/fg_small.png" "$f/black_small.png" --controls "$f/key_demo.orv" -o "$f/key_small.png" "${q[@]}"
  "$cli" degrain "$f/fg_bluescreen.png" --controls "$f/factory.vtr" -o "$f/grain_factory.png" "${q[@]}"
  "$cli" degrain "$f/fg_bluescreen.png" --controls "$f/demo.vtr" -o "$f/grain_demo.png" "${q[@]}"
  "$cli" correct "$f/fg_uneven.png" "$f/clean_plate.png" --controls "$f/factory.tmr" -o "$f/screen_factory.png" "${q[@]}"
  "$cli" correct "$f/fg_uneven.png" "$f/clean_plate.png" --controls "$f/demo.tmr" -o "$f/screen_demo.png" "${q[@]}"
  # The clean plate in other still formats (8-bit, lossless but for the JPEG;
  # ffmpeg writes the Targa, whose rows ImageMagick stores against the
  # origin its header names), and `corvaline correct` against each.
  convert "$f/clean_plate.png" -alpha off "$f/clean_plate.tif"
  convert "$f/clean_plate.png" -alpha off "$f/clean_plate.bmp"
  ffmpeg -nostdin -loglevel error -y -i "$f/clean_plate.png" -pix_fmt bgr24 "$f/clean_plate.tga"
  convert "$f/clean_plate.png" "$f/clean_plate.gif"
  convert "$f/clean_plate.png" -define webp:lossless=true "$f/clean_plate.webp"
  convert "$f/clean_plate.png" -alpha off -depth 16 -evaluate multiply 0.998 "$f/clean_plate_16.tif"
  convert "$f/clean_plate.png" -quality 90 "$f/clean_plate.jpg"
  for p in tif bmp tga gif webp; do
    "$cli" correct "$f/fg_uneven.png" "$f/clean_plate.$p" --controls "$f/demo.tmr" -o "$f/screen_plate_$p.png" "${q[@]}"
  done
  # The key on the degrained shot, at full size and smaller.
  "$cli" degrain "$f/fg_small.png" --controls "$f/demo.vtr" -o "$f/grain_small.png" "${q[@]}"
  "$cli" composite "$f/grain_demo.png" "$f/black.png" --controls "$f/key_demo.orv" -o "$f/chain_key.png" "${q[@]}"
  "$cli" composite "$f/grain_small.png" "$f/black_small.png" --controls "$f/key_demo.orv" -o "$f/chain_key_small.png" "${q[@]}"
  # Two filters in a chain: the degrained shot corrected.
  "$cli" degrain "$f/fg_uneven.png" --controls "$f/demo.vtr" -o "$f/uneven_degrained.png" "${q[@]}"
  "$cli" correct "$f/uneven_degrained.png" "$f/clean_plate.png" --controls "$f/demo.tmr" -o "$f/chain.png" "${q[@]}"
  # A moving shot as a video file (FFV1, lossless BGRA) for OBS's media source.
  "$gen" clip "$f/clip" --width 720 --height 486 --frames 8 >/dev/null
  ffmpeg -nostdin -loglevel error -y -framerate 30 -start_number 1001 -i "$f/clip/fg.%04d.png" -c:v ffv1 \
    -pix_fmt bgra "$f/clip/fg.mkv"
  "$cli" record defaults veltrane "$f/clip/clip.vtr"
  "$cli" record set "$f/clip/clip.vtr" --backing "$("$cli" sample "$f/clip/plate.png" 100,100,200,200)" masterOffset=12
  "$cli" degrain "$f/clip/fg.mkv" --controls "$f/clip/clip.vtr" -o "$f/clip/degrained.%04d.png" "${q[@]}"
  echo "$f"
}

case $case in
  filters)
    fixtures >/dev/null
    start_display
    CORVALINE_OBS_FIXTURES=$work/fixtures CORVALINE_OBS_SCRATCH=$work \
      timeout -k 10 600 "$build/tests/obs/obs_filter_test"
    ;;
  studio)
    start_display
    # OBS Studio with HOME in the scratch folder: the module in the per-user
    # plug-in folder, a first-run configuration that skips the wizard.
    export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
    plugins=$XDG_CONFIG_HOME/obs-studio/plugins
    mkdir -p "$plugins"
    cp -r "$build/obs-plugins/corvaline-obs" "$plugins/"
    CORVALINE_GEN=$gen "$source_dir/tests/obs/studio_session.sh" "$work" "${CORVALINE_OBS_SCREENSHOT:-}"
    ;;
  install)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    for f in lib/obs-plugins/corvaline-obs.so share/obs/obs-plugins/corvaline-obs/locale/en-US.ini; do
      [ -f "$work/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
    done
    # The module links neither OpenImageIO nor FFmpeg's libraries.
    needed=$(readelf -d "$work/prefix/lib/obs-plugins/corvaline-obs.so" | grep NEEDED)
    echo "$needed"
    if grep -Ei 'OpenImageIO|libav|libsw' <<<"$needed"; then echo "the module links a footage library"; exit 1; fi
    ;;
  *)
    echo "unknown case $case"
    exit 2
    ;;
esac
