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
for tool in msiinfo cmake strings; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh windows)"; exit 1; }
done
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
wine_() { "${runner[@]}" "$@" </dev/null; }
# A key and everything under it, from one `reg query /s` (a wine program
# each: a second or so), as lines "KEY|" and "KEY|NAME|DATA"; reg prints
# the keys from HKEY_CURRENT_USER\..., HKEY_LOCAL_MACHINE\...
reg_dump() {
  wine_ reg query "$1" /s 2>/dev/null | tr -d '\r' \
    | awk -F'    ' '/^HKEY_/ { key = $0; print key "|"; next } NF >= 3 && $1 == "" { print key "|" $2 "|" $4 }' || true
}
# The data of value NAME (the default value without one) of KEY in a dump;
# fails when it is not there.
value_in() {  # value_in DUMP KEY [NAME]
  # (Through the environment: awk -v would read the backslashes as escapes.)
  KEY=$2 NAME=${3:-(Default)} awk -F'|' '
    $1 == ENVIRON["KEY"] && $2 == ENVIRON["NAME"] { if ($3 != "(value not set)") print $3; found = 1 }
    END { exit !found }' <<<"$1"
}
key_in() { grep -qxF "$2|" <<<"$1"; }  # key_in DUMP KEY

# --- the package ------------------------------------------------------------
property() { msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' -v p="$1" '$1 == p { print $2 }'; }
rows() { msiinfo export "$msi" "$1" 2>/dev/null | tail -n +4 | tr -d '\r'; }
# wixl writes every table, most of them empty: what matters is their rows.
for table in File Component Directory Feature FeatureComponents Media Registry Shortcut Icon \
             Upgrade LaunchCondition RemoveFile CustomAction; do
  [ -n "$(rows "$table")" ] || fail "the package's $table table is empty or missing"
done
# The order that makes an upgrade replace the older version, and the folder
# chosen before the directories are resolved.
sequence=$(rows InstallExecuteSequence | sort -t$'\t' -k3,3n | cut -f1 | tr '\n' ' ')
[[ $sequence == *FindRelatedProducts*RemoveExistingProducts* &&
   $sequence == *PerMachineFolder*CostFinalize*InstallValidate\ RemoveExistingProducts\ InstallInitialize* ]] \
  || fail "the actions are out of order: $sequence"
[ "$(rows Shortcut | cut -f2,5)" = $'ProgramMenuFolder\t[#f_teskpdfviewer_exe]' ] \
  || fail "the Start menu entry is not a shortcut to the program: $(rows Shortcut)"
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
# The lines of msiexec's log that say what went wrong (wine writes it in
# ASCII, Windows in UTF-16: the zero bytes go).
show_log() { [ -f "$work/$1" ] && tr -d '\0\r' <"$work/$1" | grep -iE 'error|fail|return value 3' | head -n 20; }

"${runner[@]}" --boot
# What opens .pdf files before (wine has its own program for them, for all users).
user_pdf=$(value_in "$(reg_dump 'HKCU\Software\Classes\.pdf')" 'HKEY_CURRENT_USER\Software\Classes\.pdf' || true)
machine_pdf=$(value_in "$(reg_dump 'HKLM\Software\Classes\.pdf')" 'HKEY_LOCAL_MACHINE\Software\Classes\.pdf' || true)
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
exe='C:\users\'$user'\AppData\Local\Programs\Tesk PDF Viewer\teskpdfviewer.exe'
# The Start menu entry: a shortcut whose target (in its link information, in
# the ANSI code page) is the installed program.
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tesk PDF Viewer.lnk"
if [ -f "$shortcut" ]; then
  strings -a "$shortcut" | grep -qxF "$exe" || fail "the Start menu entry does not start $exe: $(strings -a "$shortcut" | tail -n 1)"
else
  fail "no Start menu entry: $(ls "$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" 2>&1)"
fi
# "Open with": the application with its open command and supported types,
# the ProgID with its icon and open command, listed under .pdf.
c='HKEY_CURRENT_USER\Software\Classes'
check_classes() {  # check_classes 'HKCU\Software\Classes' 'HKEY_CURRENT_USER\Software\Classes' EXE DEFAULT
  local c=$2 exe=$3 default=$4 dump
  dump=$(for key in Applications\\teskpdfviewer.exe TeskPdfViewer.Document .pdf; do reg_dump "$1\\$key"; done)
  [ "$(value_in "$dump" "$c\\Applications\\teskpdfviewer.exe\\shell\\open\\command")" = "\"$exe\" \"%1\"" ] \
    || fail "the application's open command under $c is '$(value_in "$dump" "$c\\Applications\\teskpdfviewer.exe\\shell\\open\\command")'"
  value_in "$dump" "$c\\Applications\\teskpdfviewer.exe\\SupportedTypes" .pdf >/dev/null \
    || fail "the application does not list .pdf among its supported types under $c"
  value_in "$dump" "$c\\.pdf\\OpenWithProgids" TeskPdfViewer.Document >/dev/null \
    || fail "TeskPdfViewer.Document is not in .pdf's OpenWithProgids under $c"
  [ "$(value_in "$dump" "$c\\TeskPdfViewer.Document\\DefaultIcon")" = "\"$exe\",0" ] \
    || fail "the ProgID's icon under $c is '$(value_in "$dump" "$c\\TeskPdfViewer.Document\\DefaultIcon")'"
  [ "$(value_in "$dump" "$c\\TeskPdfViewer.Document\\shell\\open\\command")" = "\"$exe\" \"%1\"" ] \
    || fail "the ProgID's open command under $c is '$(value_in "$dump" "$c\\TeskPdfViewer.Document\\shell\\open\\command")'"
  [ "$(value_in "$dump" "$c\\.pdf")" = "$default" ] \
    || fail "the install changed the default for .pdf under $c from '$default' to '$(value_in "$dump" "$c\\.pdf")'"
}
check_classes 'HKCU\Software\Classes' "$c" "$exe" "$user_pdf"
# The entry of installed apps (wine keeps it under HKLM for either kind of
# install) and the icon Windows Installer copied for it.
u='HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall'
entries=$(reg_dump 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall')
[ "$(value_in "$entries" "$u\\$product_code" DisplayName)" = "Tesk PDF Viewer" ] || fail "no entry of installed apps at $u\\$product_code"
[ "$(value_in "$entries" "$u\\$product_code" DisplayVersion)" = "$version" ] \
  || fail "the entry's version is '$(value_in "$entries" "$u\\$product_code" DisplayVersion)'"
[ "$(value_in "$entries" "$u\\$product_code" Publisher)" = "$(property Manufacturer)" ] \
  || fail "the entry's publisher is '$(value_in "$entries" "$u\\$product_code" Publisher)'"
product_icon=$(reg_dump 'HKCU\Software\Microsoft\Installer\Products' | awk -F'|' '$2 == "ProductIcon" { print $3; exit }')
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
# Once more when the X server or the window manager did not come up (seen
# on the shared machine under load), which says nothing of the program.
run_installed() { bash "$source_dir/tests/e2e/run_e2e.sh" document "$installed/teskpdfviewer.exe" "$mkpdf" "${given_runner[@]}"; }
if ! run_installed >"$work/e2e.log" 2>&1; then
  cat "$work/e2e.log"
  if grep -qE '^FAIL \(document\): (Xvfb|openbox) did not start' "$work/e2e.log"; then
    echo "note: the X server or window manager did not start; once more"
    run_installed || fail "the installed program"
  else
    fail "the installed program"
  fi
else
  cat "$work/e2e.log"
fi
left=$(changes run)
[ -z "$left" ] || fail "running the program changed wine's drive or registry: $left"
stop
ok "the installed program runs and writes nothing"

# --- upgrade ------------------------------------------------------------------
wait "$next_build" || { cat "$work/next-build.log"; fail "could not build the $next package"; }
next_build=
stop
msiexec_ upgrade.log /i "$(winpath "$work/next.msi")" || { fail "msiexec /i of $next failed ($?)"; show_log upgrade.log; stop; }
entries=$(reg_dump 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall')
count=$(grep -c '|DisplayName|Tesk PDF Viewer$' <<<"$entries" || true)
[ "$count" = 1 ] || fail "$count entries of installed apps after the upgrade, expected 1"
next_code=$(msiinfo export "$work/next.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
[ "$(value_in "$entries" "$u\\$next_code" DisplayVersion)" = "$next" ] || fail "the entry of $next is missing or says another version"
key_in "$entries" "$u\\$product_code" && fail "the entry of $version is still there"
diff -r "$work/next-folder" "$installed" >"$work/upgraded.diff" || fail "the upgraded folder is not the new one: $(cat "$work/upgraded.diff")"
# Downgrades are refused (the MajorUpgrade's launch condition).
if msiexec_ downgrade.log /i "$(winpath "$msi")"; then
  fail "the $version package installed over $next"
fi
[ "$(value_in "$(reg_dump "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$next_code")" \
               "$u\\$next_code" DisplayVersion)" = "$next" ] || fail "the refused downgrade removed $next"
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
check_classes 'HKLM\Software\Classes' 'HKEY_LOCAL_MACHINE\Software\Classes' \
  'C:\Program Files\Tesk PDF Viewer\teskpdfviewer.exe' "$machine_pdf"
key_in "$(reg_dump 'HKCU\Software\Classes\Applications\teskpdfviewer.exe')" "$c\\Applications\\teskpdfviewer.exe" \
  && fail "an install for all users registered under HKCU"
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
