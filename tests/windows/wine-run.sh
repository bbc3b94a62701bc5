#!/usr/bin/env bash
# Runs a program of the Windows build under wine, the way the tests need it.
#   wine-run.sh [--prefix=DIR] [--dlls=DIR:DIR...] [--exec] PROGRAM.exe [ARGS...]
#   wine-run.sh [--prefix=DIR] --boot | --stop
# --prefix  the wine prefix, private to the build; made on first use (10-20 s),
#           or by --boot alone. Default: $WINEPREFIX.
# --stop    waits for the prefix's programs and services to end, and ends
#           them after 30 s.
# --dlls    Linux folders where the program finds the DLLs it needs (Qt's, the
#           compiler's runtime); an empty list leaves it with its own folder
#           and the system's, as on a user's machine. A later --dlls wins.
# --exec    becomes the program, which keeps this process id (to find its
#           windows by). Its output should go to files: wine's server keeps
#           the program's standard output and error open for as long as the
#           session lasts. Without --exec they are collected in files and
#           passed on when the program has ended.
# Wine hands Windows programs no QT_* variable, lest a Linux desktop's Qt
# settings reach them: those set here are passed on under the names wine
# renames back. Wine's own messages are off.
set -euo pipefail

prefix=${WINEPREFIX:-}
dlls=
boot=no
stop=no
become=no
while [ $# -gt 0 ]; do
  case $1 in
    --prefix=*) prefix=${1#--prefix=} ;;
    --dlls=*)   dlls=${1#--dlls=} ;;
    --boot)     boot=yes ;;
    --stop)     stop=yes ;;
    --exec)     become=yes ;;
    *) break ;;
  esac
  shift
done
[ -n "$prefix" ] || { echo "wine-run.sh: no wine prefix (--prefix or WINEPREFIX)" >&2; exit 2; }
command -v wine >/dev/null || { echo "wine-run.sh: wine is not installed (scripts/deps.sh windows)" >&2; exit 2; }

export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64
if [ "$stop" = yes ]; then
  [ -d "$WINEPREFIX" ] || exit 0
  timeout 30 wineserver --wait || wineserver --kill
  exit 0
fi
# No .NET or HTML engine: nothing here needs them, and wine would offer to
# download them. No menu builder: it turns the Start menu entries that
# installers make into desktop entries in the Linux user's home.
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'

# Made once, by whoever comes first; the others wait for it.
booted=$WINEPREFIX/.booted
if [ ! -f "$booted" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$booted" ]; then
      wineboot --init >/dev/null 2>&1
      # A program that crashes prints where and ends, instead of waiting
      # in a dialog for someone to click.
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      wineserver --wait
      touch "$booted"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
[ "$boot" = yes ] && exit 0
[ $# -gt 0 ] || { echo "wine-run.sh: no program given" >&2; exit 2; }

# Linux folders as Windows paths on drive Z:, which is /.
path=
IFS=: read -r -a folders <<<"$dlls"
for folder in "${folders[@]}"; do
  [ -n "$folder" ] && path+="${path:+;}Z:${folder//\//\\}"
done
if [ -n "$path" ]; then export WINEPATH=$path; else unset WINEPATH; fi

# Qt's offscreen platform reads its fonts from a folder, not from the system.
fonts=/usr/share/fonts/truetype/dejavu
export QT_QPA_FONTDIR=${QT_QPA_FONTDIR:-Z:${fonts//\//\\}}
for name in $(compgen -e); do
  if [[ $name == QT_* ]]; then export "WINE$name=${!name}"; fi
done
# A program started from a terminal by wine has no console window, so Qt
# would log (and Qt Test report) to the debugger instead of stderr and stdout.
export WINEQT_FORCE_STDERR_LOGGING=1

# The first program of a session starts wine's services, which keep its
# standard output and error open for as long as the session lasts: a test's
# output would not end with the test. A program that has neither starts it.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
[ "$become" = yes ] && exec wine "$@"

output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
wine "$@" >"$output" 2>"$errors" &
program=$!
trap 'kill "$program" 2>/dev/null' TERM INT
status=0
wait "$program" || status=$?
if kill -0 "$program" 2>/dev/null; then  # interrupted: the program is ending
  wait "$program" || true
fi
cat "$output"
cat "$errors" >&2
exit "$status"
