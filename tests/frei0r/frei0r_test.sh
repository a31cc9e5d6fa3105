#!/usr/bin/env bash
# The frei0r plug-ins in their hosts: melt (MLT, the renderer of Kdenlive and
# Shotcut), ffmpeg's frei0r filter, the Kdenlive and Shotcut descriptions.
#
#   frei0r_test.sh CASE BUILD_DIR SOURCE_DIR
#
# Every host run is compared with the `corvaline` renderer's picture of the
# same inputs and record, pixel for pixel in all four channels. melt exits 0
# even when a service fails to load or a file is missing, so each run's log
# is checked as well as its pictures. Every external program runs under a
# timeout.
#
# The control files in fixtures/ were saved by the Windows plug-ins' own
# dialogs under Wine (the test host's "setup" action: a few slider steps and
# a check box, then "Save Control File" through Wine's Save dialog).
set -euo pipefail
case_name=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# FREI0R_PATH replaces MLT's and ffmpeg's search list: keep the system's.
export FREI0R_PATH=$build/frei0r-1:/usr/lib/frei0r-1
export QT_QPA_PLATFORM=offscreen
corvaline=$build/tools/corvaline/corvaline
descriptions=$build/editor-descriptions
fixtures=$source/tests/frei0r/fixtures
limit=120

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
run() {
  local status=0
  timeout "$limit" "$@" || status=$?
  [ "$status" -ne 124 ] || echo "FAIL: timed out after ${limit} s: $*" >&2
  return "$status"
}

# Identical pixels, all channels.
same() {
  run idiff -q -fail 0 -warn 0 "$1" "$2" >/dev/null 2>&1 || {
    run idiff "$1" "$2" >&2 || true
    fail "$1 and $2 differ${3:+ ($3)}"
  }
}
differ() {
  if run idiff -q -fail 0 -warn 0 "$1" "$2" >/dev/null 2>&1; then fail "$1 and $2 are the same${3:+ ($3)}"; fi
}

# A melt log in which no service failed to load.
clean_log() {
  if grep -Ei 'failed to load|segmentation|aborted' "$1" >&2; then fail "melt log $1"; fi
}

profile() {  # WIDTH HEIGHT -> profile file
  cat >"$work/profile_$1x$2" <<PROFILE
description=test $1x$2
frame_rate_num=25
frame_rate_den=1
width=$1
height=$2
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$1
display_aspect_den=$2
colorspace=709
PROFILE
  echo "$work/profile_$1x$2"
}

# Test pictures of an odd size: a blue-screen shot and a background with
# gradients in their alpha bytes (external mattes), a green-screen shot, an
# uneven backing and its clean plate, and a zero frame (the key filter's
# background).
pictures() {
  local w=${1:-67} h=${2:-41}
  run "$build/tools/gen/corvaline_gen" demo . --width "$w" --height "$h" >/dev/null
  run convert fg_bluescreen.png \( -size "${w}x$h" gradient: \) -alpha off -compose CopyOpacity -composite PNG32:fg.png
  run convert bg_scene.png \( -size "${h}x$w" gradient: -rotate 90 \) -alpha off -compose CopyOpacity -composite \
    PNG32:bg.png
  run convert fg.png -channel RGBA -separate -swap 0,1 -combine PNG32:fg_green.png
  run convert -size "${w}x$h" xc:'rgba(0,0,0,0)' PNG32:zero.png
}

# Records: a "full" one per kind besides the Wine-saved ones.
records() {
  run "$corvaline" record defaults corvaline full.orv
  run "$corvaline" record set full.orv sizing=0.5 fgSaturation.r=0.6 bgSaturation.b=1.25 fgBlack.g=10 bgBlack.r=-8 \
    fgMatteSource=1 bgMatteSource=2 bgMatteInvert=1 cleanUp=0.2 fgGamma.b=8 >/dev/null
  run "$corvaline" record defaults veltrane full.vtr
  run "$corvaline" record set full.vtr masterOffset=25 redOffset=8 blueOffset=-6 blackGloss=2 >/dev/null
  run "$corvaline" record defaults tessamar full.tmr
  run "$corvaline" record set full.tmr matteDensity=0.9 blackGloss=3.5 >/dev/null
}

# melt ARGS... writing its one frame to OUT (its messages in OUT.log). On a
# loaded machine melt now and then ends such a run with status 0 and no frame
# written before any service has run, or never ends it (both seen also with
# no service of ours); such a run is tried again, up to 3 times. A failure
# status (a crash of a service, say) fails at once.
melt_one_frame() {
  local out=$1 attempt status
  shift
  for attempt in 1 2 3; do
    rm -f "$out.0.png"
    status=0
    timeout 30 melt "$@" -consumer "avformat:$out.%d.png" vcodec=png pix_fmt=rgba start_number=0 real_time=-1 \
      >"$out.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 124 ] || { cat "$out.log" >&2; fail "melt ended with status $status for $out"; }
    [ "$status" -eq 0 ] && [ -s "$out.0.png" ] && break
    echo "melt $([ "$status" -eq 124 ] && echo "did not end in 30 s" || echo "wrote no frame") for $out (attempt $attempt)" >&2
  done
  clean_log "$out.log"
  [ -s "$out.0.png" ] || fail "melt wrote no frame for $out"
  mv "$out.0.png" "$out"
}

