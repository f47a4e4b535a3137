#!/bin/sh
# Renders Brisova.svg into Brisova.ico: six 32-bit images of 256, 128, 64, 48,
# 32 and 16 pixels, each drawn from the vector art at its own size.
#
# The icon sits in the executable, which has to stay under 256 KiB, so the
# images of 256 down to 32 pixels are stored PNG-compressed inside the .ico
# (Windows Vista and later read those); only the 16 pixel one, which old code
# paths still load for small icons, is a 32-bit bitmap with an alpha channel.
# As bitmaps, the 128 to 32 pixel images alone would take over 90 KiB.
#
# Needs ImageMagick with its SVG reader (Debian: imagemagick and
# libmagickcore-6.q16-6-extra), optipng and icotool (Debian: icoutils). The generated
# .ico is committed, so building the program needs none of these.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 256 128 64 48 32 16; do
    # The art is drawn on a 256-unit canvas at the default 96 dpi.
    density=$(awk "BEGIN { print 96 * $size / 256 }")
    # -quality 91: zlib level 9 with the Sub filter, the smallest for flat art.
    # No time stamps, so a rerun gives the same bytes.
    convert -background none -density "$density" "$here/Brisova.svg" \
        -strip -depth 8 -quality 91 -define png:exclude-chunks=date,time \
        "PNG32:$work/$size.png"
    identify -format '%w %h' "$work/$size.png" | grep -qx "$size $size" || {
        echo "make_icon.sh: $size px image came out at the wrong size" >&2
        exit 1
    }
    # Lossless, and still 8-bit RGBA: about a kilobyte less in the program.
    optipng -quiet -o7 -nc -nb -np -strip all "$work/$size.png"
done

icotool --create --output="$work/Brisova.ico" \
    --raw="$work/256.png" --raw="$work/128.png" --raw="$work/64.png" \
    --raw="$work/48.png" --raw="$work/32.png" --bit-depth=32 "$work/16.png"

mv "$work/Brisova.ico" "$here/Brisova.ico"
echo "$here/Brisova.ico: $(wc -c < "$here/Brisova.ico") bytes"
