#!/usr/bin/env bash
# Short, bounded fuzz run of every target (used by ./test), or a longer
# campaign with ./fuzz SECONDS. Needs clang; without it prints a note and
# counts nothing (the regression corpus is replayed by CTest in any case).
# Prints "fuzz: N passed, M failed", one per target run.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
seconds="${1:-30}"

if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang not found, fuzz run skipped"
    echo "fuzz: 0 passed, 0 failed"
    exit 0
fi
scripts/build.sh fuzz || { echo "fuzz: 0 passed, 1 failed"; exit 1; }

passed=0
failed=0
for bin in build/fuzz/*_fuzzer; do
    [ -x "$bin" ] || continue
    name="$(basename "$bin" _fuzzer)"
    work="build/fuzz-work/$name"
    mkdir -p "$work" "build/fuzz-artifacts/$name"
    seeds=()
    if [ -d "tests/fuzz/corpus/$name" ]; then
        seeds+=("tests/fuzz/corpus/$name")
    fi
    if [ "$name" = extract_images ] && [ -d ../shared/corpus ]; then
        seeds+=(../shared/corpus)
    fi
    if ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
        "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1048576 \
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
