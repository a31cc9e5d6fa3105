#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and
# quiet when everything is already there.
set -euo pipefail

missing=()
# need PACKAGE...: adds those not installed to the list to install.
need() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
}

need cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev pkg-config libcli11-dev libstb-dev
# Footage I/O: stills and sequences, video files, and the peers the benches and tests compare with.
# (PNG frames are written through libdeflate.)
need libopenimageio-dev libpng-dev libdeflate-dev openimageio-tools libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
# Colour spaces of deep footage (OpenColorIO; also what OpenImageIO links).
need libopencolorio-dev
# TIFF files' strips checked against the file, and against the depth the header claims, before they are read.
need libtiff-dev
# OpenEXR's own interface: EXR stills, and its thread pool (which the footage modules start themselves).
need libopenexr-dev
# Linux editors: frei0r, MLT's melt, the editors' description folders and the XML checker.
need frei0r-plugins-dev frei0r-plugins melt libmlt-dev libmlt++-dev shotcut kdenlive-data libxml2-utils
# Robustness and render farms: clang's fuzzer and sanitizer runtimes and llvm-symbolizer (the
# sanitizers name functions through it, and the TSan suppressions match those names), a
# one-node Slurm, GNU parallel.
need clang libclang-rt-14-dev llvm slurm-wlm munge parallel hyperfine
# Packages: the man page from --help, the Debian package's dependencies (dpkg-shlibdeps), the zip and its check.
need help2man dpkg-dev file zip unzip python3 man-db
# corvaline setup: the web server (CivetWeb), JSON, and the browser its tests drive
# (Debian's chromium, through playwright-core from npm; Node.js from Debian unless
# the machine already has node and npm).
need libcivetweb-dev nlohmann-json3-dev chromium
command -v node >/dev/null && command -v npm >/dev/null || need nodejs npm
# The Windows plug-ins: the i686 cross compiler, Wine with 32-bit support, a virtual display.
need g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 xvfb fonts-wine xdotool imagemagick
# OBS Studio: its plug-in SDK, the application, Mesa's OpenGL for its renderer under Xvfb, and a
# websocket client that drives OBS Studio in its test.
need libobs-dev obs-studio libgl1-mesa-dri xvfb python3-websocket

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
# Other installs may hold the package lock for a while: wait for it.
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq >/dev/null
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