# melt of one frame: transition SERVICE BG FG OUT [PROPERTY=VALUE ...]
melt_transition() {
  local service=$1 bg=$2 fg=$3 out=$4
  shift 4
  melt_one_frame "$out" -profile "$(profile "$(identify -format %w "$fg")" "$(identify -format %h "$fg")")" \
    "pixbuf:$bg" out=0 -track "pixbuf:$fg" out=0 \
    -transition "frei0r.$service" a_track=0 b_track=1 "$@"
}
# melt of one frame: filter SERVICE SRC OUT [PROPERTY=VALUE ...]
melt_filter() {
  local service=$1 src=$2 out=$3
  shift 3
  melt_one_frame "$out" -profile "$(profile "$(identify -format %w "$src")" "$(identify -format %h "$src")")" \
    "pixbuf:$src" out=0 -filter "frei0r.$service" "$@"
}

# The service's parameter names as melt reports them.
melt_params() {  # transition|filter SERVICE
  run melt -query "$1=frei0r.$2" 2>/dev/null | sed '1,/^parameters:/d' | sed -n 's/^ *title: //p' | sort
}

services_transition="corvaline tessamar"
services_filter="corvaline_key veltrane tessamar_plate"

case_query() {
  for kind in transition filter; do
    local list
    list=$(run melt -query "${kind}s" 2>/dev/null)
    local names=$services_transition
    [ "$kind" = filter ] && names=$services_filter
    for s in $names; do
      grep -qx "  - frei0r.$s" <<<"$list" || fail "melt -query ${kind}s does not list frei0r.$s"
      local params
      params=$(melt_params "$kind" "$s")
      for p in controlFile backingColor matteDensity blackGloss; do
        grep -qx "$p" <<<"$params" || fail "frei0r.$s has no parameter $p"
      done
    done
  done
  [ "$(melt_params transition corvaline | wc -l)" -eq 56 ] || fail "frei0r.corvaline: not 56 parameters"
  [ "$(melt_params filter veltrane | wc -l)" -eq 9 ] || fail "frei0r.veltrane: not 9 parameters"
  [ "$(melt_params filter tessamar_plate | wc -l)" -eq 6 ] || fail "frei0r.tessamar_plate: not 6 parameters"
}

