#!/usr/bin/env bash
# Creates a Wine prefix for the tests at $1 (32-bit, quiet, no crash dialog,
# the Windows fonts so that dialogs get their real metrics). Reuses an
# existing complete prefix.
set -euo pipefail
prefix=$1
keep_server() {
  # A persistent server makes each later start of a test program quick.
  WINEPREFIX=$prefix setsid wineserver -p60 </dev/null >/dev/null 2>&1 || true
}
if [ -f "$prefix/.corvaline-ready" ]; then keep_server; exit 0; fi
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
timeout -k 5 120 wineboot -i >/dev/null 2>&1
cat > "$prefix/corvaline.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
timeout -k 5 60 wine regedit "$prefix/corvaline.reg" >/dev/null 2>&1
if [ -d /usr/share/wine/fonts ]; then
  cp -f /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
fi
timeout -k 5 30 wineserver -w || true
touch "$prefix/.corvaline-ready"
keep_server
