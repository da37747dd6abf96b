#!/usr/bin/env bash
# Runs a test program on a virtual X screen (1024 x 768) with a small window manager that
# frames windows as a desktop does:  with_window_manager.sh PROGRAM [ARG...]
# Without Xvfb or openbox it ends with 77, which CTest counts as skipped.
set -u
for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
# A free display number: the first without a lock file.
display=90
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
  display=$((display + 1))
done
Xvfb ":${display}" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
  kill "$server" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
export DISPLAY=":${display}"
for _ in $(seq 1 200); do  # up to 20 s on a loaded machine
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.1
done
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
sleep 0.5  # openbox announces itself a moment before it frames windows
QT_QPA_PLATFORM=xcb "$@"
