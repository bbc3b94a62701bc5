#!/usr/bin/env bash
# The real program in a real X server (Xvfb) under a window manager (openbox).
#   run_e2e.sh CASE VIEWER MKPDF [WINE-RUN...]
# CASE is one of:
#   document         VIEWER report.final.pdf
#   missing-file     VIEWER missing.pdf
#   option-and-path  VIEWER -display :N report.final.pdf   (no DISPLAY set)
#   option-only      VIEWER -display :N                    (no DISPLAY set)
#   traced           VIEWER report.final.pdf under strace
#   paging           VIEWER heavy.pdf: every other page takes the engine
#                    seconds; thousands of Page Down presses a millisecond
#                    apart, then Home: the window must still answer, show
#                    the first page and close
#   link-preview     VIEWER equation.pdf: the pointer resting on the
#                    reference to an equation shows the preview of its
#                    place (the coloured blocks around it); moving away
#                    closes it
# Each case checks the window: maximized, titled with the base name (or the
# program's name when nothing was loaded), carrying an icon, showing page
# pixels when a document was loaded, not loading the GL stack; then closes it
# through the window manager and expects exit status 0 and nothing printed.
# The program runs as under su or in a bare session: no runtime folder and no
# session bus. It must create nothing in its temporary folder and, in the
# traced case, start no other process (strace watches; the leak checker of a
# sanitizer build cannot work under it and is turned off there).
#
# With a wine runner after MKPDF (tests/windows/wine-run.sh and its
# options), VIEWER and MKPDF are programs of the Windows build and run under
# wine: MKPDF with the runner's DLLs, VIEWER with those of its own folder
# alone. Paths are given as Windows paths (Z:\...). The cases are then:
#   no-argument      VIEWER                                 (status 1, no window)
#   document         VIEWER report.final.pdf
#   missing-file     VIEWER missing.pdf
#   option-and-path  VIEWER -qwindowtitle "Set by option" report.final.pdf
#                    (the title is the option's, the pages are the document's)
#   non-ascii        VIEWER "Ελληνικά Кириллица 漢字 हिन्दी.pdf": a name that no
#                    ANSI code page holds, so only the wide command line has it
# Exits 77 (skipped) when Xvfb or openbox is not installed.
set -u

case_name=$1
viewer=$2
mkpdf=$3
shift 3
runner=("$@")
here=$(cd "$(dirname "$0")" && pwd)
windows=no
[ ${#runner[@]} -gt 0 ] && windows=yes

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
  # Wine's services outlive the program by a few seconds, still on this display.
  [ "$windows" = yes ] && "${runner[@]}" --stop >/dev/null 2>&1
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
# Wine turns the command line into wide characters from the locale's
# encoding, and xprop prints titles in it.
[ "$windows" = yes ] && export LC_ALL=C.UTF-8
# Seconds for a window to appear; wine starts its services first.
patience=15
[ "$windows" = yes ] && patience=60

# A private X server on a display it picks itself, and the window manager.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
server_pids+=($!)
poll 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n 1 "$work/display")
# On a loaded machine openbox now and then fails to open a display that
# has just come up; it is started again then.
start_openbox() {
  openbox --config-file "$here/openbox-rc.xml" >"$work/openbox.log" 2>&1 &
  server_pids+=($!)
  poll 10 eval 'wmctrl -m >/dev/null 2>&1'
}
start_openbox || start_openbox || start_openbox || fail "openbox did not start: $(cat "$work/openbox.log")"

doc=$work/report.final.pdf
untitled=$(basename "$viewer" .exe)
status_expected=0
if [ "$windows" = no ]; then
  QT_QPA_PLATFORM=offscreen "$mkpdf" "$doc" 3 || fail "could not write $doc"
  case $case_name in
    document|traced) command=("$viewer" "$doc");                        title=report;    pages=yes ;;
    missing-file)    command=("$viewer" "$work/missing.pdf");           title=$untitled; pages=no ;;
    option-and-path) command=(env -u DISPLAY "$viewer" -display "$DISPLAY" "$doc"); title=report; pages=yes ;;
    option-only)     command=(env -u DISPLAY "$viewer" -display "$DISPLAY");        title=$untitled; pages=no ;;
    paging)
      QT_QPA_PLATFORM=offscreen "$mkpdf" --heavy "$work/heavy.pdf" 1500 || fail "could not write heavy.pdf"
      command=("$viewer" "$work/heavy.pdf"); title=heavy; pages=yes ;;
    link-preview)
      QT_QPA_PLATFORM=offscreen "$mkpdf" --equation "$work/equation.pdf" || fail "could not write equation.pdf"
      command=("$viewer" "$work/equation.pdf"); title=equation; pages=yes ;;
    *) echo "unknown case $case_name"; exit 2 ;;
  esac
