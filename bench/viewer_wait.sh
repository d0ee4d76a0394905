#!/usr/bin/env bash
# A viewer's wait through the plug-in under Wine, both widths in one run,
# beside `tobri list` natively: for each workload the seconds to list it
# (spi_host --time, a fresh host process per file and width, so that no
# listing comes from the cache), to fetch every entry, the milliseconds per
# GetFile and the seconds to the first picture (GetArchiveInfo's start to
# the first GetFile's return); each the best of REPEATS runs (default 3),
# the widths taking turns, so that a moment of load elsewhere does not
# decide a ratio. Ends with the ratio of the 32-bit listing to the 64-bit
# one and a line for every target missed:
#   listing in 32-bit <= 1.3 x the 64-bit plug-in's, for the big workloads
#   and the 300-page book;
#   GetFile of a small JPEG entry <= 0.4 ms in 32-bit, and every entry of
#   the 5,000-page file <= 2 s.
# The 5,000-page file is fetched once more with the host and its Wine
# server on one CPU ("one CPU" rows), and the GetFile targets are checked
# there. Under Wine every trace line is a round trip to the Wine server
# (its OutputDebugStringA asks the server for a debug viewer's buffer), and
# a GetFile writes ten: on a virtual machine whose idle CPUs are slow to
# wake (this one: about 70 us a round trip across CPUs, 10 us on one), the
# unpinned figure measures those wake-ups more than the plug-in or Wine.
#
#   [REPEATS=N] bench/viewer_wait.sh [WORKLOAD_DIR] [BOOK_DIR]
#       (default: build/workloads from bench/make_workloads.sh, and
#       build/memory-workloads, where the 300-page gray A4 book of
#       bench/memory.sh is made if missing)
#
# Needs the builds of ./test (build/windows, build/windows64, build/native)
# and their Wine prefixes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

workloads="$(realpath "${1:-build/workloads}")"
books="${2:-build/memory-workloads}"
mkdir -p "$books"
books="$(realpath "$books")"
[ -e "$workloads/rgb_flate.pdf" ] || bench/make_workloads.sh "$workloads"
[ -e "$books/gray_book_000.pdf" ] ||
    python3 bench/make_browsing_files.py "$books" 1 --pages 300 --kind gray --noise 0.33 --name gray_book

for tree in windows windows64; do
    cmake --build "build/$tree" --target tobri_plugin spi_host -j "${TOBRI_JOBS:-8}" >/dev/null 2>&1
done
cmake --build build/native --target tobri -j "${TOBRI_JOBS:-8}" >/dev/null 2>&1

# Big workloads (the listing decodes every picture), the book, and the file
# of 5,000 small JPEG pages (GetFile's fixed cost).
files=(rgb_flate.pdf rgb_png_predictor.pdf gray_mono_indexed.pdf large_rgb.pdf jpeg_pages.pdf)
paths=()
for f in "${files[@]}"; do paths+=("$workloads/$f"); done
paths+=("$books/gray_book_000.pdf" "$workloads/objstm_5000.pdf")

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
windows_name() { printf 'Z:%s' "${1//\//\\}"; }

# The field after `key` on a --time line.
field() { # key line
    awk -v key="$1" '{ for (i = 1; i < NF; i++) if ($i == key) print $(i + 1) }' <<<"$2"
}

visit() { # build prefix plugin file [cpu]
    local pin=()
    if [ -n "${5:-}" ]; then
        pin=(taskset -c "$5")
        # The Wine server the host starts runs where the host runs; one
        # left from an unpinned run would not.
        WINEPREFIX="$2" wineserver -k 2>/dev/null || true
        WINEPREFIX="$2" wineserver -w
    fi
    WINEPREFIX="$2" timeout 3600 "${pin[@]}" wine "$1/spi_host.exe" --time "$(windows_name "$here/$1/$3")" \
        "$(windows_name "$4")" 2>/dev/null
}

# Of several --time lines, the one with the smallest value after `key`.
fastest() { # key lines...
    local key="$1"
    shift
    printf '%s\n' "$@" | awk -v key="$key" '{ for (i = 1; i < NF; i++) if ($i == key) print $(i + 1), $0 }' |
        sort -g | head -n1 | cut -d' ' -f2-
}

repeats="${REPEATS:-3}"

# Runs the host on `file` REPEATS times in each width, the widths taking
# turns, and keeps in line32 and line64 the run fastest at `key`.
best_runs() { # key file [cpu]
    local runs32=() runs64=() run
    for ((run = 0; run < repeats; run++)); do
        runs32+=("$(visit build/windows "$here/build/wineprefix" tobri--.spi "$2" "${3:-}")")
        runs64+=("$(visit build/windows64 "$here/build/wineprefix64" tobri--.sph "$2" "${3:-}")")
    done
    line32="$(fastest "$1" "${runs32[@]}")"
    line64="$(fastest "$1" "${runs64[@]}")"
}

# One row per width of line32 and line64; the 32-bit one ends with `ratio`.
print_widths() { # label [ratio]
    local width line per
    for width in 32 64; do
        line="$line32"
        [ "$width" = 64 ] && line="$line64"
        per="$(awk -v g="$(field getfile "$line")" -v n="$(field entries "$line")" \
            'BEGIN { printf "%.3f", (n > 0) ? 1000 * g / n : 0 }')"
        printf '%-24s %6s %9s %9s %9s %9s %7s\n' "$1" "$width-bit" "$(field list "$line")" \
            "$(field getfile "$line")" "$per" "$(field first "$line")" "$([ "$width" = 32 ] && echo "${2:-}")"
    done
}

missed=()
printf '%-24s %6s %9s %9s %9s %9s %7s\n' workload width list getfile "ms/entry" first "32/64"
for f in "${paths[@]}"; do
    name="$(basename "$f" .pdf)"
    best_runs list "$f"
    ratio="$(awk -v a="$(field list "$line32")" -v b="$(field list "$line64")" \
        'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')"
    print_widths "$name" "$ratio"
    start="$(date +%s.%N)"
    build/native/tobri list "$f" >/dev/null
    printf '%-24s %6s %9.4f\n' "$name" native "$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')"

    case "$name" in
    objstm_5000)
        best_runs getfile "$f" 0
        print_widths "$name, one CPU"
        per32="$(awk -v g="$(field getfile "$line32")" -v n="$(field entries "$line32")" 'BEGIN { print 1000 * g / n }')"
        awk -v p="$per32" 'BEGIN { exit !(p > 0.4) }' && missed+=("GetFile in 32-bit: $per32 ms per entry (target 0.4)")
        awk -v g="$(field getfile "$line32")" 'BEGIN { exit !(g > 2) }' &&
            missed+=("every entry of $name in 32-bit: $(field getfile "$line32") s (target 2)")
        ;;
    *)
        awk -v r="$ratio" 'BEGIN { exit !(r > 1.3) }' && missed+=("listing of $name: 32-bit $ratio x 64-bit (target 1.3)")
        ;;
    esac
done
for m in "${missed[@]}"; do echo "missed: $m"; done
