#!/usr/bin/env bash
# Filter throughput: tillscribe-cli filter over a register journal and over
# random bytes (MEGABYTES million bytes each), beside cat of the same file
# (the floor). Every round runs each command once, in turn, so that a busy
# machine weighs on all of them alike; figures are min and median of the
# rounds, MB being 1,000,000 bytes.
#
# Each stream also goes through every kernel of the block filter that this
# processor runs, in memory (filter-kernels), so that the processors without
# the widest instructions are seen too.
#
# Then the fixed cost: the CPU of a whole process (user + system, as the
# kernel counts it) on a 1,000-byte journal, cat against the filter, SMALL_RUNS
# runs of each in turn.
#
#   bash bench/filter-throughput.sh [MEGABYTES] [ROUNDS] [SMALL_RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
megabytes=${1:-100}
rounds=${2:-5}
small_runs=${3:-300}
bench_build tillscribe-cli register-stream filter-kernels

echo "load before: $(uptime)"
work=$(mktemp -d /tmp/filter-bench.XXXXXX)
trap 'rm -rf "$work"; echo "load after:  $(uptime)"' EXIT
models=(ER-650 ER-6500 SPS-1000)
for kind in journal random; do
    "$build/bench/register-stream" "$megabytes" "$kind" >"$work/stream"
    cat "$work/stream" >/dev/null # warm the page cache
    if [ "$kind" = journal ]; then
        head -c 1000 "$work/stream" >"$work/small"
    fi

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
    "$build/bench/filter-kernels" "$work/stream" SPS-1000 $((rounds * 2 + 1))
done

python3 - "$small_runs" "$work/small" "$build/app/tillscribe-cli" "${models[@]}" <<'EOF'
import os, statistics, sys

runs, small, cli, models = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
sides = {"cat": ["cat", small]}
for model in models:
    sides[model] = [cli, "filter", "--model", model, small]
null = os.open(os.devnull, os.O_WRONLY)

def process_cpu_ms(argv):
    pid = os.fork()
    if pid == 0:
        os.dup2(null, 1)
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed")
    return (usage.ru_utime + usage.ru_stime) * 1000

cpu = {side: [] for side in sides}
for i in range(runs):
    for side in (list(sides) if i % 2 == 0 else list(reversed(sides))):
        cpu[side].append(process_cpu_ms(sides[side]))
print(f"1,000-byte journal, whole process CPU, {runs} runs each in turn:")
floor = statistics.mean(cpu["cat"])
for side, times in cpu.items():
    print(f"  {side:9s} mean {statistics.mean(times):6.3f} ms, median {statistics.median(times):6.3f} ms"
          f" = {statistics.mean(times) / floor:4.1f}x cat (means)")
EOF
