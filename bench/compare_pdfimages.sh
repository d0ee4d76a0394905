#!/usr/bin/env bash
# Times tobri against its peers and against the machine's floor on the
# workloads of bench/make_workloads.sh, side by side in one run. Each time
# is the median of RUNS runs (default 5), in seconds, wall clock.
#
#   bench/compare_pdfimages.sh [WORKLOAD_DIR] [BUILD_DIR]
#       WORKLOAD_DIR  default build/workloads
#       BUILD_DIR     default build/native (tobri, tobri_floor)
#
# Listing: `tobri list` (default threads, and --threads 1), poppler's
# `pdfimages -list`, and the single-threaded floor (bench/floor: reading the
# file, copying JPEG bytes, inflating every Flate image, undoing predictors;
# no PDF parsing). Extracting: `tobri extract` (and --threads 1),
# `pdfimages -j` (JPEG passed through, the rest as PPM/PGM/PBM: the nearest
# peer), `pdfimages -all`, `mutool extract`, and the floor writing its
# results as files. Ratios: tobri's extract over the fastest peer and over
# the extract floor; tobri's list over the list floor and over
# pdfimages -list. Memory: tobri list's peak resident size against the
# file's size + the image streams' raw bytes + the entries' bytes + 10 %.
#
# Needs poppler-utils, mupdf-tools, GNU time.
set -euo pipefail

dir=${1:-build/workloads}
build=${2:-build/native}
tobri=$(realpath "$build/tobri")
floor=$(realpath "$build/tobri_floor")
runs=${RUNS:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median_of() { # command...; prints the median wall time in seconds
    local i start end times=()
    for i in $(seq "$runs"); do
        rm -rf "$scratch/out"
        mkdir -p "$scratch/out"
        start=$(date +%s.%N)
        (cd "$scratch/out" && "$@" >/dev/null 2>&1)
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc -l)")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p" | xargs printf '%.3f'
}

floor_median() { # [OUT_DIR]; the median of the floor's own times, one fresh process per run
    local i times=()
    for i in $(seq "$runs"); do times+=("$("$floor" "$abs" "$@" | awk '{print $6}')"); done
    printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p" | xargs printf '%.4f'
}

ratio() { # a time over another; "-" when the other is below the clock's resolution
    if [ "$(echo "$2 < 0.0005" | bc -l)" = 1 ]; then printf -- '-'; else printf '%.2f' "$(echo "$1 / $2" | bc -l)"; fi
}
min() { printf '%s\n' "$@" | sort -g | head -n 1; }

echo "cores: $(nproc); runs: $runs (medians, seconds)"
printf '%-22s %6s | %6s %6s %6s %6s %5s %5s | %6s %6s %6s %6s %6s %6s %5s %5s | %7s %7s\n' \
    file entries list list1 -list floor r/fl r/-l extract ext1 -j -all mutool floor r/pe r/fl \
    peakMB allowMB
for pdf in "$dir"/*.pdf; do
    abs=$(realpath "$pdf")
    entries=$("$tobri" list "$abs" | tail -n 1)
    count=${entries%% *}
    entry_bytes=$(echo "$entries" | sed 's/.*, \([0-9]*\) bytes/\1/')
    raw=$("$floor" "$abs" | awk '{print $4}')
    fl=$(floor_median)
    fe=$(floor_median "$scratch/floor")
    rm -rf "$scratch/floor"

    tl=$(median_of "$tobri" list "$abs")
    tl1=$(median_of "$tobri" list --threads 1 "$abs")
    pl=$(median_of pdfimages -list "$abs")
    te=$(median_of "$tobri" extract -o . "$abs")
    te1=$(median_of "$tobri" extract --threads 1 -o . "$abs")
    pj=$(median_of pdfimages -j "$abs" p)
    pa=$(median_of pdfimages -all "$abs" p)
    mu=$(median_of mutool extract "$abs")
    peer=$(min "$pj" "$pa" "$mu")

    peak_kb=$( { /usr/bin/time -f '%M' "$tobri" list "$abs" >/dev/null; } 2>&1 | tail -n 1)
    size=$(stat -c %s "$abs")
    allow=$(echo "($size + $raw + $entry_bytes) * 1.1 / 1048576" | bc -l)

    printf '%-22s %6s | %6s %6s %6s %6s %5s %5s | %6s %6s %6s %6s %6s %6s %5s %5s | %7.0f %7.0f\n' \
        "$(basename "$pdf")" "$count" "$tl" "$tl1" "$pl" "$fl" "$(ratio "$tl" "$fl")" \
        "$(ratio "$tl" "$pl")" "$te" "$te1" "$pj" "$pa" "$mu" "$fe" "$(ratio "$te" "$peer")" \
        "$(ratio "$te" "$fe")" "$(echo "$peak_kb / 1024" | bc -l)" "$allow"
done
