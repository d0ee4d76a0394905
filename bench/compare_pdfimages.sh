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
# pdfimages -list. Memory: tobri list's peak resident size, less what the
# program itself holds (the peak of listing samples/sample.pdf, 7 KB: code
# and libraries, with the listing's code paths paged in), against the
# file's size + the image streams' raw bytes + the entries' bytes (each
# entry's 428-byte record and its data) + 10 %.
# Every picture: `tobri list --all` (the content of every page read and
# scanned, nothing decoded) over tobri list. Protected: `tobri list --all`
# of an AES-256 copy of the file (qpdf --encrypt "" owner 256, no password
# needed to open it) over `tobri list --all` of the file.
# Viewer: the 32-bit plug-in under Wine as a viewer drives it (GetArchiveInfo
# once, then GetFile into memory for every entry; `spi_host --time`, its own
# clock, so Wine's start is not counted), over tobri list; left out when
# WINDOWS_BUILD_DIR (default build/windows) holds no spi_host.exe.
#
# Needs poppler-utils, mupdf-tools, qpdf, GNU time; Wine for the viewer column.
set -euo pipefail

dir=${1:-build/workloads}
build=${2:-build/native}
tobri=$(realpath "$build/tobri")
floor=$(realpath "$build/tobri_floor")
runs=${RUNS:-5}
windows=${WINDOWS_BUILD_DIR:-build/windows}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

viewer_host=
if [ -f "$windows/spi_host.exe" ] && [ -f "$windows/tobri--.spi" ] && command -v wine >/dev/null; then
    export WINEPREFIX=${WINEPREFIX:-$(realpath build)/wineprefix} WINEDEBUG=-all
    # One server for every run (staying 10 s after the last), so that none
    # pays for its start; one may be running already.
    wineserver -p10 2>/dev/null || true
    viewer_host=$(realpath "$windows/spi_host.exe")
    viewer_plugin=$(winepath -w "$(realpath "$windows/tobri--.spi")")
fi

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
    # The floor gets the huge-page heap that tobri asks glibc for itself.
    for i in $(seq "$runs"); do
        times+=("$(GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$floor" "$abs" "$@" | awk '{print $6}')")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p" | xargs printf '%.4f'
}

ratio() { # a time over another; "-" when the other is below the clock's resolution
    if [ "$(echo "$2 < 0.0005" | bc -l)" = 1 ]; then printf -- '-'; else printf '%.2f' "$(echo "$1 / $2" | bc -l)"; fi
}
min() { printf '%s\n' "$@" | sort -g | head -n 1; }

viewer_median() { # the median of the viewer sequence's own times, "-" without Wine
    local i times=()
    [ -n "$viewer_host" ] || { printf -- '-'; return; }
    local pdf_path
    pdf_path=$(winepath -w "$abs")
    for i in $(seq "$runs"); do
        times+=("$(wine "$viewer_host" --time "$viewer_plugin" "$pdf_path" | awk '{print $NF}')")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p" | xargs printf '%.3f'
}

missed=()
# NAME RATIO BOUND: notes a ratio above its bound ("-" has nothing to check).
target() {
    [ "$2" = - ] && return
    if [ "$(echo "$2 > $3" | bc -l)" = 1 ]; then missed+=("$(basename "$pdf"): $1 $2 > $3"); fi
}
per_page=()
sample=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../samples/sample.pdf")
baseline_kb=$( { /usr/bin/time -f '%M' "$tobri" list "$sample" >/dev/null; } 2>&1 | tail -n 1)

echo "cores: $(nproc); runs: $runs (medians, seconds)"
printf '%-22s %6s | %6s %6s %6s %6s %5s %5s %6s %5s %6s %5s | %6s %6s %6s %6s %6s %6s %5s %5s | %7s %7s | %6s %5s\n' \
    file entries list list1 -list floor r/fl r/-l all a/li aes e/al extract ext1 -j -all mutool floor r/pe r/fl \
    peakMB allowMB viewer r/li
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
    ta=$(median_of "$tobri" list --all "$abs")
    qpdf "$abs" --encrypt "" owner 256 -- "$scratch/aes.pdf"
    tp=$(median_of "$tobri" list --all "$scratch/aes.pdf")
    te=$(median_of "$tobri" extract -o . "$abs")
    te1=$(median_of "$tobri" extract --threads 1 -o . "$abs")
    pj=$(median_of pdfimages -j "$abs" p)
    pa=$(median_of pdfimages -all "$abs" p)
    mu=$(median_of mutool extract "$abs")
    peer=$(min "$pj" "$pa" "$mu")
    vw=$(viewer_median)
    if [ "$vw" = - ]; then vr=-; else vr=$(ratio "$vw" "$tl"); fi

    peak_kb=$( { /usr/bin/time -f '%M' "$tobri" list "$abs" >/dev/null; } 2>&1 | tail -n 1)
    peak_kb=$((peak_kb - baseline_kb))
    size=$(stat -c %s "$abs")
    allow=$(echo "($size + $raw + $count * 428 + $entry_bytes) * 1.1 / 1048576" | bc -l)

    printf '%-22s %6s | %6s %6s %6s %6s %5s %5s %6s %5s %6s %5s | %6s %6s %6s %6s %6s %6s %5s %5s | %7.1f %7.1f | %6s %5s\n' \
        "$(basename "$pdf")" "$count" "$tl" "$tl1" "$pl" "$fl" "$(ratio "$tl" "$fl")" \
        "$(ratio "$tl" "$pl")" "$ta" "$(ratio "$ta" "$tl")" "$tp" "$(ratio "$tp" "$ta")" "$te" "$te1" "$pj" "$pa" "$mu" "$fe" "$(ratio "$te" "$peer")" \
        "$(ratio "$te" "$fe")" "$(echo "$peak_kb / 1024" | bc -l)" "$allow" "$vw" "$vr"

    target "extract / fastest peer" "$(ratio "$te" "$peer")" 0.5
    target "extract / extract floor" "$(ratio "$te" "$fe")" 1.3
    case $(basename "$pdf") in
    rgb_* | gray_* | large_*) target "list / list floor" "$(ratio "$tl" "$fl")" 1.2 ;;
    objstm_*)
        target "list / pdfimages -list" "$(ratio "$tl" "$pl")" 0.5
        per_page+=("$count pages $(echo "$tl * 1000000 / $count" | bc) us") ;;
    esac
    target "viewer / list" "$vr" 1.2
    target "list --all / list" "$(ratio "$ta" "$tl")" 1.1
    target "protected list --all / list --all" "$(ratio "$tp" "$ta")" 1.2
    target "peak / allowed memory" "$(ratio "$peak_kb" "$(echo "$allow * 1024" | bc -l)")" 1.0
done

echo
[ ${#per_page[@]} -eq 0 ] || echo "listing time per page (object streams): ${per_page[*]}"
if [ ${#missed[@]} -eq 0 ]; then
    echo "every target met"
else
    echo "targets missed:"
    printf '  %s\n' "${missed[@]}"
fi
