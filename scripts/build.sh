#!/usr/bin/env bash
# Configures and builds the requested trees: native, windows (32-bit),
# windows64 (64-bit), sanitize, fuzz.
# Each lives in build/<name>; configuring happens only when needed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

jobs="${TOBRI_JOBS:-$(nproc)}"

# Configuring again is cheap and picks up source files added since the last
# run, which a build of named targets would not see.
configure() {
    local dir="$1"; shift
    cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log" >&2; return 1; }
}

for tree in "$@"; do
    mkdir -p build
    targets=()
    case "$tree" in
        native)
            configure build/native -DCMAKE_BUILD_TYPE=Release ;;
        windows)
            configure build/windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake ;;
        windows64)
            configure build/windows64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake ;;
        sanitize)
            configure build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOBRI_SANITIZE=ON
            targets=(--target core_tests) ;;
        fuzz)
            configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOBRI_FUZZ=ON \
                -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
            targets=(--target)
            for f in tests/fuzz/*_fuzzer.cpp; do targets+=("$(basename "$f" .cpp)"); done ;;
        *) echo "build.sh: unknown tree $tree" >&2; exit 2 ;;
    esac
    cmake --build "build/$tree" -j "$jobs" "${targets[@]}" >"build/$tree.build.log" 2>&1 || {
        tail -n 60 "build/$tree.build.log" >&2
        echo "build.sh: the $tree build failed (full log: build/$tree.build.log)" >&2
        exit 1
    }
done