else
  winpath() { local p=${1//\//\\}; echo "Z:$p"; }
  # Nothing of the build may be in the working folder, where Windows looks for DLLs first.
  cd "$work"
  # A session of the tests before may still be ending, with no display.
  "${runner[@]}" --stop
  QT_QPA_PLATFORM=offscreen "${runner[@]}" "$mkpdf" "$(winpath "$doc")" 3 || fail "could not write $doc"
  # The viewer finds its DLLs beside it or nowhere; its process is the one
  # whose windows are looked for.
  wine_viewer=("${runner[@]}" --dlls= --exec "$viewer")
  case $case_name in
    no-argument)     command=("${wine_viewer[@]}");                                 status_expected=1 ;;
    document)        command=("${wine_viewer[@]}" "$(winpath "$doc")");             title=report; pages=yes ;;
    missing-file)    command=("${wine_viewer[@]}" "$(winpath "$work/missing.pdf")"); title=$untitled; pages=no ;;
    option-and-path) command=("${wine_viewer[@]}" -qwindowtitle "Set by option" "$(winpath "$doc")")
                     title="Set by option"; pages=yes ;;
    non-ascii)
      title="Ελληνικά Кириллица 漢字 हिन्दी"
      cp "$doc" "$work/$title.pdf"
      # Only a code page of UTF-8 would hold the name, and then argv would too.
      acp=$("${runner[@]}" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP | awk '$1 == "ACP" { print $3 }' | tr -d '\r')
      [ -n "$acp" ] && [ "$acp" != 65001 ] || fail "wine's ANSI code page is '$acp': the case would prove nothing"
      command=("${wine_viewer[@]}" "$(winpath "$work/$title.pdf")"); pages=yes ;;
    *) echo "unknown case $case_name"; exit 2 ;;
  esac
fi

# The temporary folder is the Linux program's; wine keeps its own files there.
mkdir "$work/tmp"
temporary=(TMPDIR="$work/tmp")
[ "$windows" = yes ] && temporary=()
tracer=()
if [ "$case_name" = traced ]; then
  tracer=(strace -f -qq -e trace=execve,fork,vfork,clone,clone3 -o "$work/trace")
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
fi
env -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS "${temporary[@]}" \
  "${tracer[@]}" "${command[@]}" >"$work/app.out" 2>"$work/app.err" </dev/null &
app_pid=$!

# A program that must end at once: the exit status, and no window on the way.
if [ "$status_expected" -ne 0 ]; then
  deadline=$((SECONDS + patience))
  while kill -0 "$app_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the program did not end"
    [ -z "$(xdotool search --pid "$app_pid" 2>/dev/null)" ] || fail "the program made a window"
    sleep 0.05
  done
  wait "$app_pid"
  status=$?
  app_pid=
  [ "$status" -eq "$status_expected" ] || fail "exit status $status, expected $status_expected"
  [ -z "$(wmctrl -l)" ] || fail "windows are open: $(wmctrl -l)"
  [ -s "$work/app.out" ] && fail "the program wrote to stdout"
  [ -s "$work/app.err" ] && fail "the program wrote to stderr"
  echo "PASS ($case_name)"
  exit 0
fi

