#!/usr/bin/env bash
# scripts/compare_32_64.sh [PDF|DIR ...]
# Lists every PDF given (folders are searched for *.pdf; default: the shared
# corpus /work/shared/corpus, else samples/) through the 32-bit plug-in
# (tobri--.spi, 32-bit Wine) and through the 64-bit one (tobri--.sph, 64-bit
# Wine) and compares the two: with spi_host --list-records the result code,
# any message text, the shape of the entry list block and every field of
# every record (as values, whatever width the record gives them); with
# spi_host --list-sha256 the SHA-256 and size of the bytes GetFile hands out
# for every entry. Prints one line per file that differs and a summary;
# exits 1 on any difference.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

inputs=("$@")
if [ "${#inputs[@]}" -eq 0 ]; then
    if [ -d /work/shared/corpus ]; then inputs=(/work/shared/corpus); else inputs=(samples); fi
fi
pdfs=()
for input in "${inputs[@]}"; do
    if [ -d "$input" ]; then
        while IFS= read -r -d '' f; do pdfs+=("$(realpath "$f")"); done \
            < <(find "$input" -type f -iname '*.pdf' -print0 | sort -z)
    else
        pdfs+=("$(realpath "$input")")
    fi
done
if [ "${#pdfs[@]}" -eq 0 ]; then
    echo "compare_32_64: no PDF files found" >&2
    exit 2
fi

# Both plug-ins and both hosts.
build_width() { # folder toolchain
    if [ ! -f "$1/CMakeCache.txt" ]; then
        cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$2" >"$1.configure.log" 2>&1 \
            || { cat "$1.configure.log" >&2; return 1; }
    fi
    cmake --build "$1" --target tobri_plugin spi_host -j "${TOBRI_JOBS:-8}" >"$1.compare-build.log" 2>&1 \
        || { tail -n 40 "$1.compare-build.log" >&2; return 1; }
}
mkdir -p build/compare
build_width build/windows cmake/mingw-i686.cmake
build_width build/windows64 cmake/mingw-x86_64.cmake

# Wine sees the Linux file system as drive Z:.
windows_names=()
for f in "${pdfs[@]}"; do windows_names+=("Z:${f//\//\\}"); done

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
list_with() { # build prefix arch plugin output
    local arch=()
    [ -f "$2/system.reg" ] || arch=(WINEARCH="$3")
    mkdir -p "$2"
    # One virtual display for the whole run lets the plug-in's message boxes
    # appear (the host reads and closes them) and keeps one Wine server.
    env WINEPREFIX="$2" "${arch[@]}" timeout 3600 xvfb-run -a bash -c '
        host="$1"; plugin="$2"; shift 2
        wine "$host" --list-records "$plugin" "$@"
        for pdf in "$@"; do
            printf "data\t%s\n" "$pdf"
            wine "$host" --list-sha256 "$plugin" "$pdf"
        done
    ' list "$1/spi_host.exe" "Z:$(realpath "$1/$4" | sed 's|/|\\|g')" "${windows_names[@]}" \
        >"$5" 2> >(grep -v '^X connection to .* broken' >&2) || true
}
list_with build/windows "$here/build/wineprefix" win32 tobri--.spi build/compare/listing32.txt
list_with build/windows64 "$here/build/wineprefix64" win64 tobri--.sph build/compare/listing64.txt

python3 - build/compare/listing32.txt build/compare/listing64.txt "${windows_names[@]}" <<'PY'
import sys

def listings(path):
    # file -> lines of its --list-records part followed by its --list-sha256 part
    result, current = {}, None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith("file\t") or line.startswith("data\t"):
                current = line[5:]
                result.setdefault(current, []).append(line[:4])
            elif current is not None:
                result[current].append(line)
    return result

left, right = listings(sys.argv[1]), listings(sys.argv[2])
names = sys.argv[3:]
differing = entries = hashed = 0
for name in names:
    a, b = left.get(name), right.get(name)
    if a is None or b is None:
        differing += 1
        print("missing from the %s-bit run: %s" % ("32" if a is None else "64", name))
        continue
    if a != b:
        differing += 1
        print("differs: %s" % name)
        for x, y in zip(a + [""] * len(b), b + [""] * len(a)):
            if x != y:
                print("   32: %s\n   64: %s" % (x, y))
                break
        continue
    entries += sum(1 for line in a if line.startswith("record\t"))
    hashed += sum(1 for line in a if line.startswith("entry\t") and len(line.split("\t")[4]) == 64)
summary = "compare_32_64: %d files, %d identical, %d differ; %d entries compared field by field, %d by SHA-256 of their data" % (
    len(names), len(names) - differing, differing, entries, hashed)
print(summary)
sys.exit(1 if differing else 0)
PY
