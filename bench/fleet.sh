#!/usr/bin/env bash
# A fleet on one host: N `tillscribe-cli capture` instances, each on its own
# raw TCP port of bench/FleetServe (a register's stream at RATE bytes a
# second, 11,520 for 115,200 baud), and beside them, in alternating rounds,
# N `socat` relaying the same streams into files. For each N (default 10,
# 100 and 1000) and each side: the CPU the instances used while the streams
# ran (in cores, and per instance), the PSS of all of them (from
# /proc/PID/smaps_rollup, just before the stop) and the bytes lost (sent but
# not in the files after the stop); then the medians over ROUNDS rounds and
# tillscribe-cli's CPU per instance over socat's. The machine's load is said
# before and after each N.
#
#   bash bench/fleet.sh [SECONDS [ROUNDS [N...]]]
#     e.g. bash bench/fleet.sh 20 5 10 100; bash bench/fleet.sh 20 1 1000
#
# Needs socat; N instances need 2N+10 open files of the shell (ulimit -n)
# and the ports BASE_PORT (default 20000, below the ephemeral ports) to BASE_PORT+N-1 free on 127.0.0.1.
# BENCH_BUILD names the build folder (default build/); FLEET_TICK the
# capture's --tick (default 120).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
seconds=${1:-20}
rounds=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 100 1000)
rate=${FLEET_RATE:-11520}
base=${BASE_PORT:-20000}
tick=${FLEET_TICK:-120}
command -v socat >/dev/null || { echo "fleet: needs socat (apt-get install socat)"; exit 2; }
bench_build tillscribe-cli fleet-serve
cli=$build/app/tillscribe-cli
serve=$build/bench/fleet-serve

work=$(mktemp -d /tmp/fleet-bench.XXXXXX)
pids=()
server=
cleanup() {
    [ ${#pids[@]} -eq 0 ] || kill -TERM "${pids[@]}" 2>/dev/null || true
    [ -z "$server" ] || kill -TERM "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)

# CPU ticks (user + system) of the processes named, summed.
cpu_ticks() {
    local total=0 pid fields
    for pid in "$@"; do
        if read -r -a fields <"/proc/$pid/stat" 2>/dev/null; then
            # After "pid (comm)": the comm has no spaces here.
            total=$(( total + fields[13] + fields[14] ))
        fi
    done
    echo "$total"
}

# PSS of the processes named, in KiB, summed.
pss_kib() {
    local pid
    for pid in "$@"; do cat "/proc/$pid/smaps_rollup" 2>/dev/null; done | awk '$1 == "Pss:" { t += $2 } END { print t + 0 }'
}

wait_for_line() { # FILE WORD SECONDS
    local i
    for (( i = 0; i < $3 * 10; i++ )); do
        grep -qx "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "fleet: no '$2' from fleet-serve within $3 s:" >&2
    cat "$1" >&2
    return 1
}

# One round: SIDE (tillscribe or socat), N. Prints
#   SIDE N cores CPU_SHARE per-instance CPU_S pss KIB lost BYTES
run_side() {
    local side=$1 n=$2 i dir
    # In its own subshell (the pipe to tee): stops what it started however it ends.
    trap '[ ${#pids[@]} -eq 0 ] || kill -TERM "${pids[@]}" 2>/dev/null; [ -z "$server" ] || kill -TERM "$server" 2>/dev/null' EXIT
    rm -rf "$work/run"
    mkdir -p "$work/run"
    "$serve" "$n" "$base" "$rate" "$seconds" "$work/run/stream" >"$work/run/serve.out" &
    server=$!
    wait_for_line "$work/run/serve.out" listening 30
    pids=()
    for (( i = 0; i < n; i++ )); do
        dir=$work/run/$i
        mkdir -p "$dir"
        if [ "$side" = tillscribe ]; then
            XDG_CACHE_HOME=$work/run/cache "$cli" capture --device "tcp://127.0.0.1:$((base + i))" \
                --model SPS-1000 --dir "$dir" --tick "$tick" >"$dir.log" 2>&1 &
        else
            socat -u "TCP:127.0.0.1:$((base + i))" "OPEN:$dir/socat.txt,creat,append" >"$dir.log" 2>&1 &
        fi
        pids+=($!)
    done
    wait_for_line "$work/run/serve.out" sending 900
    local c0 t0 c1 t1 pss
    c0=$(cpu_ticks "${pids[@]}")
    t0=$(date +%s%N)
    wait_for_line "$work/run/serve.out" done $(( ${seconds%.*} + 60 ))
    c1=$(cpu_ticks "${pids[@]}")
    t1=$(date +%s%N)
    pss=$(pss_kib "${pids[@]}")
    grep '^unsent' "$work/run/serve.out" >&2 || true # clients too slow to take their streams
    sleep 1 # the last slice through the sockets
    kill -TERM "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
    pids=()
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
    local sent got
    # What each instance should hold: the stream, and for tillscribe-cli the
    # stream as its filter captures it.
    if [ "$side" = tillscribe ]; then
        sent=$("$cli" filter --model SPS-1000 "$work/run/stream" | wc -c)
    else
        sent=$(stat -c %s "$work/run/stream")
    fi
    got=$(find "$work/run" -mindepth 2 -name '*.txt' -printf '%s\n' | awk '{ t += $1 } END { print t + 0 }')
    awk -v side="$side" -v n="$n" -v c="$(( c1 - c0 ))" -v hz="$ticks" -v dt="$(( t1 - t0 ))" \
        -v pss="$pss" -v lost="$(( sent * n - got ))" 'BEGIN {
        cpu = c / hz; wall = dt / 1e9
        printf "%-10s N=%-5d cores %6.3f per-instance %8.5f s/s pss %8.1f MiB lost %d\n",
               side, n, cpu / wall, cpu / wall / n, pss / 1024, lost }'
}

for n in "${sizes[@]}"; do
    if (( 2 * n + 64 > $(ulimit -n) )); then
        echo "fleet: N=$n needs ulimit -n of at least $(( 2 * n + 64 )) (now $(ulimit -n))"
        continue
    fi
    echo "N=$n: $seconds s of streams at $rate B/s each, $rounds rounds; load before: $(uptime)"
    : >"$work/runs"
    for (( r = 0; r < rounds; r++ )); do
        if (( r % 2 == 0 )); then order=(tillscribe socat); else order=(socat tillscribe); fi
        for side in "${order[@]}"; do
            run_side "$side" "$n" | tee -a "$work/runs"
        done
    done
    echo "N=$n: load after: $(uptime)"
    for side in tillscribe socat; do
        # shellcheck disable=SC2046
        printf '%-10s N=%-5d median: cores %s, per instance %s s/s, PSS %s MiB, lost %s bytes\n' "$side" "$n" \
            "$(median $(awk -v s="$side" '$1 == s { print $4 }' "$work/runs"))" \
            "$(median $(awk -v s="$side" '$1 == s { print $6 }' "$work/runs"))" \
            "$(median $(awk -v s="$side" '$1 == s { print $9 }' "$work/runs"))" \
            "$(median $(awk -v s="$side" '$1 == s { print $12 }' "$work/runs"))"
    done
    # shellcheck disable=SC2046
    ours=$(median $(awk '$1 == "tillscribe" { print $6 }' "$work/runs"))
    # shellcheck disable=SC2046
    theirs=$(median $(awk '$1 == "socat" { print $6 }' "$work/runs"))
    awk -v n="$n" -v a="$ours" -v b="$theirs" \
        'BEGIN { if (b > 0) printf "N=%d: tillscribe-cli CPU per instance %.2fx socat'"'"'s (medians)\n", n, a / b }'
done
