#!/usr/bin/env bash
# Times tobri against poppler's pdfimages on the same files: listing
# (`tobri list` / `pdfimages -list`) and writing every picture
# (`tobri extract` / `pdfimages -j`, which also passes JPEGs through and
# writes the rest as uncompressed PPM/PGM/PBM, the nearest match to BMP).
# Each time is the best of RUNS runs (default 3), in seconds; the ratio is
# tobri's time over pdfimages' (below 1: tobri is faster).
#
#   bench/compare_pdfimages.sh [WORKLOAD_DIR] [TOBRI]
#       WORKLOAD_DIR  default build/workloads (made by bench/make_workloads.sh)
#       TOBRI         default build/native/tobri
#
# Needs poppler-utils.
set -euo pipefail

dir=${1:-build/workloads}
tobri=${2:-build/native/tobri}
runs=${RUNS:-3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

best_of() { # command...; prints the best wall time in seconds
    local best="" i start end t
    for i in $(seq "$runs"); do
        rm -rf "$scratch/out"
        mkdir -p "$scratch/out"
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    printf '%.3f' "$best"
}

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

printf '%-24s %8s | %8s %8s %6s | %8s %8s %6s\n' file entries \
    "list" "-list" ratio extract "-j" ratio
for pdf in "$dir"/*.pdf; do
    entries=$("$tobri" list "$pdf" | tail -n 1 | cut -d' ' -f1)
    tl=$(best_of "$tobri" list "$pdf")
    pl=$(best_of pdfimages -list "$pdf")
    te=$(best_of "$tobri" extract -o "$scratch/out" "$pdf")
    pe=$(best_of pdfimages -j "$pdf" "$scratch/out/p")
    printf '%-24s %8s | %8s %8s %6s | %8s %8s %6s\n' "$(basename "$pdf")" "$entries" \
        "$tl" "$pl" "$(ratio "$tl" "$pl")" "$te" "$pe" "$(ratio "$te" "$pe")"
done