find_window() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before showing a window"
  viewer_pid=$app_pid
  [ ${#tracer[@]} -eq 0 ] || viewer_pid=$(pgrep -P "$app_pid" | head -n 1)
  [ -n "$viewer_pid" ] || return 1
  wid=$(xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1)
  [ -n "$wid" ]
}
poll "$patience" find_window || fail "no window appeared"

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
# toolkit's premultiplied pixmaps unchanged; on Windows the toolkit hands
# the system the icon at the system's size (32 pixels, from 64 by averaging
# squares of four, as -scale does).
icon_is_ours() {
  local png=$here/../../icons/pdf.png size
  xprop -id "$wid" -notype 32c _NET_WM_ICON | sed 's/^_NET_WM_ICON = //' | tr -d ' ' | tr ',' '\n' >"$work/icon.shown"
  size=$(head -n 2 "$work/icon.shown" | tr '\n' x | sed 's/x$//')
  [[ $size =~ ^[0-9]+x[0-9]+$ ]] || return 1
  convert "$png" -scale "$size!" -depth 8 rgba:- | od -An -v -tu1 -w4 >"$work/icon.file"
  awk '
    NR == FNR { shown[NR] = $0; next }
    { if ($4 == 255) { opaque++; if (shown[FNR + 2] != 4278190080 + $1 * 65536 + $2 * 256 + $3) wrong++ } }
    END { exit !(opaque > 0 && !wrong) }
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
# and a tenth of a second at start, is never loaded. (Not under wine: Qt's
# Windows DLLs import Direct3D, and wine's Direct3D sets up GL as it loads.)
if [ "$windows" = no ] && grep -E 'libGLX_mesa|swrast_dri|libLLVM' "/proc/$viewer_pid/maps" >"$work/gl.maps"; then
  fail "the program loaded the GL stack: $(head -n 3 "$work/gl.maps")"
fi

# Paging as fast as keys repeat through pages the engine needs seconds for:
# the window goes on answering, and comes back to the first page.
if [ "$case_name" = paging ]; then
  xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || xdotool windowfocus --sync "$wid"
  xdotool key --clearmodifiers --repeat 3000 --delay 1 Next
  xdotool key --clearmodifiers Home
  poll 30 page_shown || fail "the first page did not come back after paging (white $white, dark $dark)"
fi

# The reference to the equation, at fit width: the link is 200 × 24 points
# from (72, 78) on the 612-point-wide first page, the page a few pixels
# below the top. Its preview shows the equation's coloured blocks, which
# the first page has none of; they go when the pointer moves away.
if [ "$case_name" = link-preview ]; then
  blocks() {
    import -window "$wid" "$work/shot.png" 2>/dev/null || return 1
    convert "$work/shot.png" -fuzz 6% -fill black +opaque "rgb(51,77,230)" -fill white -opaque "rgb(51,77,230)" \
      -format '%[fx:mean]' info:
  }
  has_blocks() { awk -v b="$(blocks)" 'BEGIN { exit !(b > 0.0005) }'; }
  no_blocks() { awk -v b="$(blocks)" 'BEGIN { exit !(b == 0) }'; }
  no_blocks || fail "the first page shows the equation's blocks before any preview"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  scale=$(awk -v w="$WIDTH" 'BEGIN { print (w - 40) / 612 }')
  link_x=$(awk -v x="$X" -v s="$scale" 'BEGIN { printf "%d", x + 172 * s }')
  link_y=$(awk -v y="$Y" -v s="$scale" 'BEGIN { printf "%d", y + 8 + 90 * s }')
  xdotool mousemove "$link_x" "$link_y"
  sleep 0.1
  xdotool mousemove "$((link_x + 5))" "$link_y"
  poll 15 has_blocks || fail "no preview of the equation under the pointer at $link_x,$link_y"
  xdotool mousemove "$link_x" "$((Y + HEIGHT - 100))"
  poll 10 no_blocks || fail "the preview stayed after the pointer left the link"
fi

# Close it politely through the window manager; the program ends with 0.
wmctrl -i -c "$wid"
poll 20 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the program did not end after its window was closed"
wait "$app_pid"
status=$?
app_pid=
[ "$status" -eq 0 ] || fail "exit status $status"
[ -s "$work/app.out" ] && fail "the program wrote to stdout"
[ -s "$work/app.err" ] && fail "the program wrote to stderr"

# No other program: one process, threads only.
if [ ${#tracer[@]} -gt 0 ]; then
  # strace pads the process number: compare it as a field. The only
  # processes the viewer may start are its own engine helpers (spawned, then
  # running nothing but the helper program), and they start nothing.
  spawned=$(awk 'NR == 1 { first = $1 }
                 $2 ~ /^execve\(/ {
                     if ($1 == first) next
                     if ($0 ~ /\/qpdfwidget-helper", \[/) { helpers++; next }
                     print; next
                 }
                 /(^| )(fork|vfork)\(/ { print; next }
                 /clone3?\(/ && !/CLONE_THREAD/ { if (/CLONE_VFORK/) spawns++; else print }
                 END { if (spawns != helpers) printf "%d processes started, %d of them helpers\n", spawns, helpers }' \
            "$work/trace")
  [ -z "$spawned" ] || fail "the program started another process: $(echo "$spawned" | head -n 3)"
fi
created=$(ls -A "$work/tmp")
[ -z "$created" ] || fail "the program created $created in its temporary folder"
echo "PASS ($case_name)"
