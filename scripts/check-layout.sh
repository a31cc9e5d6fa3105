#!/usr/bin/env bash
# Checks the includes of every source file against the layout's rules:
#  - framework/ includes nothing of the project outside framework/;
#  - an effect (effects/<name>/) includes only framework/ and its own folder;
#  - a host (hosts/<name>/) includes framework/, effects/, tools/ (the
#    libraries there, such as tools/footage/) and its own folder, never
#    another host;
#  - only hosts/windows/, the Windows test host (tools/testhost/) and the
#    tests under Wine (tests/windows/) include Windows headers;
#  - only tools/footage/ and what links it for its own sake (its unit tests,
#    bench/, tests/fuzz/) include OpenImageIO or FFmpeg headers.
# Prints one line per wrong include and exits 1 if there is any.
#   check-layout.sh [source folder]      (default: the checkout holding this script)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

find framework effects hosts tools tests bench -type f \
  \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.inc' -o -name '*.rc' \) \
  -print0 | sort -z | xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' |
  awk '
    BEGIN {
      split("windows.h windowsx.h winbase.h windef.h winnt.h winuser.h wingdi.h winreg.h winerror.h " \
            "commdlg.h commctrl.h shellapi.h shlobj.h shlwapi.h objbase.h ole2.h oleauto.h psapi.h " \
            "tlhelp32.h dbghelp.h winsock2.h ws2tcpip.h mmsystem.h richedit.h uxtheme.h dwmapi.h " \
            "wincrypt.h winver.h imagehlp.h", names, " ")
      for (i in names) windows[names[i]] = 1
      wrong = 0
    }
    function dir(path) { sub(/\/[^\/]*$/, "", path); return path }
    function normal(path,    parts, out, count, i, k) {
      count = split(path, parts, "/"); k = 0
      for (i = 1; i <= count; ++i) {
        if (parts[i] == "." || parts[i] == "") continue
        if (parts[i] == "..") { if (k > 0) --k; continue }
        out[++k] = parts[i]
      }
      path = ""
      for (i = 1; i <= k; ++i) path = path (i > 1 ? "/" : "") out[i]
      return path
    }
    function exists(path,    line) { return (getline line < path) >= 0 ? (close(path) || 1) : 0 }
    function report(rule) {
      printf "layout: %s:%s includes %s: %s\n", file, lineNo, header, rule
      ++wrong
    }
    {
      # file:line:text, the header between the quotes or angle brackets.
      split($0, f, ":"); file = f[1]; lineNo = f[2]
      text = substr($0, length(file) + length(lineNo) + 3)
      quoted = text ~ /include[[:space:]]*"/
      header = text; sub(/^[^<"]*[<"]/, "", header); sub(/[>"].*$/, "", header)
      lower = tolower(header); base = lower; sub(/^.*\//, "", base)

      # The project file it names: a path from the root, or one beside the file.
      target = ""
      if (header ~ /^(framework|effects|hosts|tools|tests|bench)\//) target = normal(header)
      else if (quoted && exists(dir(file) "/" header)) target = normal(dir(file) "/" header)

      split(file, p, "/")
      if (target != "") {
        split(target, t, "/")
        if (p[1] == "framework" && t[1] != "framework")
          report("framework/ includes nothing of the project outside framework/")
        if (p[1] == "effects" && t[1] != "framework" && !(t[1] == "effects" && t[2] == p[2]))
          report("an effect includes only framework/ and its own folder (effects/" p[2] "/)")
        if (p[1] == "hosts" && (t[1] == "tests" || t[1] == "bench" || (t[1] == "hosts" && t[2] != p[2])))
          report("a host includes framework/, effects/, tools/ and its own folder (hosts/" p[2] "/), never another host")
      }
      if (base in windows && lower == base && !(file ~ /^(hosts\/windows|tools\/testhost|tests\/windows)\//))
        report("only hosts/windows/, tools/testhost/ and tests/windows/ include Windows headers")
      if (lower ~ /^(openimageio|libav[a-z]*|libsw[a-z]*|libpostproc)\// &&
          !(file ~ /^(tools\/footage|tests\/unit\/footage|tests\/fuzz|bench)\//))
        report("only tools/footage/ (and its tests, bench/, tests/fuzz/) include OpenImageIO or FFmpeg headers")
    }
    END {
      if (wrong) { printf "layout: %d wrong include(s)\n", wrong; exit 1 }
    }'
