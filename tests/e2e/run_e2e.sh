#!/usr/bin/env bash
# The real program in a real X server (Xvfb) under a window manager (openbox).
#   run_e2e.sh CASE VIEWER MKPDF
# CASE is one of:
#   document         VIEWER report.final.pdf
#   missing-file     VIEWER missing.pdf
#   option-and-path  VIEWER -display :N report.final.pdf   (no DISPLAY set)
#   option-only      VIEWER -display :N                    (no DISPLAY set)
#   traced           VIEWER report.final.pdf under strace
# Each case checks the window: maximized, titled with the base name (or the
# program's name when nothing was loaded), carrying an icon, showing page
# pixels when a document was loaded, not loading the GL stack; then closes it
# through the window manager and expects exit status 0 and nothing printed.
# The program runs as under su or in a bare session: no runtime folder and no
# session bus. It must create nothing in its temporary folder and, in the
# traced case, start no other process (strace watches; the leak checker of a
# sanitizer build cannot work under it and is turned off there).
# Exits 77 (skipped) when Xvfb or openbox is not installed.
set -u

case_name=$1
viewer=$2
mkpdf=$3
here=$(cd "$(dirname "$0")" && pwd)

for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
for tool in xdotool xprop wmctrl import convert identify od strace; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

work=$(mktemp -d)
server_pids=()
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  for ((i = ${#server_pids[@]} - 1; i >= 0; i--)); do kill "${server_pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*"
  for f in out err; do
    [ -s "$work/app.$f" ] && { echo "--- program's std$f:"; cat "$work/app.$f"; }
  done
  [ -f "$work/shot.png" ] && cp "$work/shot.png" "$PWD/e2e_$case_name.png" && echo "screenshot kept in $PWD/e2e_$case_name.png"
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
poll() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Everything the programs might write or read per user stays in here.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# A private X server on a display it picks itself, and the window manager.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
server_pids+=($!)
poll 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n 1 "$work/display")
openbox --config-file "$here/openbox-rc.xml" >"$work/openbox.log" 2>&1 &
server_pids+=($!)
poll 10 eval 'wmctrl -m >/dev/null 2>&1' || fail "openbox did not start: $(cat "$work/openbox.log")"

doc=$work/report.final.pdf
QT_QPA_PLATFORM=offscreen "$mkpdf" "$doc" 3 || fail "could not write $doc"
untitled=$(basename "$viewer")
case $case_name in
  document|traced) command=("$viewer" "$doc");                        title=report;    pages=yes ;;
  missing-file)    command=("$viewer" "$work/missing.pdf");           title=$untitled; pages=no ;;
  option-and-path) command=(env -u DISPLAY "$viewer" -display "$DISPLAY" "$doc"); title=report; pages=yes ;;
  option-only)     command=(env -u DISPLAY "$viewer" -display "$DISPLAY");        title=$untitled; pages=no ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac

mkdir "$work/tmp"
tracer=()
if [ "$case_name" = traced ]; then
  tracer=(strace -f -qq -e trace=execve,fork,vfork,clone,clone3 -o "$work/trace")
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
fi
env -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS TMPDIR="$work/tmp" \
  "${tracer[@]}" "${command[@]}" >"$work/app.out" 2>"$work/app.err" </dev/null &
app_pid=$!

find_window() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before showing a window"
  viewer_pid=$app_pid
  [ ${#tracer[@]} -eq 0 ] || viewer_pid=$(pgrep -P "$app_pid" | head -n 1)
  [ -n "$viewer_pid" ] || return 1
  wid=$(xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1)
  [ -n "$wid" ]
}
poll 15 find_window || fail "no window appeared"

# Title, as the window manager sees it.
shown_title() { xprop -id "$wid" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'; }
[ "$(shown_title)" = "$title" ] || fail "title is '$(shown_title)', expected '$title'"

# Maximized: the state the program asked for, and the size the window got.
maximized() {
  local state
  state=$(xprop -id "$wid" _NET_WM_STATE)
  [[ $state == *_NET_WM_STATE_MAXIMIZED_VERT* && $state == *_NET_WM_STATE_MAXIMIZED_HORZ* ]]
}
poll 5 maximized || fail "window is not maximized: $(xprop -id "$wid" _NET_WM_STATE)"
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" -ge 1800 ] && [ "$HEIGHT" -ge 950 ] || fail "maximized window is only ${WIDTH}x$HEIGHT"

# The icon is the program's own: openbox gives windows without one a default.
# Compare with icons/pdf.png on the opaque pixels, which pass through the
# toolkit's premultiplied pixmaps unchanged.
icon_is_ours() {
  local png=$here/../../icons/pdf.png
  xprop -id "$wid" -notype 32c _NET_WM_ICON | sed 's/^_NET_WM_ICON = //' | tr -d ' ' | tr ',' '\n' >"$work/icon.shown"
  convert "$png" -depth 8 rgba:- | od -An -v -tu1 -w4 >"$work/icon.file"
  awk -v size="$(identify -format '%w %h' "$png")" '
    NR == FNR { shown[NR] = $0; next }
    { if ($4 == 255) { opaque++; if (shown[FNR + 2] != 4278190080 + $1 * 65536 + $2 * 256 + $3) wrong++ } }
    END { split(size, s, " "); exit !(shown[1] == s[1] && shown[2] == s[2] && opaque > 0 && !wrong) }
  ' "$work/icon.shown" "$work/icon.file"
}
icon_is_ours || fail "window does not carry icons/pdf.png: $(xprop -id "$wid" _NET_WM_ICON | head -n 1)"

# Page pixels: a lot of white paper and some dark letters, not just the
# grey background or blank pages. Rendering is asynchronous; give it time.
fraction() { convert "$work/shot.png" -colorspace Gray "$@" -format '%[fx:mean]' info:; }
page_shown() {
  import -window "$wid" "$work/shot.png" 2>/dev/null || return 1
  white=$(fraction -threshold 94%)
  dark=$(fraction -negate -threshold 75%)
  awk -v w="$white" -v d="$dark" 'BEGIN { exit !(w > 0.3 && d > 0.002) }'
}
if [ "$pages" = yes ]; then
  poll 10 page_shown || fail "no page shown (white $white, dark $dark)"
fi

# The window draws with the raster engine alone: the GL stack, some 50 MB
# and a tenth of a second at start, is never loaded.
if grep -E 'libGLX_mesa|swrast_dri|libLLVM' "/proc/$viewer_pid/maps" >"$work/gl.maps"; then
  fail "the program loaded the GL stack: $(head -n 3 "$work/gl.maps")"
fi

# Close it politely through the window manager; the program ends with 0.
wmctrl -i -c "$wid"
poll 10 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the program did not end after its window was closed"
wait "$app_pid"
status=$?
app_pid=
[ "$status" -eq 0 ] || fail "exit status $status"
[ -s "$work/app.out" ] && fail "the program wrote to stdout"
[ -s "$work/app.err" ] && fail "the program wrote to stderr"

# No other program: one process, threads only.
if [ ${#tracer[@]} -gt 0 ]; then
  # strace pads the process number: compare it as a field.
  spawned=$(awk 'NR == 1 { first = $1 }
                 /(execve|fork|vfork|clone3?)\(/ && !/CLONE_THREAD/ && !($1 == first && $2 ~ /^execve\(/)' \
            "$work/trace")
  [ -z "$spawned" ] || fail "the program started another process: $(echo "$spawned" | head -n 3)"
fi
created=$(ls -A "$work/tmp")
[ -z "$created" ] || fail "the program created $created in its temporary folder"
echo "PASS ($case_name)"
