#!/usr/bin/env bash
# Receipts window: a year of one register (about 90,000 receipts) listed by
# the real window offscreen, from the click on Search to the last receipt in
# the list, the index up to date; and the list's report as a PDF in pages a
# second. The load of the machine is printed before and after.
#
#   bash bench/receipts-window.sh [RUNS]          (default 5)
#   BENCH_BUILD=build-tests bash bench/receipts-window.sh   another build folder
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build=${BENCH_BUILD:-build}
runs=${1:-5}
bench_build receipts-window
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=offscreen "$build/bench/receipts-window" "$runs" 2>/dev/null
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
