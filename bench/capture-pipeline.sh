#!/usr/bin/env bash
# Capture pipeline: the real tillscribe, offscreen, fed 60 MB of register-like
# bytes through a pty as fast as the kernel allows, beside picocom --logfile
# capturing the same stream, ROUNDS rounds with the two in turn (the order
# swapped each round). Each figure is a whole process's CPU, the window's
# start-up included (about 0.1 s here): a short stream weighs it heavily.
#
#   bash bench/capture-pipeline.sh [MEGABYTES] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
megabytes=${1:-60}
rounds=${2:-3}

command -v picocom >/dev/null || { echo "needs picocom (apt-get install picocom)"; exit 2; }
bench_build tillscribe tillscribe-cli register-stream capture-pipeline

work=$(mktemp -d /tmp/capture-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/register-stream" "$megabytes" >"$work/stream"
"$build/app/tillscribe-cli" filter --model SPS-1000 "$work/stream" >"$work/expected"

for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
        "$build/bench/capture-pipeline" tillscribe "$build/app/tillscribe" "$work/stream" "$work/expected"
        "$build/bench/capture-pipeline" picocom picocom "$work/stream"
    else
        "$build/bench/capture-pipeline" picocom picocom "$work/stream"
        "$build/bench/capture-pipeline" tillscribe "$build/app/tillscribe" "$work/stream" "$work/expected"
    fi
done
