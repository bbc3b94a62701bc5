#!/usr/bin/env bash
# The Windows Installer package, under wine's msiexec:
#   check_msi.sh MSI FOLDER VERSION MKPDF WINE-RUN...
# MSI was built from FOLDER (the folder a user unpacks) with the project's
# VERSION by dist/windows/msi.cmake. Checked, in this order:
#  - the package: its tables and properties (msiinfo), its files those of
#    the folder;
#  - a per-user install (msiexec /i /qn): the folder's files in
#    %LOCALAPPDATA%\Programs\Tesk PDF Viewer, the Start menu entry, "Open
#    with" for .pdf without becoming the default, the entry of installed apps
#    with version, publisher and icon; the installed program opens a
#    document (tests/e2e/run_e2e.sh, case document) and writes nothing;
#  - an upgrade by a package of the next version, built here from a changed
#    copy of the folder: one entry, the new version, the new files; the older
#    package then refuses to install over it;
#  - the uninstall (msiexec /x /qn): wine's drive and registry as before the
#    install;
#  - an install for all users (ALLUSERS=1) into Program Files with the
#    registrations under HKEY_LOCAL_MACHINE, and its uninstall.
# The wine prefix is the one of WINE-RUN (tests/windows/wine-run.sh and its
# options); nothing else may use it meanwhile (the test runs serially).
set -euo pipefail

msi=$(realpath "$1") folder=$(realpath "$2") version=$3 mkpdf=$4
shift 4
given_runner=("$@")
runner=("$@" --dlls=)   # msiexec and reg need no DLLs of the build
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
prefix=
for arg in "${runner[@]}"; do [[ $arg == --prefix=* ]] && prefix=${arg#--prefix=}; done
prefix=${prefix:-${WINEPREFIX:-}}
work=$(mktemp -d)
next_build=
trap '[ -z "$next_build" ] || kill "$next_build" 2>/dev/null; wait; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok ($((SECONDS - started)) s): $*"; }
started=$SECONDS
stop() { [ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }; }
for tool in msiinfo cmake; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh windows)"; exit 1; }
done
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
wine_() { "${runner[@]}" "$@" </dev/null; }
# A registry value as reg prints it ("    NAME    REG_SZ    DATA"), or nothing.
reg_value() {  # reg_value KEY NAME|""
  local out
  if [ -n "$2" ]; then out=$(wine_ reg query "$1" /v "$2" 2>/dev/null) || return 0
  else out=$(wine_ reg query "$1" /ve 2>/dev/null) || return 0; fi
  tr -d '\r' <<<"$out" | awk -v name="${2:-(Default)}" '
    { line = $0; sub(/^ +/, "", line) }
    index(line, name "    ") == 1 {
      sub(/^[^ ]+( [^ ]+)* +REG_[A-Z_]+ */, "", line)
      if (line != "(value not set)") print line
      found = 1; exit
    }
    END { exit !found }' || true
}
has_key() { wine_ reg query "$1" >/dev/null 2>&1; }

