#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made, as root on a Debian machine (CI):
#
#   scripts/check-package.sh PATH/zebborank_VERSION_ARCH.deb
#
# lintian with no errors and no warnings but the ones the package overrides with its
# reasons; then installs it with apt-get, runs the installed probe on the simulated bus and
# the GUI programs' --help, finds each manual page, validates both menu entries and the
# software centre's entry, and removes the package again (purge), checking that none of its
# files is left. A zebborank package installed before is removed at the end as well, and
# so is the package when a check fails.
set -euo pipefail
deb=$(readlink -f "${1:?usage: scripts/check-package.sh PATH.deb}")
[ "$(id -u)" -eq 0 ] || {
  echo "check-package: installs the package, so it runs as root (CI)" >&2
  exit 2
}
work=$(mktemp -d)
installed=0
# A check that fails with the package installed still removes it.
cleanup() {
  [ "$installed" -eq 0 ] || apt-get purge -y -qq zebborank >/dev/null 2>&1 || :
  rm -rf "$work"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive

echo "-- lintian"
# Overridden tags are listed with their reasons (usr/share/lintian/overrides/zebborank).
lintian --fail-on error,warning --show-overrides --tag-display-limit 0 "$deb"

echo "-- install"
apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log"
  exit 1
}
installed=1
dpkg -L zebborank | sort >"$work/files"

echo "-- installed programs"
cat >"$work/devices" <<'DEVICES'
# two of the example configuration's buttons held down
98 00 00 0A 3F 1C 52 01
2D00 0802 5B7E 1110
DEVICES
(cd "$work" && /usr/bin/zebborank-probe scan --sim devices) >"$work/found"
sort "$work/found" >"$work/found.sorted"
printf '%s\n' "2D 00 08 02 5B 7E 11 10" "98 00 00 0A 3F 1C 52 01" >"$work/expected"
diff -u "$work/expected" "$work/found.sorted"
/usr/bin/zebborank-probe config /usr/share/zebborank/config.txt | grep -q 'Team Eureka'
# The window programs print their options before any window exists: this proves that
# their libraries are all there.
# Without a display they read their command line on Qt's offscreen platform.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/zebborank --help | grep -q -- --device
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/zebborank-sim --help | grep -q -- --via-terminal

echo "-- manual pages"
for page in zebborank zebborank-sim zebborank-probe zebborank-menu; do
  man -w "$page"
done

echo "-- menu entries and software centre entry"
desktop-file-validate /usr/share/applications/zebborank.desktop \
  /usr/share/applications/zebborank-sim.desktop
appstreamcli validate --no-net /usr/share/metainfo/io.github.zebborank.Zebborank.metainfo.xml
for size in 16x16 24x24 32x32 48x48 64x64 128x128 256x256; do
  test -s "/usr/share/icons/hicolor/$size/apps/zebborank.png"
done
test -s /usr/share/icons/hicolor/scalable/apps/zebborank.svg
# udev reads the device rules without a complaint. (Which device they match takes a real
# adapter; the rules are read for every device, so a harmless one serves.)
rules=/usr/lib/udev/rules.d/70-zebborank.rules
test -s "$rules"
udevadm test --action=add /sys/class/mem/null >"$work/udev.log" 2>&1 || :
grep -q "Reading rules file: $rules" "$work/udev.log"
if grep "$rules:" "$work/udev.log"; then
  echo "check-package: udev finds fault with the device rules" >&2
  exit 1
fi

echo "-- remove"
apt-get purge -y -qq zebborank >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log"
  exit 1
}
installed=0
if dpkg-query -W -f='${Status}\n' zebborank 2>/dev/null | grep -qv 'not-installed'; then
  echo "check-package: zebborank is still known to dpkg after purge" >&2
  exit 1
fi
left=0
while read -r path; do
  # Folders other packages share (/usr/share/man/man1) stay; the package's own go.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [[ $path == */zebborank* ]]; }; then
    echo "check-package: left behind: $path" >&2
    left=1
  fi
done <"$work/files"
[ "$left" -eq 0 ]
echo "package checked: $(basename "$deb")"
