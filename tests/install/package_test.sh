#!/usr/bin/env bash
# The packages as a user gets them.
#
#   package_test.sh NATIVE_BUILD SOURCE_DIR WIN32_BUILD
#
# Builds the Debian package and the Windows zip with CPack into a scratch
# folder, then:
# - the package's fields: its name and the one version, and Depends naming
#   the package of every library the program and the plug-ins load;
# - no file of it belongs to another installed package;
# - apt resolves those dependencies: against this machine, and, with an empty
#   package state, from the archive alone as on a fresh Debian 12;
# - the package unpacked into a scratch root: `corvaline --version` prints the
#   version, a composite rendered by the installed program is the build's
#   picture byte for byte, the man page renders, the installed frei0r plug-ins
#   report the version, and the editors' descriptions are those of the build;
# - the zip: a README and the three .vfx files of the cross build, whose
#   version resources carry the version.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
win32=$(cd "$3" && pwd)
mkdir -p "$build/test-output"
work=$(mktemp -d "$build/test-output/package.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
version=$(head -n 1 "$source/VERSION")
[[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || fail "VERSION holds '$version'"
major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]} patch=${BASH_REMATCH[3]}

timeout 240 cpack --config "$build/CPackConfig.cmake" -G "DEB;ZIP" -B "$work/out" >cpack.log 2>&1 || {
  cat cpack.log >&2
  fail "cpack failed"
}
deb=$work/out/corvaline_${version}_$(dpkg --print-architecture).deb
zip=$work/out/corvaline-windows-$version.zip
[ -f "$deb" ] || fail "no $(basename "$deb") (cpack made: $(ls out))"
[ -f "$zip" ] || fail "no $(basename "$zip") (cpack made: $(ls out))"

# ---- the package's fields
[ "$(dpkg-deb -f "$deb" Package)" = corvaline ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), VERSION $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names in Depends, one a line (versions and alternatives apart).
depended=$(sed -E 's/ \([^)]*\)//g; s/ *[,|] */\n/g' <<<"$depends")

root=$work/root
dpkg-deb -x "$deb" "$root"
# Every library an installed program or plug-in needs comes from a package
# that Depends names.
elves=("$root/usr/bin/corvaline" "$root"/usr/lib/corvaline/corvaline-{footage,video,oiio}.so "$root"/usr/lib/frei0r-1/*.so)
for elf in "${elves[@]}"; do [ -f "$elf" ] || fail "the package lacks ${elf#"$root"}"; done
[ "${#elves[@]}" -eq 9 ] || fail "expected corvaline, its 3 codec modules and 5 frei0r plug-ins, found ${elves[*]}"
# The package that owns a library file, by any of its names (a link or its
# target, with or without /usr in front: /lib is /usr/lib on Debian 12).
owner_of() {
  local candidate
  for candidate in "$1" "$(readlink -f "$1")"; do
    [ -n "$candidate" ] || continue  # readlink -f of a path whose folder does not exist
    for candidate in "$candidate" "${candidate#/usr}" "/usr${candidate#/usr}"; do
      dpkg -S "$candidate" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
    done
  done
  return 1
}
for elf in "${elves[@]}"; do
  for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldconfig -p | awk -v n="$soname" '$1 == n && /x86-64/ && !found {print $NF; found = 1}')
    [ -n "$path" ] || fail "$(basename "$elf") needs $soname, which is not on this machine"
    owner=$(owner_of "$path") || fail "no package owns $path"
    grep -qxF "$owner" <<<"$depended" ||
      fail "$(basename "$elf") needs $soname from $owner, which Depends does not name"
  done
done

# No file of the package is another installed package's: dpkg would refuse
# to overwrite it (directories are shared).
while read -r path; do
  owner=$(owner_of "/$path" | grep -vx corvaline) || true
  [ -z "$owner" ] || fail "/$path belongs to the installed package $owner"
done < <(cd "$root" && find . -type f -printf '%P\n')

# ---- apt resolves the dependencies
apt-get install --simulate "$deb" >apt.log 2>&1 || {
  cat apt.log >&2
  fail "apt-get install --simulate failed on this machine"
}
grep -Eq "^Inst corvaline |corvaline is already the newest version \($version\)" apt.log || {
  cat apt.log >&2
  fail "apt would not install corvaline"
}
# With no package installed, apt has to find every dependency in the archive's
# lists (when this machine has them), as on a fresh Debian 12.
if compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
  : >empty-status
  apt-get install --simulate -o Dir::State::status="$work/empty-status" "$deb" >apt-fresh.log 2>&1 || {
    tail -n 30 apt-fresh.log >&2
    fail "the dependencies do not resolve from the archive alone"
  }
  grep -q "^Inst corvaline " apt-fresh.log || fail "apt from the archive alone would not install corvaline"
  echo "from an empty package state apt installs corvaline and $(grep -c '^Inst ' apt-fresh.log) packages in all"
else
  echo "no package lists in /var/lib/apt/lists: resolution from the archive alone not checked"
fi

# ---- the unpacked package runs
corvaline=$root/usr/bin/corvaline
[ "$("$corvaline" --version)" = "corvaline $version" ] || fail "installed corvaline --version: $("$corvaline" --version)"
# A blue-screen shot with a warm square in it, and a gradient background; the
# TIFF goes through the installed codec module (lib/corvaline), PNG not.
convert -size 64x48 "xc:rgb(30,40,210)" -fill "rgb(200,120,80)" -draw "rectangle 20,14 43,33" fg.tif
convert -size 64x48 "gradient:rgb(10,200,30)-rgb(250,250,0)" PNG24:bg.png
LD_DEBUG=files "$corvaline" composite fg.tif bg.png --backing 30,40,210 -q -o installed.png 2>loader.log
grep -qF "file=$root/usr/bin/../lib/corvaline/corvaline-footage.so " loader.log ||
  fail "the installed corvaline did not load the installed codec module: $(grep -F corvaline-footage loader.log | head -n 1)"
"$build/tools/corvaline/corvaline" composite fg.tif bg.png --backing 30,40,210 -q -o built.png
cmp -s installed.png built.png || fail "the installed corvaline renders another picture than the build's"
# The backing gives way to the background; the square stays.
pixel() { convert "$1" -format "%[fx:int(255*p{$2}.r)],%[fx:int(255*p{$2}.g)],%[fx:int(255*p{$2}.b)]" info:; }
[ "$(pixel installed.png 2,2)" = "$(pixel bg.png 2,2)" ] || fail "backing at 2,2: $(pixel installed.png 2,2), background $(pixel bg.png 2,2)"
[ "$(pixel installed.png 32,24)" != "$(pixel bg.png 32,24)" ] || fail "the square at 32,24 was keyed out"

man_text=$(MANWIDTH=120 man -l "$root/usr/share/man/man1/corvaline.1.gz" 2>man.log) || fail "man page: $(cat man.log)"
for text in "corvaline - render" "corvaline $version" "corvaline composite" "corvaline fit match" "--skip-existing"; do
  grep -qF -- "$text" <<<"$man_text" || fail "the man page lacks '$text'"
done

# The installed frei0r plug-ins describe themselves with the version: frei0r
# holds two integers, MAJOR and MINOR * 100 + PATCH.
python3 - "$root/usr/lib/frei0r-1" "$major" "$((minor * 100 + patch))" <<'PY'
import ctypes, pathlib, sys
class Info(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p), ("plugin_type", ctypes.c_int),
                ("color_model", ctypes.c_int), ("frei0r_version", ctypes.c_int), ("major_version", ctypes.c_int),
                ("minor_version", ctypes.c_int), ("num_params", ctypes.c_int), ("explanation", ctypes.c_char_p)]
folder, major, minor = pathlib.Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
for so in sorted(folder.glob("*.so")):
    info = Info()
    ctypes.CDLL(str(so)).f0r_get_plugin_info(ctypes.byref(info))
    if (info.major_version, info.minor_version) != (major, minor):
        sys.exit(f"FAIL: {so.name} reports version {info.major_version}.{info.minor_version}, not {major}.{minor}")
PY
# The editors' descriptions are the build's, every one of them (Kdenlive's
# effect categories are kdenlive-data's file under /usr and stay out).
[ ! -e "$root/usr/share/kdenlive/kdenliveeffectscategory.rc" ] || fail "the package holds kdenlive-data's categories"
diff -r -x kdenliveeffectscategory.rc "$build/editor-descriptions/kdenlive" "$root/usr/share/kdenlive" >/dev/null ||
  fail "the Kdenlive descriptions differ from the build's"
diff -r "$build/editor-descriptions/shotcut" "$root/usr/share/shotcut" >/dev/null ||
  fail "the Shotcut descriptions differ from the build's"
# The native package carries no Windows plug-in.
if dpkg-deb -c "$deb" | grep -qi '\.vfx$'; then fail "the Debian package holds a .vfx"; fi

# ---- the Windows zip
top=corvaline-windows-$version
expected=$(printf '%s\n' "$top/Corvaline.vfx" "$top/README.txt" "$top/Tessamar.vfx" "$top/Veltrane.vfx")
listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
[ "$listed" = "$expected" ] || fail "the zip holds: $listed"
unzip -q "$zip" -d unzipped
grep -q $'\r$' "unzipped/$top/README.txt" || fail "README.txt lacks Windows line ends"
grep -qF "CORVALINE $version" "unzipped/$top/README.txt" || fail "README.txt does not name version $version"
for plugin in corvaline/Corvaline veltrane/Veltrane tessamar/Tessamar; do
  name=$(basename "$plugin")
  cmp -s "$win32/hosts/windows/$plugin.vfx" "unzipped/$top/$name.vfx" || fail "$name.vfx is not the cross build's"
  resources=$(i686-w64-mingw32-windres -i "unzipped/$top/$name.vfx" -O rc 2>/dev/null) ||
    fail "no resources read from $name.vfx"
  grep -q "FILEVERSION $major, $minor, $patch, 0" <<<"$resources" || fail "$name.vfx: FILEVERSION is not $version"
  grep -qF "VALUE \"FileVersion\", \"$version\"" <<<"$resources" || fail "$name.vfx: FileVersion is not $version"
  grep -qF "VALUE \"OriginalFilename\", \"$name.vfx\"" <<<"$resources" || fail "$name.vfx: OriginalFilename"
done
echo "corvaline $version: $(basename "$deb") and $(basename "$zip") install and run"
