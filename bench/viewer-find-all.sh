#!/usr/bin/env bash
# Log viewer: open a 750,000-byte capture file and Find All of a word on every
# tenth line, in the real window offscreen, with the real results window.
#
# Two figures: the viewer's own steps, timed inside one process; and the
# whole viewer process (start, open, Find All, results window shown, exit)
# beside a whole grep -n -i process on the same file, the two run in turn.
#
#   bash bench/viewer-find-all.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
runs=${1:-7}
bench_build viewer-find-all

file=$(mktemp -d /tmp/viewer-bench.XXXXXX)/capture.txt
trap 'rm -rf "$(dirname "$file")"' EXIT
: >"$file"
i=0
while [ "$(stat -c %s "$file")" -lt 749900 ]; do
    for n in 0 1 2 3 4 5 6 7 8 9; do
        if [ $n -eq 0 ]; then echo "TOTAL $i        12.50"; else echo "ITEM $i.$n     BREAD   2.49"; fi
    done | sed 's/$/\r/' >>"$file"
    i=$((i + 1))
done
truncate -s 750000 "$file"
echo "grep finds $(grep -c -i total "$file") lines"

"$build/bench/viewer-find-all" "$file" total "$runs" 2>/dev/null

viewer=() grep=()
for _ in $(seq "$runs"); do
    viewer+=("$(elapsed_ms "$build/bench/viewer-find-all" --once "$file" total 2>/dev/null)")
    grep+=("$(elapsed_ms grep -n -i total "$file")")
done
echo "whole processes, in turn:"
summary "  viewer-find-all --once" "${viewer[@]}"
summary "  grep -n -i" "${grep[@]}"
