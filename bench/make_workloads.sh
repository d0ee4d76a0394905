#!/usr/bin/env bash
# Generates the PDF workloads of the speed comparison, reproducibly: the
# pictures come from ImageMagick with fixed seeds and no time stamps, the
# files from img2pdf's internal writer (PNG data kept with its PNG
# predictors, JPEG passed through) and qpdf (the same RGB file with plain
# Flate, no predictors).
#
#   bench/make_workloads.sh [OUT_DIR]      (default: build/workloads)
#
# Needs the Debian packages img2pdf, imagemagick and qpdf.
set -euo pipefail

out=${1:-build/workloads}
pages=${PAGES:-200}
im=/usr/bin/convert
mkdir -p "$out/src"
src=$out/src

# Fixed dates and img2pdf's internal writer (its pikepdf writer puts a
# random /ID into every file): the same files on every run.
export SOURCE_DATE_EPOCH=946684800
img2pdf_opts=(--engine internal --creationdate 2000-01-01T00:00:00 --moddate 2000-01-01T00:00:00)
png_opts=(-define png:exclude-chunks=date,time,tEXt,zTXt +set date:create +set date:modify)

picture() { # seed width height out [extra convert options...]; FORMAT=PNG8 picks the writer
    local seed=$1 w=$2 h=$3 dest=$4
    shift 4
    [ -e "$dest" ] || "$im" -seed "$seed" -size "${w}x${h}" plasma:fractal -blur 0x1 "$@" \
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
picture 42 4000 3000 "$src/large.png" "${png_opts[@]}" -type TrueColor -depth 8

# Each list names the ten pictures over and over, one page per name.
repeat() { # prefix ext
    local k
    for k in $(seq 0 $((pages - 1))); do printf '%s\n' "$src/$1$((k % 10)).$2"; done
}

make_pdf() { # name, then img2pdf inputs
    local name=$1
    shift
    echo "$name" >&2
    img2pdf "${img2pdf_opts[@]}" -o "$out/$name" "$@"
}

mapfile -t jpegs < <(repeat photo jpg)
mapfile -t rgbs < <(repeat rgb png)
mapfile -t grays < <(repeat gray png)
mapfile -t monos < <(repeat mono png)
mapfile -t indexed < <(repeat indexed png)

make_pdf jpeg_pages.pdf "${jpegs[@]}"
make_pdf rgb_png_predictor.pdf "${rgbs[@]}"
make_pdf gray.pdf "${grays[@]}"
make_pdf mono.pdf "${monos[@]}"
make_pdf indexed.pdf "${indexed[@]}"
make_pdf large_rgb.pdf "$src/large.png"

# Flate without predictors: qpdf undoes the PNG predictors and compresses
# the plain samples again.
echo rgb_flate.pdf >&2
qpdf --decode-level=generalized --compress-streams=y --recompress-flate --deterministic-id \
    "$out/rgb_png_predictor.pdf" "$out/rgb_flate.pdf"

ls -l "$out"/*.pdf >&2
