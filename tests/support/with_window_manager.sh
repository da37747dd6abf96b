#!/usr/bin/env bash
# Runs a test program on a virtual X screen (1024 x 768) with a small window manager that
# frames windows as a desktop does:  with_window_manager.sh [--slow] PROGRAM [ARG...]
# --slow: the window manager stops for 4 s at a time, answering 0.3 s in between, as one on a
# busy machine (or one still starting) does: windows are framed seconds after they are shown,
# and Qt learns their frames in steps. A trial by hand (README), not part of the test command.
# Without Xvfb, openbox or xprop, or when they do not come up, it ends with 77, which CTest
# counts as skipped.
set -u
slow=no
if [ "${1:-}" = --slow ]; then
  slow=yes
  shift
fi
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cleanup() {
  [ -n "${stutter:-}" ] && kill "$stutter" 2>/dev/null
  [ -n "${wm:-}" ] && kill -CONT "$wm" 2>/dev/null && kill "$wm" 2>/dev/null
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# The server picks a free display itself and names it.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
server=$!
read -r -t 30 number <"$work/display" || { echo "Xvfb did not start: skipped"; exit 77; }
export DISPLAY=":$number"
openbox >/dev/null 2>&1 &
wm=$!
ready=no
for _ in $(seq 1 300); do  # up to 30 s on a loaded machine
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    ready=yes
    break
  fi
  sleep 0.1
done
[ "$ready" = yes ] || { echo "openbox did not start: skipped"; exit 77; }
sleep 0.5  # openbox announces itself a moment before it frames windows
# The X11 platform loads desktop libraries whose own leaks are not the program's.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/x_session_lsan.supp"
if [ "$slow" = yes ]; then
  (while kill -STOP "$wm" 2>/dev/null; do
    sleep 4
    kill -CONT "$wm" 2>/dev/null
    sleep 0.3
  done) &
  stutter=$!
fi
QT_QPA_PLATFORM=xcb "$@"