# Every Kdenlive description is well-formed and names exactly the
# parameters melt reports for its service.
case_kdenlive() {
  local count=0
  for xml in "$descriptions"/kdenlive/transitions/*.xml "$descriptions"/kdenlive/effects/*.xml; do
    run xmllint --noout "$xml" || fail "$xml is not well-formed"
    local kind=filter
    [[ $xml == */transitions/* ]] && kind=transition
    local service
    service=$(basename "$xml" .xml)
    service=${service#frei0r_}
    diff <(melt_params "$kind" "$service") <(run xmllint --xpath '//parameter/@name' "$xml" |
      sed 's/ *name="\([^"]*\)"/\1\n/g' | sed '/^$/d' | sort) >&2 || fail "$xml names other parameters than melt"
    grep -q 'type="url"' "$xml" || fail "$xml: no file chooser for the control file"
    grep -q 'type="color"' "$xml" || fail "$xml: no colour parameter"
    if grep -q 'threads' "$xml"; then fail "$xml sets threads"; fi
    # Kdenlive shows a slider's MLT value times its factor, truncated to an
    # integer with decimals="0" and rounded to the decimals otherwise, and
    # stores a typed position divided by the factor: each typed position
    # 0..100 must show again as itself, and the default as -1.
    perl -ne '
      next unless /type="animated"/;
      my %a = /(\w+)="([^"]*)"/g;
      my ($f, $d) = ($a{factor} // 1, $a{decimals} // 0);
      my $show = sub { my $v = $_[0] * $f; $d == 0 ? int($v) : sprintf("%.${d}f", $v) + 0 };
      die "$a{name}: the default shows " . $show->($a{default}) . ", not -1\n" if $show->($a{default}) != -1;
      for my $p (0 .. 100) { my $s = $show->($p / $f); die "$a{name}: typed $p shows $s\n" if $s != $p }
    ' "$xml" || fail "$xml: Kdenlive shows other values than the dialog's positions"
    count=$((count + 1))
  done
  [ "$count" -eq 5 ] || fail "$count Kdenlive descriptions, not 5"
  # The filters in Kdenlive's "Alpha, Mask and Keying" category; every
  # category and effect of the system's list kept.
  local rc=$descriptions/kdenlive/kdenliveeffectscategory.rc system=/usr/share/kdenlive/kdenliveeffectscategory.rc
  run xmllint --noout "$rc" || fail "$rc is not well-formed"
  local group
  group=$(run xmllint --xpath 'string(//group[text="Alpha, Mask and Keying"]/@list)' "$rc")
  for s in $services_filter; do
    tr ',' '\n' <<<"$group" | grep -qx "frei0r.$s" || fail "frei0r.$s is not in Kdenlive's Alpha, Mask and Keying"
  done
  diff <(xmllint --xpath '//group/@list' "$system" | tr ',"' '\n\n' | grep -v '^ *list=$' | sort) \
    <(xmllint --xpath '//group/@list' "$rc" | tr ',"' '\n\n' | grep -v '^ *list=$' | grep -v '^frei0r\.\(corvaline_key\|veltrane\|tessamar_plate\)$' | sort) >&2 ||
    fail "$rc lost effects of the system's categories"
  if grep -rq 'threads' "$descriptions/shotcut"; then fail "a Shotcut description sets threads"; fi
}

# Each service on the factory record, a Wine-saved control file and a full
# record, against `corvaline`.
case_render() {
  pictures
  records
  for record in factory wine full; do
    local orv="" vtr="" tmr=""
    case $record in
      wine) orv=$fixtures/wine_saved.orv vtr=$fixtures/wine_saved.vtr tmr=$fixtures/wine_saved.tmr ;;
      full) orv=$work/full.orv vtr=$work/full.vtr tmr=$work/full.tmr ;;
    esac
    local c_opt=() v_opt=() t_opt=() c_par=() v_par=() t_par=()
    [ -n "$orv" ] && c_opt=(--controls "$orv") c_par=("controlFile=$orv")
    [ -n "$vtr" ] && v_opt=(--controls "$vtr") v_par=("controlFile=$vtr")
    [ -n "$tmr" ] && t_opt=(--controls "$tmr") t_par=("controlFile=$tmr")

    melt_transition corvaline bg.png fg.png "melt_comp_$record.png" "${c_par[@]}"
    run "$corvaline" composite fg.png bg.png "${c_opt[@]}" -o "cv_comp_$record.png"
    same "melt_comp_$record.png" "cv_comp_$record.png" "Corvaline, $record record"
    differ "melt_comp_$record.png" fg.png "Corvaline keyed nothing"

    melt_filter corvaline_key fg.png "melt_key_$record.png" "${c_par[@]}"
    run "$corvaline" composite fg.png zero.png "${c_opt[@]}" --set matteOutEnable=1 --set matteOutInvert=1 \
      -o "cv_key_$record.png"
    same "melt_key_$record.png" "cv_key_$record.png" "Corvaline Key, $record record"

    melt_filter veltrane fg_uneven.png "melt_grain_$record.png" "${v_par[@]}"
    run "$corvaline" degrain fg_uneven.png "${v_opt[@]}" -o "cv_grain_$record.png"
    same "melt_grain_$record.png" "cv_grain_$record.png" "Veltrane, $record record"

    melt_transition tessamar clean_plate.png fg_uneven.png "melt_corr_$record.png" "${t_par[@]}"
    run "$corvaline" correct fg_uneven.png clean_plate.png "${t_opt[@]}" -o "cv_corr_$record.png"
    same "melt_corr_$record.png" "cv_corr_$record.png" "Tessamar, $record record"
    differ "melt_corr_$record.png" fg_uneven.png "Tessamar corrected nothing"

    melt_filter tessamar_plate fg_uneven.png "melt_plate_$record.png" "${t_par[@]}" "plateFile=$work/clean_plate.png"
    same "melt_plate_$record.png" "cv_corr_$record.png" "Tessamar Plate, $record record"
  done
  differ cv_comp_factory.png cv_comp_wine.png "the Wine-saved record changes nothing"
  differ cv_grain_factory.png cv_grain_full.png "the full Veltrane record changes nothing"

  # Explicit parameters override the control file: a green backing colour,
  # slider positions (p / 100, stored through the plug-in's setter) and a
  # switch, on top of the Wine-saved record.
  local density gloss
  density=$(stored 29 0.02)
  gloss=$(stored 7 0.5)
  melt_transition corvaline bg.png fg_green.png melt_override.png "controlFile=$fixtures/wine_saved.orv" \
    backingColor=#46be3c matteDensity=0.29 blackGloss=0.07 matteOutEnable=1
  run "$corvaline" composite fg_green.png bg.png --controls "$fixtures/wine_saved.orv" --backing 70,190,60 \
    --set "matteDensity=$density" --set "blackGloss=$gloss" --set matteOutEnable=1 -o cv_override.png
  same melt_override.png cv_override.png "explicit parameters over a control file"
}

# The float a slider stores at position P with multiplier M: P x M formed
# exactly (it fits a double) and rounded to single precision once.
stored() {
  # perl-base is essential on Debian; pack "f" rounds to single precision.
  perl -e 'my $m = unpack("f", pack("f", $ARGV[1])); printf("%.9g\n", unpack("f", pack("f", $ARGV[0] * $m)))' "$1" "$2"
}

# A project as Kdenlive and Shotcut save it: two playlists in a tractor, a
# transition between the tracks with a keyframed Matte Density, rendered to
# FFV1 BGRA; every frame equals `corvaline` with that frame's value.
case_project() {
  pictures
  cat >project.mlt <<XML
<?xml version="1.0" encoding="utf-8"?>
<mlt LC_NUMERIC="C" version="7.12.0" producer="main_bin">
  <profile description="test" width="67" height="41" progressive="1" sample_aspect_num="1" sample_aspect_den="1"
           display_aspect_num="67" display_aspect_den="41" frame_rate_num="25" frame_rate_den="1" colorspace="709"/>
  <producer id="background" in="0" out="4">
    <property name="mlt_service">pixbuf</property>
    <property name="resource">$work/bg.png</property>
  </producer>
  <producer id="shot" in="0" out="4">
    <property name="mlt_service">pixbuf</property>
    <property name="resource">$work/fg.png</property>
  </producer>
  <playlist id="playlist0">
    <entry producer="background" in="0" out="4"/>
  </playlist>
  <playlist id="playlist1">
    <entry producer="shot" in="0" out="4"/>
  </playlist>
  <tractor id="tractor0" in="0" out="4">
    <track producer="playlist0"/>
    <track producer="playlist1"/>
    <transition id="transition0" in="0" out="4">
      <property name="a_track">0</property>
      <property name="b_track">1</property>
      <property name="mlt_service">frei0r.corvaline</property>
      <property name="matteDensity">0=0.3;4=0.7</property>
    </transition>
  </tractor>
</mlt>
XML
  run melt project.mlt -consumer avformat:render.mkv vcodec=ffv1 pix_fmt=bgra real_time=-1 >melt.log 2>&1
  clean_log melt.log
  [ -s render.mkv ] || fail "melt wrote no video"
  local stream
  stream=$(run ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt -of csv=p=0 render.mkv)
  [ "$stream" = "ffv1,bgra" ] || fail "render.mkv is $stream, not FFV1 BGRA"
  run ffmpeg -v error -i render.mkv -f image2 -start_number 0 frame_%d.png
  local frames
  frames=$(ls frame_*.png | wc -l)
  [ "$frames" -eq 5 ] || fail "$frames frames, not 5"
  for f in 0 1 2 3 4; do
    local position=$((30 + 10 * f))
    run "$corvaline" composite fg.png bg.png --set "matteDensity=$(stored "$position" 0.02)" -o "cv_$f.png"
    same "frame_$f.png" "cv_$f.png" "project frame $f, Matte Density at position $position"
  done
  differ frame_0.png frame_4.png "the keyframes change nothing"

  # A missing project: melt exits 0 and renders nothing; the log says so.
  run melt missing.mlt -consumer avformat:missing.mkv vcodec=ffv1 >missing.log 2>&1 || true
  [ ! -s missing.mkv ] || fail "melt rendered a missing project"
}

# A project saved as Kdenlive saves it (MLT's xml consumer with the project
# folder as root, which rewrites every path under that folder relative to
# it) and rendered by melt from another working directory, as Kdenlive's
# render queue runs it. MLT hands a plug-in only the parameter's text, so
# the relative control file is not found there: the frames carry the marker
# and stderr says why. The control record carried in the project renders the
# control file's values from anywhere.
case_saved_project() {
  mkdir -p project elsewhere
  (cd project && pictures)
  run "$corvaline" record defaults corvaline project/shot.orv
  run "$corvaline" record set project/shot.orv matteDensity=0.8 sizing=0.3 >/dev/null
  local record
  record=$(od -An -v -tx1 project/shot.orv)
  local p
  p=$(profile 67 41)
  for variant in file record; do
    local params=("controlFile=$work/project/shot.orv")
    [ "$variant" = record ] && params+=("controlRecord=$record")
    run melt -profile "$p" "pixbuf:$work/project/bg.png" out=0 -track "pixbuf:$work/project/fg.png" out=0 \
      -transition frei0r.corvaline a_track=0 b_track=1 "${params[@]}" \
      -consumer "xml:$work/project/$variant.kdenlive" root="$work/project" >"save_$variant.log" 2>&1
    grep -q '<property name="controlFile">shot.orv</property>' "project/$variant.kdenlive" ||
      fail "the saved project does not hold the control file relative to the project folder"
    (cd elsewhere && run melt "../project/$variant.kdenlive" \
      -consumer "avformat:$variant.%d.png" vcodec=png pix_fmt=rgba start_number=0 real_time=-1 >"$variant.log" 2>&1)
    clean_log "elsewhere/$variant.log"
    [ -s "elsewhere/$variant.0.png" ] || fail "melt rendered no frame of the $variant project"
  done
  run "$corvaline" composite project/fg.png project/bg.png --controls project/shot.orv -o cv_shot.png
  run "$corvaline" composite project/fg.png project/bg.png -o cv_factory.png
  same elsewhere/record.0.png cv_shot.png "the project's control record rendered from another folder"
  marked elsewhere/file.0.png cv_factory.png "the project's relative control file from another folder"
  grep -q 'shot.orv: cannot open' elsewhere/file.log || fail "no message for the project's unreadable control file"
}

# The README's melt and ffmpeg lines, taken from the README and run as they
# stand in a folder that holds the build tree as build/native: the pictures
# keep their size (no letterbox into melt's default PAL profile), the video
# has no audio track, and the frames are `corvaline`'s. The sdl2 line opens
# a window and is not run.
case_readme() {
  local dir=$work/readme
  mkdir -p "$dir/build"
  ln -s "$build" "$dir/build/native"
  cd "$dir"
  pictures 1280 720
  cp clean_plate.png plate.png
  run "$corvaline" record defaults corvaline shot.orv
  run "$corvaline" record set shot.orv sizing=0.4 >/dev/null
  run "$corvaline" record defaults veltrane shot.vtr
  run "$corvaline" record set shot.vtr masterOffset=20 >/dev/null
  run ffmpeg -v error -loop 1 -i fg_uneven.png -frames:v 5 -r 25 -c:v ffv1 -pix_fmt bgra in.mov
  # The indented block after "With the build tree", continuation lines
  # joined, run as one script (its export holds for the lines below it).
  sed -n '/^    export FREI0R_PATH/,/^$/p' "$source/README.md" | sed 's/^    //' |
    sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' >readme_block.sh
  grep -v -- '-consumer sdl2' readme_block.sh >readme.sh
  [ "$(grep -c '^melt \|^ffmpeg ' readme.sh)" -eq 3 ] || fail "not the README's three melt and ffmpeg lines: $(cat readme.sh)"
  run bash -e readme.sh >readme.log 2>&1 || { cat readme.log >&2; fail "the README's lines failed"; }
  clean_log readme.log

  local streams
  streams=$(run ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,pix_fmt,width,height,nb_read_frames \
    -of csv=p=0 out.mkv)
  [ "$streams" = "ffv1,video,1280,720,bgra,100" ] || fail "out.mkv holds '$streams', not one 1280 x 720 BGRA video of 100 frames"
  run ffmpeg -v error -i out.mkv -frames:v 1 -f image2 melt_comp.png
  run "$corvaline" composite fg.png bg.png --controls shot.orv --set "matteDensity=$(stored 50 0.02)" -o cv_comp.png
  same melt_comp.png cv_comp.png "the README's Corvaline line, frame 0"
  [ "$(ls out_*.png | wc -l)" -eq 100 ] || fail "the README's Veltrane line wrote $(ls out_*.png | wc -l) frames, not 100"
  run "$corvaline" degrain fg.png --controls shot.vtr -o cv_grain.png
  run convert "$(ls out_*.png | head -1)" PNG32:melt_grain.png
  same melt_grain.png cv_grain.png "the README's Veltrane line, frame 0"
  [ -s out.mov ] || fail "the README's ffmpeg line wrote nothing"
}

# A YUV 4:2:0 clip (H.264, untagged, 1280 x 720) is turned into RGB
# differently by melt, by `corvaline` and by ffmpeg, all three through
# swscale from limited range: melt and `corvaline` with BT.709 coefficients
# (an untagged HD clip), accurate rounding and full chroma interpolation,
# MLT's avformat producer upsampling the chroma by nearest neighbour and
# `corvaline` bicubically; ffmpeg (its frei0r filter's input) with BT.601
# coefficients and its default bicubic scaler. Each host's frame is exactly
# `corvaline`'s render of the clip converted by ffmpeg's scale filter with
# that host's settings, the README's commands.
case_yuv() {
  pictures 1280 720
  run ffmpeg -v error -loop 1 -i fg_uneven.png -frames:v 1 -r 25 -c:v libx264 -pix_fmt yuv420p -crf 12 clip.mp4
  melt_one_frame melt.png -profile atsc_720p_25 clip.mp4 out=0 -filter frei0r.veltrane
  mv melt.png melt.0.png
  run "$corvaline" degrain clip.mp4 --frames 0 -o cv.%d.png
  run ffmpeg -v error -i clip.mp4 -frames:v 1 -vf "frei0r=filter_name=veltrane" ffmpeg.0.png
  differ melt.0.png cv.0.png "melt and corvaline on a 4:2:0 clip"
  differ ffmpeg.0.png cv.0.png "ffmpeg and corvaline on a 4:2:0 clip"
  local scale
  for host in melt cv ffmpeg; do
    case $host in
      melt) scale=flags=neighbor+accurate_rnd+full_chroma_int:in_color_matrix=bt709 ;;
      cv) scale=flags=bicubic+accurate_rnd+full_chroma_int:in_color_matrix=bt709 ;;
      ffmpeg) scale=flags=bicubic:in_color_matrix=bt601 ;;
    esac
    run ffmpeg -v error -i clip.mp4 -frames:v 1 -vf "scale=$scale:in_range=tv:out_range=pc,format=rgba" "rgb_$host.png"
    run "$corvaline" degrain "rgb_$host.png" -o "via_$host.png"
    same "via_$host.png" "$host.0.png" "$host's frame from the clip converted with scale=$scale"
  done
}

# ffmpeg's frei0r filter loads the filters (and refuses the mixer2 ones).
# ffmpeg 5.1 hands frei0r plug-ins its frames with their rows padded to 64
# bytes, while frei0r frames are packed: only widths that are a multiple of
# 16 pixels arrive whole, for any frei0r plug-in. The pictures are 64 wide.
case_ffmpeg() {
  pictures 64 41
  run ffmpeg -v error -i fg_uneven.png -vf "frei0r=filter_name=veltrane:filter_params=$fixtures/wine_saved.vtr" \
    -f image2 ff_grain.png
  run "$corvaline" degrain fg_uneven.png --controls "$fixtures/wine_saved.vtr" -o cv_grain.png
  same ff_grain.png cv_grain.png "ffmpeg, Veltrane"
  run ffmpeg -v error -i fg.png -vf "frei0r=filter_name=corvaline_key:filter_params=$fixtures/wine_saved.orv" \
    -f image2 ff_key.png
  run "$corvaline" composite fg.png zero.png --controls "$fixtures/wine_saved.orv" --set matteOutEnable=1 \
    --set matteOutInvert=1 -o cv_key.png
  same ff_key.png cv_key.png "ffmpeg, Corvaline Key"
  if run ffmpeg -v error -i fg.png -vf "frei0r=filter_name=corvaline" -f image2 ff_mixer.png 2>ff_mixer.log; then
    fail "ffmpeg ran the mixer2 service as a filter"
  fi
}

# MLT's stripe mode (threads=0): the per-row pipelines give the default
# render's bytes; Veltrane, whose boxes cross stripe edges, says so on stderr.
case_threads() {
  pictures 320 240
  records
  for t in "" 0; do
    local p=()
    [ -n "$t" ] && p=(threads=0)
    melt_transition corvaline bg.png fg.png "comp_t$t.png" controlFile="$work/full.orv" "${p[@]}"
    melt_transition tessamar clean_plate.png fg_uneven.png "corr_t$t.png" controlFile="$work/full.tmr" "${p[@]}"
  done
  same comp_t.png comp_t0.png "Corvaline with threads=0"
  same corr_t.png corr_t0.png "Tessamar with threads=0"
  run "$corvaline" composite fg.png bg.png --controls full.orv -o cv_comp.png
  same comp_t0.png cv_comp.png "Corvaline with threads=0 against corvaline"
  melt_filter veltrane fg_uneven.png grain_t0.png controlFile="$work/full.vtr" threads=0
  grep -q 'frei0r.veltrane: one instance is updated from several threads at once' grain_t0.png.log ||
    fail "Veltrane did not report MLT's stripes"
}

# A frame marked as rendered without its control record: inside the border
# it is EXPECTED's picture, the border is opaque red and white bands.
marked() {  # FRAME EXPECTED WHAT
  local w h b
  w=$(identify -format %w "$1")
  h=$(identify -format %h "$1")
  b=$(((w < h ? w : h) / 16))
  [ "$b" -ge 1 ] || b=1
  run convert "$1" -crop "$((w - 2 * b))x$((h - 2 * b))+$b+$b" +repage "$1.inside.png"
  run convert "$2" -crop "$((w - 2 * b))x$((h - 2 * b))+$b+$b" +repage "$1.expected.png"
  same "$1.inside.png" "$1.expected.png" "$3, inside the marker"
  local colours
  colours=$(run convert "$1" -fill black -draw "rectangle $b,$b $((w - b - 1)),$((h - b - 1))" -unique-colors \
    -depth 8 txt:- | sed -n 's/.*\(#[0-9A-F]\{8\}\).*/\1/p' | sort | tr '\n' ' ')
  [ "$colours" = "#000000FF #FF0000FF #FFFFFFFF " ] || fail "$3: the border is not the marker ($colours)"
}

