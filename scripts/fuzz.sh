#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang into build-fuzz/ and runs
# each for SECONDS (default 60), starting from its seed corpus in
# fuzz/corpus/NAME. New inputs go to build-fuzz/corpus/NAME; a crash or a
# failed check leaves build-fuzz/crash-* (replay: build-fuzz/fuzz/fuzz-NAME
# FILE) and makes this fail. Without clang it says so and runs nothing.
#
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
    echo "fuzz: clang is not installed (bash scripts/install-deps.sh --tests): no fuzz targets run"
    exit 0
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTILLSCRIBE_BUILD_TESTS=OFF -DTILLSCRIBE_BUILD_FUZZERS=ON >/dev/null
targets=()
for source in fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
done
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz-}"

export ASAN_OPTIONS=abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for name in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$name"
    log=build-fuzz/$name.log
    if build-fuzz/fuzz/fuzz-"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix=build-fuzz/ "build-fuzz/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
        echo "fuzz-$name: $(grep -E '^Done [0-9]+ runs' "$log" || echo done), corpus $(ls "build-fuzz/corpus/$name" | wc -l) inputs"
    else
        echo "fuzz-$name FAILED:"
        tail -n 40 "$log"
        failed+=("$name")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}"
    exit 1
fi
