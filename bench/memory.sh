#!/usr/bin/env bash
# What a viewer's process holds while it browses, through the plug-in under
# Wine, in both widths, and what `tobri list` holds:
#   browsing  FILES different PDFs of ~100 MB of bitmaps each (default 200),
#             listed and every entry fetched into memory one after the
#             other in one host process (spi_host --time): every listing
#             must be complete, and the commit charge must stay flat;
#   books     a 300-page gray and a 100-page RGB A4 book at 300 dpi (about
#             870 MB files, 2.6 GB of bitmaps), listed and fetched whole.
# Prints, per width, the commit charge after the first, tenth and last file
# and its highest value after any file, and for each book the seconds to
# list and to fetch and the commit charge after; then `tobri list`'s peak
# resident size for one browsing file and each book. Wine keeps no peak of
# the commit charge, so the charge after each file is what can be read.
#
#   bench/memory.sh [FILES] [WORK_DIR]     (default: 200, build/memory-workloads)
#
# Needs the builds of ./test (build/windows, build/windows64, build/native)
# and their Wine prefixes; generating the files needs python3 and ~3 GB.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

files=${1:-200}
work=${2:-build/memory-workloads}
mkdir -p "$work"
work="$(realpath "$work")"

for tree in windows windows64; do
    cmake --build "build/$tree" --target tobri_plugin spi_host -j "${TOBRI_JOBS:-8}" >/dev/null 2>&1
done
cmake --build build/native --target tobri -j "${TOBRI_JOBS:-8}" >/dev/null 2>&1

python3 bench/make_browsing_files.py "$work" "$files"
python3 bench/make_browsing_files.py "$work" 1 --pages 300 --kind gray --noise 0.33 --name gray_book
python3 bench/make_browsing_files.py "$work" 1 --pages 100 --kind rgb --noise 0.33 --name rgb_book
browsing=()
for ((i = 0; i < files; i++)); do browsing+=("$(printf '%s/browse_%03d.pdf' "$work" "$i")"); done
books=("$work/gray_book_000.pdf" "$work/rgb_book_000.pdf")

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
windows_name() { printf 'Z:%s' "${1//\//\\}"; }

# spi_host --time in one process over the files given; its lines to stdout.
visit() { # build prefix plugin file...
    local build="$1" prefix="$2" plugin="$3"
    shift 3
    local names=()
    for f in "$@"; do names+=("$(windows_name "$f")"); done
    WINEPREFIX="$prefix" timeout 7200 xvfb-run -a wine "$build/spi_host.exe" --time \
        "$(windows_name "$here/$build/$plugin")" "${names[@]}" 2> >(grep -v '^X connection' >&2)
}

# The field after `key` on a --time line.
field() { # key line
    awk -v key="$1" '{ for (i = 1; i < NF; i++) if ($i == key) print $(i + 1) }' <<<"$2"
}

report_width() { # name build prefix plugin
    local name="$1" build="$2" prefix="$3" plugin="$4"
    local lines
    lines="$(visit "$build" "$prefix" "$plugin" "${browsing[@]}")"
    local complete max=0 n=0 first="" tenth="" last=""
    complete="$(grep -c '^entries 6 bytes 104401476 ' <<<"$lines" || true)"
    while read -r line; do
        n=$((n + 1))
        local final
        final="$(field final_commit_mb "$line")"
        [ -n "$final" ] || continue
        [ "$n" -eq 1 ] && first="$final"
        [ "$n" -eq 10 ] && tenth="$final"
        last="$final"
        max="$(awk -v a="$max" -v b="$final" 'BEGIN { print (b > a) ? b : a }')"
    done <<<"$lines"
    printf '%s browsing: %s of %s files listed and fetched completely; commit MB after file 1 %s, 10 %s, %s %s; highest %s\n' \
        "$name" "$complete" "$files" "$first" "$tenth" "$files" "$last" "$max"
    for book in "${books[@]}"; do
        lines="$(visit "$build" "$prefix" "$plugin" "$book")"
        printf '%s %s: entries %s, list %s s, fetch %s s, commit MB after %s\n' "$name" "$(basename "$book")" \
            "$(field entries "$lines")" "$(field list "$lines")" "$(field getfile "$lines")" \
            "$(field final_commit_mb "$lines")"
    done
}

report_width 32-bit build/windows "$here/build/wineprefix" tobri--.spi
report_width 64-bit build/windows64 "$here/build/wineprefix64" tobri--.sph

for f in "${browsing[0]}" "${books[@]}"; do
    peak_kb="$( { /usr/bin/time -f '%M' build/native/tobri list "$f" >/dev/null; } 2>&1 | tail -n 1)"
    printf 'tobri list %s: peak resident %s MB\n' "$(basename "$f")" "$((peak_kb / 1024))"
done
