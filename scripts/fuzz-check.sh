#!/usr/bin/env bash
# Fuzzes every target. Needs clang; without it prints a note and counts
# nothing (the regression corpus is replayed by CTest in any case).
#
#   scripts/fuzz-check.sh            (./test) the same inputs on every machine:
#                                    a fixed number of runs from a fixed seed,
#                                    from the checkout's own seeds, into a
#                                    fresh folder, so that a clean clone passes
#                                    or fails alike wherever it runs
#   scripts/fuzz-check.sh SECONDS    (./fuzz) a campaign of SECONDS per target,
#                                    from a random seed, seeded with the
#                                    shared corpus of real files too, new
#                                    inputs kept in build/fuzz-work
#
# A fault a campaign finds joins tests/fuzz/corpus once it is mended.
# Prints "fuzz: N passed, M failed", one per target run.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
seconds="${1:-}"

# Runs of each target in the fixed run: about 20 seconds of each here. A
# slower machine runs them all within the time bound; the bound only ends a
# run that hangs.
runs_of() { # target
    case "$1" in
        document) echo 1000 ;;
        extract_images | jbig2_decoder) echo 1500 ;;
        security_handler) echo 8000 ;;
        ccitt_decoder) echo 20000 ;;
        filter_chain | object_parser) echo 25000 ;;
        jpx_decoder) echo 30000 ;;
        content_scanner) echo 60000 ;;
        inflate) echo 100000 ;;
        *) echo 400000 ;;
    esac
}

if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang not found, fuzz run skipped"
    echo "fuzz: 0 passed, 0 failed"
    exit 0
fi
scripts/build.sh fuzz || { echo "fuzz: 0 passed, 1 failed"; exit 1; }

# The shared corpus of real PDFs sits beside the checkout (or a worktree's
# parent).
shared_corpus=""
for dir in ../shared/corpus ../../shared/corpus; do
    if [ -d "$dir" ]; then
        shared_corpus="$dir"
        break
    fi
done

# The fixed run places memory alike on every run where the system lets it:
# with addresses laid out anew each run, the coverage of the same inputs
# differs slightly, and so do the inputs tried after them.
same_layout=()
if [ -z "$seconds" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    same_layout=(setarch "$(uname -m)" -R)
fi

passed=0
failed=0
for bin in build/fuzz/*_fuzzer; do
    [ -x "$bin" ] || continue
    name="$(basename "$bin" _fuzzer)"
    seeds=()
    if [ -d "tests/fuzz/corpus/$name" ]; then
        seeds+=("tests/fuzz/corpus/$name")
    fi
    if [ -n "$seconds" ]; then
        work="build/fuzz-work/$name"
        # Real files seed the targets that take whole files.
        if [ "$name" != object_parser ] && [ -n "$shared_corpus" ]; then
            seeds+=("$shared_corpus")
        fi
        budget=(-max_total_time="$seconds" -timeout=10)
    else
        work="build/fuzz-fixed/$name"
        rm -rf "$work"
        budget=(-seed=1 -reload=0 -runs="$(runs_of "$name")" -max_total_time=300 -timeout=60)
    fi
    mkdir -p "$work" "build/fuzz-artifacts/$name"
    if ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
        "${same_layout[@]}" "$bin" "${budget[@]}" -rss_limit_mb=2048 -max_len=1048576 \
        -print_final_stats=1 -artifact_prefix="build/fuzz-artifacts/$name/" \
        "$work" "${seeds[@]}" >"build/fuzz-$name.log" 2>&1; then
        passed=$((passed + 1))
        echo "fuzz $name: $(grep -E 'stat::number_of_executed_units' "build/fuzz-$name.log" | awk '{print $2}') executions, no fault"
    else
        failed=$((failed + 1))
        echo "fuzz $name: FAULT (see build/fuzz-$name.log and build/fuzz-artifacts/$name/)"
        grep -E 'ERROR|SUMMARY|Test unit written' "build/fuzz-$name.log" | head -n 10
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
