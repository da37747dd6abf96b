#!/bin/sh
# The menu entries as a user meets them: installed into a staging root, each entry's command
# started from the home folder of a fresh user. The program must run in its own folder under
# $XDG_DATA_HOME, which holds a copy of the example configuration; a second start keeps what
# is there; a start from a terminal keeps its own folder.
#   menu_entry_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || :; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$work/stage
cmake --install "$build" --prefix "$stage" >/dev/null
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME
export QT_QPA_PLATFORM=offscreen

# Starts an entry's command (its Exec line, with extra arguments) from the home folder and
# prints the folder the program runs in.
start() { # entry, extra arguments...
  entry=$stage/share/applications/$1
  shift
  [ -f "$entry" ] || fail "no menu entry $entry"
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  # shellcheck disable=SC2086 # the Exec line is split into words, as the desktop does
  set -- $exec_line "$@"
  cd "$HOME"
  PATH="$stage/bin:$PATH" "$@" >"$work/out" 2>&1 &
  pid=$!
  pids="$pids $pid"
  # The folder is read once the wrapper has become the program (it changes folder just
  # before), however long a busy machine takes to get there.
  folder=""
  for _ in $(seq 150); do
    sleep 0.2
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || fail "$exec_line ended: $(cat "$work/out")"
    if [ "$exe" = "$stage/bin/$2" ]; then
      folder=$(readlink "/proc/$pid/cwd" 2>/dev/null) || fail "$exec_line ended: $(cat "$work/out")"
      break
    fi
  done
  [ -n "$folder" ] || fail "$exec_line did not start $2 within 30 s"
  kill "$pid"
  wait "$pid" 2>/dev/null || :
  echo "$folder"
}

# The demo, twice: the folder is made with the example, then kept as the user left it.
folder=$(start zebborank-sim.desktop)
[ "$folder" = "$HOME/.local/share/zebborank-sim" ] || fail "demo ran in $folder"
cmp -s "$folder/config.txt" "$source/examples/config.txt" || fail "demo has no example config"
echo "learned" >>"$folder/config.txt"
start zebborank-sim.desktop >/dev/null
grep -q learned "$folder/config.txt" || fail "a second start replaced the user's config.txt"

# The real program, in a folder of its own, with the device named so that it never reaches
# for a serial port of this machine.
export XDG_DATA_HOME="$work/data"
folder=$(start zebborank.desktop --device "COM1=$work/no-such-device")
[ "$folder" = "$XDG_DATA_HOME/zebborank" ] || fail "program ran in $folder"
cmp -s "$folder/config.txt" "$source/examples/config.txt" || fail "program has no example config"

# A relative XDG_DATA_HOME is ignored, as the base directory rules say.
XDG_DATA_HOME=relative folder=$(start zebborank-sim.desktop)
[ "$folder" = "$HOME/.local/share/zebborank-sim" ] || fail "relative data home used: $folder"
echo "menu entries start the programs in their own folders"