# --- the package ------------------------------------------------------------
property() { msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' -v p="$1" '$1 == p { print $2 }'; }
tables=$(msiinfo tables "$msi")
for table in File Component Directory Feature FeatureComponents Media Registry Shortcut Icon \
             Upgrade LaunchCondition RemoveFile CustomAction InstallExecuteSequence; do
  grep -qx "$table" <<<"$tables" || fail "the package has no $table table"
done
[ "$(property ProductVersion)" = "$version" ] || fail "ProductVersion is '$(property ProductVersion)', expected $version"
[ "$(property UpgradeCode)" = "{7A0E6939-A78D-400C-B53B-ECB42B10550B}" ] \
  || fail "UpgradeCode is '$(property UpgradeCode)': upgrades would not find the installed version"
[ "$(property ProductName)" = "Tesk PDF Viewer" ] || fail "ProductName is '$(property ProductName)'"
[ -n "$(property Manufacturer)" ] || fail "no Manufacturer (the publisher installed apps show)"
icon=$(property ARPPRODUCTICON)
# (msiinfo writes the icons it exports into ./Icon/: it runs in the scratch folder.)
(cd "$work" && msiinfo export "$msi" Icon) | tr -d '\r' | cut -f1 | grep -qx "${icon:-none}" \
  || fail "ARPPRODUCTICON '$icon' names no icon of the Icon table"
[ -z "$(property ALLUSERS)" ] || fail "ALLUSERS is '$(property ALLUSERS)': the default must be a per-user install"
summary=$(msiinfo suminfo "$msi")
grep -q '^Template: x64;' <<<"$summary" || fail "not a package for x64: $(grep '^Template' <<<"$summary")"
# Word count bit 3: no elevation needed, so Windows asks for no administrator.
source_flags=$(sed -n 's/^Source: \([0-9]*\).*/\1/p' <<<"$summary")
(( ${source_flags:-0} & 8 )) || fail "the package asks for elevation (word count ${source_flags:-none})"
# Every registration follows the install: HKCU per user, HKLM for all users.
roots=$(msiinfo export "$msi" Registry | tail -n +4 | cut -f2 | sort -u | tr '\n' ' ')
[ "$roots" = "-1 " ] || fail "registry rows have the roots '$roots', expected only -1 (user or machine)"
msiinfo export "$msi" Registry | tail -n +4 | awk -F'\t' '$3 ~ /^Software\\Classes\\\.pdf$/ && $4 == ""' | grep -q . \
  && fail "the package sets the default program for .pdf"
# The files are the folder's: names and sizes.
(cd "$folder" && find . -type f -printf '%f %s\n' | LC_ALL=C sort) >"$work/folder.files"
msiinfo export "$msi" File | tail -n +4 | tr -d '\r' | awk -F'\t' '{ n = $3; sub(/^.*\|/, "", n); print n, $4 }' \
  | LC_ALL=C sort >"$work/package.files"
diff "$work/folder.files" "$work/package.files" >"$work/files.diff" \
  || fail "the package's files are not the folder's (< folder, > package): $(cat "$work/files.diff")"
product_code=$(property ProductCode)
stop
# The package of the next version, for the upgrade: built meanwhile (some
# 20 s of compressing) from a copy of the folder with a changed program.
IFS=. read -r major minor patch <<<"$version"
next=$major.$minor.$((patch + 1))
cp -a "$folder" "$work/next-folder"
echo "upgraded to $next" >>"$work/next-folder/teskpdfviewer.exe"   # trailing bytes a PE loader ignores
cmake -DFOLDER="$work/next-folder" -DVERSION="$next" -DOUTPUT="$work/next.msi" \
  -P "$source_dir/dist/windows/msi.cmake" >"$work/next-build.log" 2>&1 &
next_build=$!
ok "the package ($(wc -l <"$work/package.files") files, $(du -h "$msi" | cut -f1))"

# --- install ------------------------------------------------------------------
# What wine's drive and registry hold: every file, and every registry key
# and value as "hive:key" and "hive:key: value", without the times wine
# stamps on keys.
snapshot() {
  "${runner[@]}" --stop
  (cd "$prefix/drive_c" && find . -mindepth 1 | LC_ALL=C sort) >"$work/$1.files"
  for hive in system user; do
    awk -v hive="$hive" '
      /^#/ || /^WINE REGISTRY/ || /^$/ { next }
      /^\[/ { key = $0; sub(/^\[/, "", key); sub(/\] [0-9]+$/, "", key); print hive ":" key; next }
      { line = line $0; if (line ~ /\\$/) { sub(/\\$/, "", line); next } print hive ":" key ": " line; line = "" }
    ' "$prefix/$hive.reg"
  done | LC_ALL=C sort >"$work/$1.reg"
}
# Lists what changed since snapshot $1 (< gone, > new), but for
#  - what wine's Windows Installer keeps for itself once it has run, as
#    Windows has it in every profile: its folders (the profile's and its
#    cache), and the empty keys of its lists of products, features,
#    components and upgrade codes;
#  - what wine rewrites at each start: the devices under System (display
#    adapters, monitors, their driver dates) and the network cards.
changes() {
  snapshot now
  diff "$work/$1.files" "$work/now.files" | grep '^[<>]' \
    | grep -Ev '^> \./users/[^/]+/AppData/Roaming/Microsoft/Installer$|^> \./windows/Installer$' || true
  diff "$work/$1.reg" "$work/now.reg" | grep '^[<>]' \
    | grep -Ev '^[<>] system:(System\\\\|Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\NetworkCards)' \
    | grep -Ev '^> (system|user):Software\\\\(Microsoft\\\\(Windows\\\\CurrentVersion\\\\)?|Classes\\\\)Installer(\\\\UserData(\\\\S-[0-9-]+)?)?(\\\\(UpgradeCodes|Features|Products|Components))?$' || true
}
msiexec_() {  # msiexec_ LOG ARGS...: the status of msiexec, its log kept for failures
  local log=$1 status=0; shift
  wine_ msiexec "$@" /qn /l*v "$(winpath "$work/$log")" >/dev/null 2>&1 || status=$?
  return "$status"
}
show_log() { [ -f "$work/$1" ] && iconv -f UTF-16LE -t UTF-8 "$work/$1" 2>/dev/null | grep -iE 'error|fail|return value 3' | head -n 20; }

"${runner[@]}" --boot
snapshot before
msiexec_ install.log /i "$(winpath "$msi")" || { fail "msiexec /i failed ($?)"; show_log install.log; stop; }
user=$(wine_ cmd /c echo %USERNAME% | tr -d '\r')
profile=$prefix/drive_c/users/$user
installed=$profile/AppData/Local/Programs/Tesk\ PDF\ Viewer
if [ -d "$installed" ]; then
  diff -r "$folder" "$installed" >"$work/installed.diff" || fail "the installed folder differs from the folder: $(cat "$work/installed.diff")"
else
  fail "nothing in %LOCALAPPDATA%\\Programs\\Tesk PDF Viewer"
fi
[ -f "$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tesk PDF Viewer.lnk" ] \
  || fail "no Start menu entry: $(ls "$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" 2>&1)"
exe='C:\users\'$user'\AppData\Local\Programs\Tesk PDF Viewer\teskpdfviewer.exe'
classes='HKCU\Software\Classes'
[ "$(reg_value "$classes\\Applications\\teskpdfviewer.exe\\shell\\open\\command" "")" = "\"$exe\" \"%1\"" ] \
  || fail "the application's open command is '$(reg_value "$classes\\Applications\\teskpdfviewer.exe\\shell\\open\\command" "")'"
has_key "$classes\\Applications\\teskpdfviewer.exe\\SupportedTypes" && \
  wine_ reg query "$classes\\Applications\\teskpdfviewer.exe\\SupportedTypes" /v .pdf >/dev/null 2>&1 \
  || fail "the application does not list .pdf among its supported types"
wine_ reg query "$classes\\.pdf\\OpenWithProgids" /v TeskPdfViewer.Document >/dev/null 2>&1 \
  || fail "TeskPdfViewer.Document is not in .pdf's OpenWithProgids"
[ "$(reg_value "$classes\\TeskPdfViewer.Document\\DefaultIcon" "")" = "\"$exe\",0" ] \
  || fail "the ProgID's icon is '$(reg_value "$classes\\TeskPdfViewer.Document\\DefaultIcon" "")'"
[ "$(reg_value "$classes\\TeskPdfViewer.Document\\shell\\open\\command" "")" = "\"$exe\" \"%1\"" ] \
  || fail "the ProgID's open command is '$(reg_value "$classes\\TeskPdfViewer.Document\\shell\\open\\command" "")'"
[ -z "$(reg_value "$classes\\.pdf" "")" ] || fail "the install made itself the default for .pdf"
# The entry of installed apps (wine keeps it under HKLM for either kind of
# install) and the icon Windows Installer copied for it.
uninstall="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product_code"
[ "$(reg_value "$uninstall" DisplayName)" = "Tesk PDF Viewer" ] || fail "no entry of installed apps at $uninstall"
[ "$(reg_value "$uninstall" DisplayVersion)" = "$version" ] || fail "the entry's version is '$(reg_value "$uninstall" DisplayVersion)'"
[ "$(reg_value "$uninstall" Publisher)" = "$(property Manufacturer)" ] || fail "the entry's publisher is '$(reg_value "$uninstall" Publisher)'"
product_icon=$(wine_ reg query 'HKCU\Software\Microsoft\Installer\Products' /s /v ProductIcon 2>/dev/null | tr -d '\r' \
               | sed -n 's/^ *ProductIcon *REG_SZ *//p' | head -n 1)
if [[ $product_icon == 'C:\'* ]]; then
  linux_icon=$prefix/drive_c/$(tr '\\' / <<<"${product_icon#C:\\}")
  cmp -s "$linux_icon" "$source_dir/icons/teskpdfviewer.ico" || fail "the entry's icon $product_icon is not icons/teskpdfviewer.ico"
else
  fail "the entry has no icon (ProductIcon '$product_icon')"
fi
stop
ok "installed per user, registered"

# The installed program, as a user starts it; it writes nothing anywhere.
snapshot run
[ -n "${SKIP_RUN:-}" ] || bash "$source_dir/tests/e2e/run_e2e.sh" document "$installed/teskpdfviewer.exe" "$mkpdf" "${given_runner[@]}" || fail "the installed program"
left=$(changes run)
[ -z "$left" ] || fail "running the program changed wine's drive or registry: $left"
stop
ok "the installed program runs and writes nothing"

# --- upgrade ------------------------------------------------------------------
wait "$next_build" || { cat "$work/next-build.log"; fail "could not build the $next package"; }
next_build=
stop
msiexec_ upgrade.log /i "$(winpath "$work/next.msi")" || { fail "msiexec /i of $next failed ($?)"; show_log upgrade.log; stop; }
entries=$(wine_ reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /v DisplayName 2>/dev/null \
          | tr -d '\r' | grep -c 'REG_SZ *Tesk PDF Viewer$' || true)
[ "$entries" = 1 ] || fail "$entries entries of installed apps after the upgrade, expected 1"
next_code=$(msiinfo export "$work/next.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
[ "$(reg_value "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$next_code" DisplayVersion)" = "$next" ] \
  || fail "the entry of $next is missing or says another version"
has_key "$uninstall" && fail "the entry of $version is still there"
diff -r "$work/next-folder" "$installed" >"$work/upgraded.diff" || fail "the upgraded folder is not the new one: $(cat "$work/upgraded.diff")"
# Downgrades are refused (the MajorUpgrade's launch condition).
if msiexec_ downgrade.log /i "$(winpath "$msi")"; then
  fail "the $version package installed over $next"
fi
[ "$(reg_value "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$next_code" DisplayVersion)" = "$next" ] \
  || fail "the refused downgrade removed $next"
stop
ok "$next replaced $version; $version refuses to replace $next"

# --- uninstall ----------------------------------------------------------------
msiexec_ uninstall.log /x "$(winpath "$work/next.msi")" || { fail "msiexec /x failed ($?)"; show_log uninstall.log; }
left=$(changes before)
[ -z "$left" ] || fail "the uninstall left (< gone, > new): $left"
stop
ok "the uninstall removed every file, shortcut and registry key"

# --- for all users --------------------------------------------------------------
msiexec_ machine.log /i "$(winpath "$msi")" ALLUSERS=1 || { fail "msiexec /i ALLUSERS=1 failed ($?)"; show_log machine.log; stop; }
machine_dir="$prefix/drive_c/Program Files/Tesk PDF Viewer"
diff -r "$folder" "$machine_dir" >/dev/null 2>&1 || fail "Program Files\\Tesk PDF Viewer does not hold the folder"
[ -d "$installed" ] && fail "an install for all users went to the user's folder"
[ "$(reg_value 'HKLM\Software\Classes\Applications\teskpdfviewer.exe\shell\open\command' "")" = '"C:\Program Files\Tesk PDF Viewer\teskpdfviewer.exe" "%1"' ] \
  || fail "no open command under HKLM for an install for all users"
has_key "$classes\\Applications\\teskpdfviewer.exe" && fail "an install for all users registered under HKCU"
if [ ! -f "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tesk PDF Viewer.lnk" ]; then
  if [ -f "$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tesk PDF Viewer.lnk" ]; then
    echo "SKIP (wine): the Start menu entry for all users is in the user's Start menu: wine's ProgramMenuFolder ignores ALLUSERS"
  else
    fail "no Start menu entry for all users"
  fi
fi
# Wine does not restore ALLUSERS=1 when it removes an install for all users,
# and would look for the files and keys in the user's places: it is given.
msiexec_ machine-uninstall.log /x "$(winpath "$msi")" ALLUSERS=1 \
  || { fail "msiexec /x of the install for all users failed ($?)"; show_log machine-uninstall.log; }
echo "note (wine): the install for all users was removed with ALLUSERS=1 given again, which wine does not restore itself"
left=$(changes before)
[ -z "$left" ] || fail "the uninstall for all users left (< gone, > new): $left"
stop
ok "installed for all users and uninstalled"
echo "PASS"
