#!/usr/bin/env bash
# Makes the sample images of the probe's tests with real encoders, all 5 wide
# and 3 high (so a swap of the two shows), one file per layout the probe reads.
# Needs: scripts/install-deps.sh images
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 5x3 pixels of five colours, and a mask that makes the left column clear.
cat >"$tmp/rgb.ppm" <<'PPM'
P3 5 3 255
255 0 0  0 255 0  0 0 255  255 255 0  0 0 0
0 255 255  255 0 255  255 255 255  128 128 128  64 0 0
0 64 0  0 0 64  200 100 50  50 100 200  10 20 30
PPM
cat >"$tmp/alpha.pgm" <<'PGM'
P2 5 3 255
0 255 255 255 255
0 255 255 255 255
0 255 255 255 255
PGM

pnmtopng "$tmp/rgb.ppm" >png-plain.png 2>/dev/null
pnmtopng -interlace "$tmp/rgb.ppm" >png-interlaced.png 2>/dev/null
pnmtopng -alpha="$tmp/alpha.pgm" "$tmp/rgb.ppm" >"$tmp/alpha.png" 2>/dev/null
cjpeg -quality 90 "$tmp/rgb.ppm" >jpeg-baseline.jpg
cjpeg -progressive "$tmp/rgb.ppm" >jpeg-progressive.jpg
ppmtogif "$tmp/rgb.ppm" >gif-plain.gif 2>/dev/null
cwebp -quiet png-plain.png -o webp-lossy.webp
cwebp -quiet -lossless png-plain.png -o webp-lossless.webp
cwebp -quiet "$tmp/alpha.png" -o webp-extended.webp
avifenc --min 10 --max 30 png-plain.png avif-plain.avif >/dev/null
