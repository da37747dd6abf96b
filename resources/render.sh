#!/usr/bin/env bash
# Renders the drawings in this folder into the files that resources.qrc lists (out/).
# The rendered files are committed, so building the program needs none of these tools;
# run this script after changing a drawing, then look at the results and commit them.
#
# Needs the Debian packages librsvg2-bin (rsvg-convert), netpbm (pngtopnm) and
# libjpeg-turbo-progs (cjpeg).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p out

# SVG -> JPEG at an exact size, on white (JPEG has no transparency).
jpeg() {
    local svg=$1 width=$2 height=$3 out=$4
    rsvg-convert --width "$width" --height "$height" --background-color white "$svg" |
        pngtopnm | cjpeg -quality 95 -optimize >"$out"
}

# SVG -> PNG with transparency, square.
png() {
    local svg=$1 size=$2 out=$3
    rsvg-convert --width "$size" --height "$size" "$svg" -o "$out"
}

jpeg schematic.svg 541 304 out/schematic.jpg
jpeg chips.svg 480 360 out/chips.jpg

png icon.svg 32 out/zebborank.png
for size in 16 24 48 64 128 256; do
    png icon.svg "$size" "out/zebborank-$size.png"
done

png glyph-help.svg 16 out/help.png
png glyph-setup.svg 16 out/setup.png
png glyph-check.svg 18 out/check.png
png glyph-reset.svg 16 out/reset.png
