#!/usr/bin/env bash
# The folder a Windows user unpacks. Its program is a GUI-subsystem
# executable for x86-64 whose manifest asks for the invoker's rights and
# version 6 of the common controls; the folder holds exactly what the
# program loads: every DLL that a file of the folder imports is in the folder
# or part of Windows (here: present in wine's system folder), every DLL in it
# is imported by something in it, and the only other files are the engine
# helper the widget starts (also without a console) and the Qt
# plugins for the platform, the native style and printing.
#   check_folder.sh FOLDER OBJDUMP WINDRES WINE-RUN...
# WINE-RUN is tests/windows/wine-run.sh with its options; its prefix supplies
# the list of the system's DLLs.
set -euo pipefail

folder=$1 objdump=$2 windres=$3
shift 3
runner=("$@")
exe=$folder/teskpdfviewer.exe
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
lower() { tr '[:upper:]' '[:lower:]'; }

[ -f "$exe" ] || { echo "FAIL: no teskpdfviewer.exe in $folder"; exit 1; }

# The header.
headers=$("$objdump" -p "$exe")
grep -q 'file format pei-x86-64' <<<"$headers" || fail "not an x86-64 PE image: $(grep -m1 'file format' <<<"$headers")"
grep -Eq '^Magic[[:space:]]+020b' <<<"$headers" || fail "not PE32+: $(grep -m1 '^Magic' <<<"$headers")"
grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not the GUI subsystem: $(grep -m1 '^Subsystem' <<<"$headers")"

# The manifest: resource 1 of type 24 (RT_MANIFEST), which Windows reads at start.
manifest=$("$windres" -J coff -O rc -i "$exe" | sed -n '/^1 24 /,/^END/p' \
           | sed -n 's/^ *"\(.*\)"$/\1/p' | sed -e 's/\\n$//' -e 's/""/"/g' | tr '\n' ' ' | tr -s ' ')
if [ -z "$manifest" ]; then
  fail "no manifest resource (1 RT_MANIFEST)"
else
  grep -q '<requestedExecutionLevel level="asInvoker"' <<<"$manifest" \
    || fail "the manifest does not request asInvoker: $manifest"
  grep -Eq '<assemblyIdentity [^>]*name="Microsoft\.Windows\.Common-Controls"[^>]*version="6\.0\.0\.0"' <<<"$manifest" \
    || fail "the manifest does not depend on common controls 6.0.0.0: $manifest"
fi

# The files. The loader looks for DLLs beside the program and in the system;
# Qt loads its plugins from the subfolders by name.
"${runner[@]}" --boot
prefix=
for arg in "${runner[@]}"; do [[ $arg == --prefix=* ]] && prefix=${arg#--prefix=}; done
prefix=${prefix:-${WINEPREFIX:-}}
system=$prefix/drive_c/windows/system32
[ -d "$system" ] || { echo "FAIL: no wine system folder at $system"; exit 1; }
declare -A is_system
while read -r name; do is_system[$name]=1; done < <(ls "$system" | lower)

declare -A top needed
plugins=()
while read -r file; do
  case $file in
    */*) plugins+=("$file") ;;
    *.dll) top[$(lower <<<"$file")]=$file ;;
    teskpdfviewer.exe | qpdfwidget-helper.exe) ;;
    *) fail "$file does not belong in the folder" ;;
  esac
done < <(cd "$folder" && find . -type f | sed 's|^\./||' | sort)

expected_plugins="platforms/qwindows.dll printsupport/windowsprintersupport.dll styles/qwindowsvistastyle.dll"
[ "${plugins[*]}" = "$expected_plugins" ] || fail "plugins are '${plugins[*]}', expected '$expected_plugins'"

# The engine helper the widget starts: there, and no console window either.
helper=$folder/qpdfwidget-helper.exe
if [ -f "$helper" ]; then
  grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$("$objdump" -p "$helper")" || fail "the helper is not a GUI-subsystem program"
else
  fail "no qpdfwidget-helper.exe in the folder"
fi

for file in teskpdfviewer.exe qpdfwidget-helper.exe "${top[@]}" "${plugins[@]}"; do
  while read -r dll; do
    name=$(lower <<<"$dll")
    if [ -n "${top[$name]:-}" ]; then
      needed[$name]=1
    elif [ -z "${is_system[$name]:-}" ]; then
      fail "$file imports $dll, which is neither in the folder nor part of Windows"
    fi
  done < <("$objdump" -p "$folder/$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
for name in "${!top[@]}"; do
  [ -n "${needed[$name]:-}" ] || fail "${top[$name]} is in the folder but nothing in it loads it"
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS: $(find "$folder" -type f | wc -l) files, $(du -sh "$folder" | cut -f1)"
