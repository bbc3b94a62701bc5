#!/usr/bin/env bash
# The real program read by a real assistive-technology client, as a screen
# reader reads it.
#   run_a11y.sh VIEWER MKPDF
# Starts a private X server (Xvfb) with a window manager (openbox), a
# private session bus (dbus-launch) and on it the accessibility bus
# (at-spi-bus-launcher); runs the viewer on the fixture of known text and
# links (tests/accessiblefixture.h) with the toolkit's bridge on; then
# a11y_client.py finds the program, its document, reads the shown page's
# text by lines, finds its links and checks that every control has a name.
# The program is then closed and must end with 0 having printed nothing.
# Exits 77 (skipped) when Xvfb or openbox is not installed.
set -u

viewer=$1
mkpdf=$2
here=$(cd "$(dirname "$0")" && pwd)
# The system's interpreter: the client library is a Debian package.
python=/usr/bin/python3

for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
for tool in xdotool wmctrl dbus-launch dbus-send "$python"; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "FAIL: at-spi2-core is not installed"; exit 1; }
"$python" -c 'import pyatspi' 2>/dev/null || { echo "FAIL: python3-pyatspi is not installed"; exit 1; }

work=$(mktemp -d)
pids=()
app_pid=
bus_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL (accessibility): $*"
  for f in out err; do
    [ -s "$work/app.$f" ] && { echo "--- program's std$f:"; cat "$work/app.$f"; }
  done
  [ -s "$work/client.out" ] && { echo "--- client:"; cat "$work/client.out"; }
  exit 1
}

poll() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
unset QT_QPA_PLATFORM WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
poll 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n 1 "$work/display")
# On a loaded machine openbox now and then fails to open a display that
# has just come up; it is started again then.
start_openbox() {
  openbox --config-file "$here/openbox-rc.xml" >"$work/openbox.log" 2>&1 &
  pids+=($!)
  poll 10 eval 'wmctrl -m >/dev/null 2>&1'
}
start_openbox || start_openbox || start_openbox || fail "openbox did not start: $(cat "$work/openbox.log")"

# A session bus of this test's own, and the accessibility bus found through it.
eval "$(dbus-launch --sh-syntax)" || fail "dbus-launch failed"
bus_pid=$DBUS_SESSION_BUS_PID
export DBUS_SESSION_BUS_ADDRESS
"$launcher" --launch-immediately >"$work/launcher.log" 2>&1 &
pids+=($!)
bus_up() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1
}
poll 10 bus_up || fail "the accessibility bus did not start: $(cat "$work/launcher.log")"

doc=$work/a11y.pdf
QT_QPA_PLATFORM=offscreen "$mkpdf" --accessible "$doc" || fail "could not write $doc"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$viewer" "$doc" >"$work/app.out" 2>"$work/app.err" </dev/null &
app_pid=$!

find_window() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before showing a window"
  wid=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -n 1)
  [ -n "$wid" ]
}
poll 15 find_window || fail "no window appeared"

# The find bar open and the control strip shown (the pointer near the
# bottom edge), so that their controls are there to be named.
sleep 1
xdotool key --window "$wid" ctrl+f
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT / 2))
xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT - 20))
sleep 1

timeout 90 "$python" "$here/a11y_client.py" "$(basename "$viewer")" a11y.pdf >"$work/client.out" 2>&1 \
  || fail "the client could not read the program"
cat "$work/client.out"

wmctrl -i -c "$wid"
poll 20 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the program did not end after its window was closed"
wait "$app_pid"
status=$?
app_pid=
[ "$status" -eq 0 ] || fail "exit status $status"
[ -s "$work/app.out" ] && fail "the program wrote to stdout"
[ -s "$work/app.err" ] && fail "the program wrote to stderr"
echo "PASS (accessibility)"