# Bad parameters never crash melt and give the documented fallback.
case_bad_params() {
  pictures
  printf 'not a record' >foreign.orv
  run "$corvaline" composite fg.png bg.png -o cv_factory.png
  # A missing and a foreign control file: the factory record, a message.
  # A missing, a foreign and another plug-in's control file, a FIFO and a
  # device: the factory record with the marker on the frame, a message; no
  # hang (a FIFO's open would wait for a writer, a device may never end).
  mkfifo "$work/fifo.orv"
  local name
  for name in none foreign veltrane_file fifo device; do
    local file=$work/$name.orv
    [ "$name" = veltrane_file ] && file=$fixtures/wine_saved.vtr
    [ "$name" = device ] && file=/dev/zero
    melt_transition corvaline bg.png fg.png "cf_$name.png" controlFile="$file"
    marked "cf_$name.png" cv_factory.png "control file $name"
  done
  grep -q 'none.orv: cannot open' cf_none.png.log || fail "no message for a missing control file"
  grep -q 'foreign.orv: holds 12 bytes, a Corvaline record has 312' cf_foreign.png.log ||
    fail "no message for a foreign control file"
  grep -q 'fifo.orv: is not a regular file' cf_fifo.png.log || fail "no message for a FIFO control file"
  grep -q '/dev/zero: is not a regular file' cf_device.png.log || fail "no message for a device control file"
  # NaN from a keyframe and a negative value: the field keeps the record's value.
  melt_transition corvaline bg.png fg.png nan.png "controlFile=$fixtures/wine_saved.orv" 'matteDensity=0=nan;1=nan' \
    sizing=-1
  run "$corvaline" composite fg.png bg.png --controls "$fixtures/wine_saved.orv" -o cv_wine.png
  same nan.png cv_wine.png "NaN and negative parameters"
  # A missing clean plate: the shot unchanged.
  melt_filter tessamar_plate fg_uneven.png noplate.png plateFile="$work/none.png"
  grep -q 'none.png: cannot read the clean plate' noplate.png.log || fail "no message for a missing plate"
  run convert fg_uneven.png -alpha set -channel A -evaluate set 100% +channel PNG32:fg_opaque.png
  same noplate.png fg_opaque.png "missing clean plate"
  # A FIFO, a device and a GIF declaring a 30000 x 30000 screen as the plate:
  # refused with a message, the shot unchanged, no hang.
  mkfifo "$work/plate_fifo.png"
  printf 'GIF89a\x30\x75\x30\x75\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b' \
    >"$work/wide.gif"
  for name in plate_fifo.png wide.gif device; do
    local plate=$work/$name
    [ "$name" = device ] && plate=/dev/zero
    melt_filter tessamar_plate fg_uneven.png "plate_$name.png" plateFile="$plate"
    grep -q "cannot read the clean plate" "plate_$name.png.log" || fail "no message for the plate $name"
    same "plate_$name.png" fg_opaque.png "plate $name"
  done
  # Frames of 1 x 1 and of odd sizes through every service. MLT's image
  # producers do not hand such small pictures on unchanged, so `corvaline`
  # renders the frames melt feeds the services (melt with no service).
  for size in 1x1 9x1 3x5; do
    local w=${size%x*} h=${size#*x}
    mkdir -p "s$size" && (
      cd "s$size"
      run "$build/tools/gen/corvaline_gen" demo . --width "$w" --height "$h" >/dev/null
      for picture in fg_bluescreen bg_scene fg_uneven clean_plate; do
        # melt alone (no service of ours): on a loaded machine it now and
        # then ends a one-frame run of so small a picture without writing the
        # frame, or never ends it; such a run is tried again, up to 3 times.
        local attempt
        for attempt in 1 2 3; do
          rm -f "fed_$picture.0.png"
          timeout 30 melt -profile "$(profile "$w" "$h")" "pixbuf:$picture.png" out=0 \
            -consumer "avformat:fed_$picture.%d.png" vcodec=png pix_fmt=rgba start_number=0 real_time=-1 \
            >/dev/null 2>&1 || true
          [ -s "fed_$picture.0.png" ] && break
          echo "melt wrote no frame of $picture.png at $size (attempt $attempt)" >&2
        done
        mv "fed_$picture.0.png" "fed_$picture.png"
      done
      melt_transition corvaline bg_scene.png fg_bluescreen.png comp.png
      run "$corvaline" composite fed_fg_bluescreen.png fed_bg_scene.png -o cv_comp.png
      same comp.png cv_comp.png "Corvaline at $size"
      melt_filter veltrane fg_uneven.png grain.png
      run "$corvaline" degrain fed_fg_uneven.png -o cv_grain.png
      same grain.png cv_grain.png "Veltrane at $size"
      melt_transition tessamar clean_plate.png fg_uneven.png corr.png
      run "$corvaline" correct fed_fg_uneven.png fed_clean_plate.png -o cv_corr.png
      same corr.png cv_corr.png "Tessamar at $size"
      melt_filter corvaline_key fg_bluescreen.png key.png
      melt_filter tessamar_plate fg_uneven.png plate.png "plateFile=$PWD/fed_clean_plate.png"
      same plate.png cv_corr.png "Tessamar Plate at $size"
    )
  done
}

# Shotcut lists a filter only when its meta.qml sits in the qml/filters
# folder beside its binary and the service loads. A relocated copy started
# offscreen with a private appdata folder logs each filter it added; it is
# stopped once the three have been listed.
# A relocated copy of Shotcut (its binary, the system's qml folders linked,
# the descriptions added) under ROOT: Shotcut reads only the folder beside
# its binary.
shotcut_copy() {  # ROOT
  local root=$1 d
  command -v shotcut >/dev/null || fail "shotcut is not installed"
  mkdir -p "$root/bin" "$root/share/shotcut/qml/filters" "$root/appdata"
  cp "$(command -v shotcut)" "$root/bin/"
  for d in /usr/share/shotcut/*; do [ "$(basename "$d")" = qml ] || ln -s "$d" "$root/share/shotcut/"; done
  for d in /usr/share/shotcut/qml/*; do [ "$(basename "$d")" = filters ] || ln -s "$d" "$root/share/shotcut/qml/"; done
  for d in /usr/share/shotcut/qml/filters/*; do
    case $(basename "$d") in corvaline_key | veltrane | tessamar_plate) continue ;; esac  # an installed copy
    ln -s "$d" "$root/share/shotcut/qml/filters/"
  done
  cp -r "$descriptions"/shotcut/qml/filters/* "$root/share/shotcut/qml/filters/"
}

case_shotcut() {
  local root=$work/shotcut
  shotcut_copy "$root"
  : >shotcut.log
  timeout 90 "$root/bin/shotcut" --noupgrade --appdata "$root/appdata" >>shotcut.log 2>&1 &
  local pid=$! waited=0
  while [ "$(grep -c 'added filter "\(Corvaline Key\|Veltrane\|Tessamar Plate\)"' shotcut.log)" -lt 3 ] &&
    kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 80 ]; do
    sleep 1
    waited=$((waited + 1))
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for name in "Corvaline Key" "Veltrane" "Tessamar Plate"; do
    grep -q "added filter \"$name\"" shotcut.log || { tail -20 shotcut.log >&2; fail "Shotcut did not add \"$name\""; }
  done
}

# Each filter's panel as a user opens it: a relocated Shotcut on a private X
# server (Xvfb, fresh settings, so the window's layout is Shotcut's default)
# opens a still, and for each filter the Filters panel's "+" is clicked, the
# filter's name typed and the one match clicked. A panel whose QML does not
# load or whose start fails (setControls) never saves the new filter's
# "(defaults)" preset, which the panel saves last.
case_shotcut_ui() {
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null || fail "Xvfb and xdotool are needed"
  local root=$work/shotcut
  shotcut_copy "$root"
  pictures 64 40
  exec 8>"$work/displayfd"
  Xvfb -displayfd 8 -screen 0 1600x1000x24 -nolisten tcp >xvfb.log 2>&1 &
  xvfb_pid=$!
  local waited=0
  while [ ! -s "$work/displayfd" ] && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
  [ -s "$work/displayfd" ] || fail "Xvfb did not start"
  export DISPLAY=:$(head -1 "$work/displayfd")
  QT_QPA_PLATFORM=xcb timeout 240 "$root/bin/shotcut" --noupgrade --appdata "$root/appdata" "$work/fg_uneven.png" \
    >shotcut.log 2>&1 &
  shotcut_pid=$!
  # Shotcut may outlive a TERM to its timeout wrapper: end it by its own id.
  trap 'shotcut_child=$(pgrep -P "$shotcut_pid"); kill -KILL $shotcut_child "$shotcut_pid" "$xvfb_pid" 2>/dev/null
        rm -rf "$work"' EXIT
  waited=0
  until grep -qs 'MainWindow::open.*fg_uneven.png' shotcut.log || [ "$waited" -ge 90 ]; do
    sleep 1
    waited=$((waited + 1))
  done
  sleep 5
  xdotool mousemove 103 396 click 1  # the Filters tab
  sleep 2
  local name id
  for name in Veltrane "Corvaline Key" "Tessamar Plate"; do
    case $name in Veltrane) id=veltrane ;; "Corvaline Key") id=corvaline_key ;; *) id=tessamar_plate ;; esac
    xdotool mousemove 21 367 click 1  # "+": the filter list and its search field
    sleep 2
    xdotool key ctrl+a type --delay 50 "$name"
    sleep 2
    xdotool mousemove 84 206 click 1  # the one match
    waited=0
    until [ -f "$root/appdata/presets/frei0r.$id/(defaults)" ] || [ "$waited" -ge 20 ]; do sleep 1; waited=$((waited + 1)); done
    [ -f "$root/appdata/presets/frei0r.$id/(defaults)" ] || {
      DISPLAY=$DISPLAY import -window root "$work/screen.png" 2>/dev/null && cp "$work/screen.png" /tmp/shotcut_ui_failure.png
      tail -20 shotcut.log >&2
      fail "Shotcut's panel of $name did not start (no preset saved; the screen is /tmp/shotcut_ui_failure.png)"
    }
  done
}

# A plain `cmake --install` (into a staging root through DESTDIR) puts the
# plug-ins, the Kdenlive descriptions and the Shotcut filters under the
# configured prefix, and the Shotcut filters also beside the Shotcut binary's
# own (Shotcut reads no other folder); an install with --prefix writes
# nothing outside its prefix. melt loads the installed plug-ins.
case_install() {
  local staging=$work/staging configured
  configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
  DESTDIR=$staging run cmake --install "$build" >install.log
  local moved=$work/moved
  DESTDIR=$work/moved_root run cmake --install "$build" --prefix "$moved" >install_moved.log
  [ -f "$work/moved_root$moved/share/shotcut/qml/filters/veltrane/ui.qml" ] || fail "no Shotcut filters under --prefix"
  if [ -n "$(find "$work/moved_root" -path "$work/moved_root$moved" -prune -o -type f -print)" ]; then
    fail "an install with --prefix wrote outside it: $(find "$work/moved_root" -path "$work/moved_root$moved" -prune -o -type f -print | head -3)"
  fi
  local prefix=$staging$configured shotcut_prefix
  shotcut_prefix=$(dirname "$(dirname "$(readlink -f "$(command -v shotcut)")")")
  local shotcut=$staging$shotcut_prefix/share/shotcut/qml/filters
  [ -f "$prefix/share/kdenlive/kdenliveeffectscategory.rc" ] || fail "Kdenlive's effect categories not installed"
  for s in $services_transition; do
    [ -f "$prefix/lib/frei0r-1/$s.so" ] || fail "$s.so not installed"
    [ -f "$prefix/share/kdenlive/transitions/frei0r_$s.xml" ] || fail "Kdenlive description of $s not installed"
  done
  for s in $services_filter; do
    [ -f "$prefix/lib/frei0r-1/$s.so" ] || fail "$s.so not installed"
    [ -f "$prefix/share/kdenlive/effects/frei0r_$s.xml" ] || fail "Kdenlive description of $s not installed"
    [ -f "$shotcut/$s/meta.qml" ] || fail "Shotcut meta.qml of $s not beside Shotcut's filters ($shotcut)"
    [ -f "$shotcut/$s/ui.qml" ] || fail "Shotcut ui.qml of $s not beside Shotcut's filters ($shotcut)"
  done
  local listed
  listed=$(FREI0R_PATH=$prefix/lib/frei0r-1 run melt -query filters 2>/dev/null)
  grep -qx '  - frei0r.veltrane' <<<"$listed" || fail "melt does not load the installed plug-ins"
}

"case_$case_name"
echo "ok: $case_name"
