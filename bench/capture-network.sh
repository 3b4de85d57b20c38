#!/usr/bin/env bash
# Network capture: tillscribe-cli capture fed MEGABYTES of register-like bytes
# (bench/RegisterStream) through a local pty, and through the same kind of pty
# behind ser2net on 127.0.0.1, raw TCP and RFC 2217; ROUNDS rounds, the three
# in turn with the order rotated each round. Prints each run, then the median
# throughput and CPU per MB of each way, and the machine's load before and
# after (uptime). Needs ser2net (apt-get install ser2net).
#
#   bash bench/capture-network.sh [MEGABYTES] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
megabytes=${1:-30}
rounds=${2:-5}

[ -x /usr/sbin/ser2net ] || { echo "needs ser2net (apt-get install ser2net)"; exit 2; }
bench_build tillscribe-cli register-stream capture-network

work=$(mktemp -d /tmp/capture-network-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/register-stream" "$megabytes" >"$work/stream"
"$build/app/tillscribe-cli" filter --model SPS-1000 "$work/stream" >"$work/expected"

echo "load before: $(uptime)"
modes=(pty tcp rfc2217)
for round in $(seq "$rounds"); do
    for k in 0 1 2; do
        mode=${modes[$(( (round + k) % 3 ))]}
        "$build/bench/capture-network" "$mode" "$build/app/tillscribe-cli" "$work/stream" "$work/expected" \
            | tee -a "$work/runs"
    done
done
echo "load after: $(uptime)"

for mode in "${modes[@]}"; do
    rates=$(awk -v m="$mode" '$1 == m { print $8 }' "$work/runs")
    cpus=$(awk -v m="$mode" '$1 == m { print $12 }' "$work/runs")
    servers=$(awk -v m="$mode" '$1 == m { print $16 }' "$work/runs")
    # shellcheck disable=SC2086
    printf '%-8s median %7.1f MB/s, tillscribe-cli %6.3f s CPU/MB, ser2net %6.3f s CPU/MB over %d runs\n' \
        "$mode" "$(median $rates)" "$(median $cpus)" "$(median $servers)" "$rounds"
done
