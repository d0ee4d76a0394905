#!/usr/bin/env bash
# Makes samples/sample.pdf, the PDF ./run opens by default: three pages made
# by real tools, one picture each.
#   page 1: a JPEG (img2pdf stores it as DCTDecode, passed through as .jpg)
#   page 2: an RGB PNG (stored as FlateDecode with PNG predictors, .bmp)
#   page 3: a grey PNG (FlateDecode, one channel, .bmp)
# Needs ImageMagick, img2pdf and qpdf (Debian: imagemagick img2pdf qpdf).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Fixed seeds and stripped metadata keep the pictures the same on every run.
convert -seed 7 -size 160x120 plasma:orange-navy -strip -quality 85 "$work/photo.jpg"
convert -size 120x90 gradient:red-blue -depth 8 -strip "PNG24:$work/gradient.png"
convert -size 96x64 pattern:checkerboard -colorspace Gray -depth 8 -strip \
    -define png:color-type=0 "$work/checker.png"

for picture in photo.jpg gradient.png checker.png; do
    img2pdf --nodate -o "$work/${picture%.*}.pdf" "$work/$picture"
done

qpdf --empty --deterministic-id --pages "$work/photo.pdf" "$work/gradient.pdf" "$work/checker.pdf" -- \
    "$here/sample.pdf"
ls -l "$here/sample.pdf"
