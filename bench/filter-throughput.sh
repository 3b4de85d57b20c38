#!/usr/bin/env bash
# Filter throughput: tillscribe-cli filter over a register journal and over
# random bytes (MEGABYTES million bytes each), beside cat of the same file
# (the floor). Every round runs each command once, in turn, so that a busy
# machine weighs on all of them alike; figures are min and median of the
# rounds, MB being 1,000,000 bytes.
#
#   bash bench/filter-throughput.sh [MEGABYTES] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
megabytes=${1:-100}
rounds=${2:-5}
bench_build tillscribe-cli register-stream

work=$(mktemp -d /tmp/filter-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
models=(ER-650 ER-6500 SPS-1000)
for kind in journal random; do
    "$build/bench/register-stream" "$megabytes" "$kind" >"$work/stream"
    cat "$work/stream" >/dev/null # warm the page cache

    declare -A times=()
    for _ in $(seq "$rounds"); do
        times[cat]+=" $(elapsed_ms cat "$work/stream")"
        for model in "${models[@]}"; do
            times[$model]+=" $(elapsed_ms "$build/app/tillscribe-cli" filter --model "$model" "$work/stream")"
        done
    done
    echo "$kind stream, $megabytes MB, $rounds rounds:"
    floor=$(median ${times[cat]})
    for name in cat "${models[@]}"; do
        # shellcheck disable=SC2086
        med=$(median ${times[$name]})
        min=$(printf '%s\n' ${times[$name]} | sort -n | head -n 1)
        awk -v n="$name" -v min="$min" -v med="$med" -v mb="$megabytes" -v floor="$floor" 'BEGIN {
            printf "  %-9s min %6d ms, median %6d ms = %8.1f MB/s at the median, %5.1fx cat\n",
                n, min, med, mb / (med / 1000), med / floor }'
    done
    unset times
done
