#!/usr/bin/env bash
# Capture pipeline: the real tillscribe, offscreen, fed 60 MB of register-like
# bytes through a pty as fast as the kernel allows, the same in a sealed
# folder (its file verified afterwards), the same with the live capture view
# open and following (--view-live), the same with syncing made a no-op (a
# preloaded library: what syncing every buffer write costs), and picocom
# --logfile capturing the
# same stream, ROUNDS rounds with the three in turn (the order rotated each
# round); then the median CPU seconds per MB of each. Each figure is a whole
# process's CPU, the window's start-up included (about 0.1 s here): a short
# stream weighs it heavily.
#
#   bash bench/capture-pipeline.sh [MEGABYTES] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
megabytes=${1:-60}
rounds=${2:-5}

command -v picocom >/dev/null || { echo "needs picocom (apt-get install picocom)"; exit 2; }
bench_build tillscribe tillscribe-cli register-stream capture-pipeline bench-nosync
echo "load: $(uptime)"

work=$(mktemp -d /tmp/capture-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/register-stream" "$megabytes" >"$work/stream"
"$build/app/tillscribe-cli" filter --model SPS-1000 "$work/stream" >"$work/expected"

run() {
    case $1 in
        tillscribe) "$build/bench/capture-pipeline" tillscribe "$build/app/tillscribe" "$work/stream" "$work/expected" ;;
        sealed) "$build/bench/capture-pipeline" sealed "$build/app/tillscribe" "$work/stream" "$work/expected" \
                    "$build/app/tillscribe-cli" ;;
        live) "$build/bench/capture-pipeline" live "$build/app/tillscribe" "$work/stream" "$work/expected" ;;
        unsynced) LD_PRELOAD="$build/bench/libbench-nosync.so" "$build/bench/capture-pipeline" tillscribe \
                      "$build/app/tillscribe" "$work/stream" "$work/expected" | sed 's/^tillscribe/unsynced  /' ;;
        picocom) "$build/bench/capture-pipeline" picocom picocom "$work/stream" ;;
    esac | tee -a "$work/lines"
}

modes=(tillscribe unsynced sealed live picocom)
for round in $(seq "$rounds"); do
    for i in "${!modes[@]}"; do
        run "${modes[$(( (round + i) % ${#modes[@]} ))]}"
    done
done

for mode in "${modes[@]}"; do
    # shellcheck disable=SC2046
    echo "$mode: median $(median $(awk -v m="$mode" '$1 == m { print $14 }' "$work/lines")) s CPU per MB over $rounds rounds"
done
echo "load: $(uptime)"
