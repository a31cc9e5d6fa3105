#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and
# quiet when everything is already there.
set -euo pipefail

native=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev pkg-config libcli11-dev libstb-dev)
# Footage I/O: stills and sequences, video files, and the peers the benches and tests compare with.
footage=(libopenimageio-dev libpng-dev openimageio-tools libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg)
# Linux editors: frei0r, MLT's melt, the editors' description folders and the XML checker.
editors=(frei0r-plugins-dev frei0r-plugins melt libmlt-dev libmlt++-dev shotcut kdenlive-data libxml2-utils)
# Robustness and render farms: clang's fuzzer and sanitizer runtimes, a one-node Slurm, GNU parallel.
tools=(clang libclang-rt-14-dev slurm-wlm munge parallel hyperfine)
cross=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 xvfb fonts-wine xdotool imagemagick)

missing=()
for p in "${native[@]}" "${footage[@]}" "${editors[@]}" "${tools[@]}" "${cross[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
