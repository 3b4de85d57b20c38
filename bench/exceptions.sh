#!/usr/bin/env bash
# What the station's exception check costs each receipt: a day of receipts
# captured tick by tick into a folder whose receipt index is brought up to
# date after each tick, without exception rules, with them, and with the
# station's check that tells of them (bench/ExceptionsCheck.cpp), ROUNDS
# rounds in turn, medians. The machine's load is printed before and after.
#
#   bash bench/exceptions.sh [ROUNDS [RECEIPTS [TICK]]]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_build exceptions-check
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), $(nproc) cores"; }
load
LC_ALL=C "$build/bench/exceptions-check" "$work/day" "${1:-5}" "${2:-2000}" "${3:-20}"
load
