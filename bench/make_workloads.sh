#!/usr/bin/env bash
# Generates the PDF workloads of the speed comparison, reproducibly: the
# pictures come from ImageMagick with fixed seeds and no time stamps, the
# files from img2pdf's internal writer (PNG data kept with its PNG
# predictors, JPEG passed through) and qpdf (plain Flate without predictors;
# object streams with a cross-reference stream; the classic table).
#
#   bench/make_workloads.sh [OUT_DIR]      (default: build/workloads)
#
# Files made (existing ones are kept):
#   jpeg_pages.pdf          300 JPEG pages
#   rgb_png_predictor.pdf   100 RGB pages, PNG predictors (adaptive: all five
#                           row filters occur)
#   rgb_flate.pdf           the same pictures as plain Flate, no predictors
#   gray_mono_indexed.pdf   100 pages cycling 8-bit gray, 1-bit, Indexed
#   large_rgb.pdf           one 8000 x 6000 RGB picture
#   objstm_N.pdf            N pages (1000, 5000, 20000) of a tiny JPEG, pages
#                           and resources in object streams, xref stream
#   classic_N.pdf           the same files with a classic xref table
#
# Needs the Debian packages img2pdf, imagemagick and qpdf.
set -euo pipefail

out=${1:-build/workloads}
im=/usr/bin/convert
[ -x "$im" ] || im=convert
mkdir -p "$out/src"
src=$out/src

# Fixed dates and img2pdf's internal writer (its pikepdf writer puts a
# random /ID into every file): the same files on every run.
export SOURCE_DATE_EPOCH=946684800
img2pdf_opts=(--engine internal --creationdate 2000-01-01T00:00:00 --moddate 2000-01-01T00:00:00)
# Quality 95: zlib level 9, adaptive row filters (each row takes the filter
# that packs best, so every one of the five appears).
png_opts=(-define png:exclude-chunks=date,time,tEXt,zTXt +set date:create +set date:modify -quality 95)
# Debian's ImageMagick policy caps the pixel cache (256 MiB memory, 512 MiB
# map, 1 GiB disk) and -limit cannot raise it: the 8000 x 6000 picture fits
# only without the blur's second copy (BLUR= turns it off).
blur=(-blur 0x1)

picture() { # seed width height out [extra convert options...]; FORMAT=PNG8 picks the writer
    local seed=$1 w=$2 h=$3 dest=$4
    shift 4
    [ -e "$dest" ] || "$im" -seed "$seed" -size "${w}x${h}" plasma:fractal ${BLUR-"${blur[@]}"} "$@" \
        "${FORMAT:+$FORMAT:}$dest"
}

echo "pictures..." >&2
for i in $(seq 0 9); do
    picture "$i" 800 600 "$src/photo$i.jpg" -quality 85
    picture "$i" 640 480 "$src/rgb$i.png" "${png_opts[@]}" -type TrueColor -depth 8
    picture "$i" 640 480 "$src/gray$i.png" "${png_opts[@]}" -colorspace Gray -type Grayscale -depth 8
    picture "$i" 1280 960 "$src/mono$i.png" "${png_opts[@]}" -colorspace Gray -threshold 50% -type Bilevel
    FORMAT=PNG8 picture "$i" 640 480 "$src/indexed$i.png" "${png_opts[@]}" -colors 200
done
picture 7 16 16 "$src/tiny.jpg" -quality 85
BLUR= picture 42 8000 6000 "$src/large.png" "${png_opts[@]}" -type TrueColor -depth 8

# count prefix ext: the ten pictures over and over, one page per name.
repeat() {
    local k
    for k in $(seq 0 $(($1 - 1))); do printf '%s\n' "$src/$2$((k % 10)).$3"; done
}

make_pdf() { # name, then img2pdf inputs
    local name=$1
    shift
    [ -e "$out/$name" ] && return 0
    echo "$name" >&2
    img2pdf "${img2pdf_opts[@]}" -o "$out/$name" "$@"
}

mapfile -t jpegs < <(repeat 300 photo jpg)
mapfile -t rgbs < <(repeat 100 rgb png)
mixed=()
for k in $(seq 0 99); do
    case $((k % 3)) in
        0) mixed+=("$src/gray$((k % 10)).png") ;;
        1) mixed+=("$src/mono$((k % 10)).png") ;;
        2) mixed+=("$src/indexed$((k % 10)).png") ;;
    esac
done

make_pdf jpeg_pages.pdf "${jpegs[@]}"
make_pdf rgb_png_predictor.pdf "${rgbs[@]}"
make_pdf gray_mono_indexed.pdf "${mixed[@]}"
make_pdf large_rgb.pdf "$src/large.png"

# Flate without predictors: qpdf undoes the PNG predictors and compresses
# the plain samples again.
if [ ! -e "$out/rgb_flate.pdf" ]; then
    echo rgb_flate.pdf >&2
    qpdf --decode-level=generalized --compress-streams=y --recompress-flate --deterministic-id \
        "$out/rgb_png_predictor.pdf" "$out/rgb_flate.pdf"
fi

# Many small objects: the same tiny JPEG on every page, so the time goes
# into the cross-reference data and the page walk.
for n in 1000 5000 20000; do
    [ -e "$out/objstm_$n.pdf" ] && [ -e "$out/classic_$n.pdf" ] && continue
    tiny=()
    for k in $(seq 1 "$n"); do tiny+=("$src/tiny.jpg"); done
    img2pdf "${img2pdf_opts[@]}" -o "$src/pages_$n.pdf" "${tiny[@]}"
    echo "objstm_$n.pdf classic_$n.pdf" >&2
    qpdf --object-streams=generate --deterministic-id "$src/pages_$n.pdf" "$out/objstm_$n.pdf"
    qpdf --object-streams=disable --deterministic-id "$src/pages_$n.pdf" "$out/classic_$n.pdf"
done

ls -l "$out"/*.pdf >&2
