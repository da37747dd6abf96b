#!/usr/bin/env bash
# Installs what building, running and testing Zebborank needs on Debian 12, through sudo
# when not root. Packages already present are left alone.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools libgl-dev libxkbcommon-dev
  qt6-multimedia-dev qt6-translations-l10n
  # the web view (--web) and its test in a real browser
  qt6-websockets-dev chromium
  # the remote's QR code on the host's screen, and zbarimg to read it back in its test
  libqrencode-dev zbar-tools
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  fonts-liberation fonts-liberation2 fontconfig
  # the Debian package (scripts/package.sh): its manual pages, shlibdeps, and the checks
  # the night report's test reads its PDF back (pdftotext) and the pictures in docs (pdftoppm)
  poppler-utils
  scdoc dpkg-dev file lintian desktop-file-utils appstream man-db udev
  xvfb openbox x11-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
