#!/usr/bin/env bash
# Log viewer against a general-purpose log viewer: open a 750,000-byte capture
# file, then Find All of a word on every tenth line with the real results
# window; the reference opens the same file.
#
# Two figures:
#  - the viewer's own steps, timed inside one process (bench/ViewerOpen.cpp);
#  - the CPU of a whole process, the same way for both programs: started
#    offscreen on the file, left until it has gone idle (no CPU for 300 ms),
#    killed and reaped; its CPU is the kernel's count for all its threads.
#    The cost of opening is that figure less the same program's figure on an
#    empty file: the least of each, and the median of each round's
#    difference. The two programs and the two files are run in turn.
#
# A third figure is steady where the machine is busy: the instructions each
# whole process runs under valgrind (callgrind), on the file less on the
# empty file, each program ended by SIGTERM once it has had ample time to
# go idle. Instructions are not time (no cache misses, no kernel): it is a
# check on the CPU figure, not a stand-in for it.
#
# The reference is glogg (Debian package glogg), installed by hand for this
# benchmark only; without it the second and third figures are left out.
#
#   bash bench/viewer-open.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
runs=${1:-9}
bench_build viewer-open
program="$build/bench/viewer-open"

work=$(mktemp -d /tmp/viewer-open.XXXXXX)
trap 'rm -rf "$work"' EXIT
file="$work/journal.txt"
empty="$work/empty.txt"
: >"$empty"
python3 - "$file" <<'EOF'
import sys
out = bytearray()
i = 0
while len(out) < 750000:
    for n in range(10):
        line = f"TOTAL {i}        12.50" if n == 0 else f"ITEM {i}.{n}     BREAD   2.49"
        out += (line + "\r\n").encode()
    i += 1
open(sys.argv[1], "wb").write(bytes(out[:750000]))
EOF
export QT_QPA_PLATFORM=offscreen
# Each program keeps its settings in a folder of its own here.
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

"$program" "$file" total "$runs" 2>/dev/null

if ! command -v glogg >/dev/null; then
    echo "glogg is not installed (apt-get install glogg): no reference figure"
    exit 0
fi
python3 - "$runs" "$file" "$empty" "$program" <<'EOF'
import os, signal, statistics, subprocess, sys, time

runs, file, empty, program = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

def live_cpu_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
        except OSError:
            pass
    return total

def process_cpu_ms(argv):
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    last, quiet_since, start = -1, time.monotonic(), time.monotonic()
    while True:
        time.sleep(0.01)
        now = time.monotonic()
        cpu = live_cpu_ns(child.pid)
        if cpu - last > 200_000:
            last, quiet_since = cpu, now
        elif now - quiet_since > 0.3 and now - start > 0.5:
            break
        if now - start > 30:
            sys.exit(f"{argv[0]} never went idle")
    os.kill(child.pid, signal.SIGKILL)
    _, _, usage = os.wait4(child.pid, 0)
    return (usage.ru_utime + usage.ru_stime) * 1000

sides = {
    "glogg": lambda f: ["glogg", "--multi", f],
    "viewer": lambda f: [program, "--stay", f, "total"],
}
cpu = {(side, f): [] for side in sides for f in (file, empty)}
for i in range(runs):
    order = list(sides) if i % 2 == 0 else list(reversed(sides))
    for side in order:
        for f in ((file, empty) if i % 2 == 0 else (empty, file)):
            cpu[(side, f)].append(process_cpu_ms(sides[side](f)))

print(f"whole process CPU, {runs} runs each in turn (min / median ms)")
cost = {}
for side in sides:
    full, base = cpu[(side, file)], cpu[(side, empty)]
    # Each round's file run less the same round's empty run: a load that
    # comes and goes weighs on both.
    paired = [f - b for f, b in zip(full, base)]
    cost[side] = (min(full) - min(base), statistics.median(paired))
    what = "open" if side == "glogg" else "open + Find All + results window"
    print(f"  {side:7s} on the file {min(full):6.1f} / {statistics.median(full):6.1f}, "
          f"empty {min(base):6.1f} / {statistics.median(base):6.1f}; "
          f"{what}: {cost[side][0]:5.1f} / {cost[side][1]:5.1f}")
print(f"  viewer over glogg: {cost['viewer'][0] / cost['glogg'][0]:.2f} times (least of each), "
      f"{cost['viewer'][1] / cost['glogg'][1]:.2f} times (median of the rounds' differences)")
EOF

if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed: no instruction figure"
    exit 0
fi
instructions() { # instructions PROGRAM ARGS...: a whole process under callgrind
    local out="$work/callgrind.out"
    timeout -s TERM 60 valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1 || true
    sed -n 's/^summary: //p' "$out"
    rm -f "$out"
}
glogg_full=$(instructions glogg --multi "$file")
glogg_base=$(instructions glogg --multi "$empty")
viewer_full=$(instructions "$program" --stay "$file" total)
viewer_base=$(instructions "$program" --stay "$empty" total)
awk -v gf="$glogg_full" -v gb="$glogg_base" -v vf="$viewer_full" -v vb="$viewer_base" 'BEGIN {
    printf "whole process instructions (callgrind), on the file less on the empty file\n"
    printf "  glogg   open: %6.1f M\n", (gf - gb) / 1e6
    printf "  viewer  open + Find All + results window: %6.1f M\n", (vf - vb) / 1e6
    printf "  viewer over glogg: %.2f times\n", (vf - vb) / (gf - gb) }'
