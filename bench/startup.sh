#!/usr/bin/env bash
# Start-up: whole-process times (fork, exec, loading, the work, exit: what a
# shell waits for) of tillscribe-cli filter on a 1,000-byte file, search and
# verify over a folder of a few small journals, receipts --version and a
# number query over the same folder (its index up to date), beside cat of the
# same file and rg over the same folder. ROUNDS rounds, every program once in
# each, in turn; medians. The machine's load is printed before and after, and
# the libraries each command's program needs.
#
#   bash bench/startup.sh [ROUNDS]
#   BEFORE=OTHER_BUILD/app/tillscribe-cli bash bench/startup.sh
#       another build's tillscribe-cli too, in the same rounds
#
# rg over a few small files is its own start-up; the receipts figures against
# rg over a folder of real size are bench/receipts.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
rounds=${1:-21}
if ! command -v rg >/dev/null; then
    echo "startup: ripgrep is not installed (bash scripts/install-deps.sh --bench)"
    exit 1
fi
bench_build tillscribe-cli
cli=$PWD/$build/app/tillscribe-cli
export LC_ALL=C # the capture files' names: MM_DD_YY_N.txt; EPOCHREALTIME with a dot
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config

load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), $(nproc) cores"; }
load

# A 1,000-byte raw dump; three days of 40 receipts; a sealed folder with one
# (unsealed) capture file.
"$cli" simulate --model ER-6500 --day 2025-01-01 --receipts 20 --out - | head -c 1000 >"$work/small.bin"
mkdir -p "$work/journals" "$work/sealed"
for day in 01 02 03; do
    "$cli" simulate --model ER-6500 --day "2025-01-$day" --receipts 40 --out - |
        "$cli" filter --model ER-6500 >"$work/journals/01_${day}_25_1.txt"
done
number=$(sed -n 's/^RECEIPT \([0-9]*\) .*/\1/p' "$work/journals/01_02_25_1.txt" | sed -n '20p')
key=$("$cli" seal init --dir "$work/sealed")
cp "$work/small.bin" "$work/sealed/01_01_25_1.txt"
index=$work/index.sqlite
"$cli" receipts --dir "$work/journals" --index "$index" --number "$number" >/dev/null

# name|command line, $c standing for the tillscribe-cli measured.
commands=(
    "cat|cat $work/small.bin"
    "filter|\$c filter --model ER-6500 $work/small.bin"
    "search|\$c search --dir $work/journals 'NO SALE'"
    "verify|\$c verify --key $key --dir $work/sealed"
    "--version|\$c --version"
    "receipts --version|\$c receipts --version"
    "receipts --number|\$c receipts --dir $work/journals --index $index --number $number"
    "rg|rg -i -n 'NO SALE' $work/journals"
    "rg number|rg -i -n 'RECEIPT $number ' $work/journals"
)
programs=("$cli")
[ -n "${BEFORE:-}" ] && programs+=("$(realpath "$BEFORE")")

declare -A times
for ((round = 0; round < rounds; round++)); do
    for entry in "${commands[@]}"; do
        name=${entry%%|*}
        for ((p = 0; p < ${#programs[@]}; p++)); do
            c=${programs[p]}
            [[ $name == cat || $name == rg* ]] && ((p > 0)) && continue
            eval "set -- ${entry#*|}"
            start=$EPOCHREALTIME
            "$@" >/dev/null 2>&1 || true
            end=$EPOCHREALTIME
            times["$name/$p"]+="$(( ${end/./} - ${start/./} )) "
        done
    done
done

# Medians in milliseconds.
ms() { median ${times[$1]} | awk '{ printf "%.2f", $1 / 1000 }'; }
ratio() { awk -v a="$(ms "$1")" -v b="$(ms "$2")" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "whole-process times, medians of $rounds rounds in turn (ms):"
labels=("this build")
[ -n "${BEFORE:-}" ] && labels+=("BEFORE ($BEFORE)")
printf '  %-20s %10s\n' cat "$(ms cat/0)" rg "$(ms rg/0)" "rg number" "$(ms "rg number/0")"
for ((p = 0; p < ${#programs[@]}; p++)); do
    echo "${labels[p]}:"
    for name in filter search verify; do
        printf '  %-20s %10s   %5sx cat (at most 3 wanted)\n' "$name" "$(ms "$name/$p")" "$(ratio "$name/$p" cat/0)"
    done
    printf '  %-20s %10s\n' --version "$(ms "--version/$p")"
    printf '  %-20s %10s   %5sx rg\n' "receipts --version" "$(ms "receipts --version/$p")" \
        "$(ratio "receipts --version/$p" "rg number/0")"
    printf '  %-20s %10s   %5sx rg (over 3 small files: start-up against start-up)\n' "receipts --number" \
        "$(ms "receipts --number/$p")" "$(ratio "receipts --number/$p" "rg number/0")"
done

echo
echo "libraries each command's program needs (this build):"
for name in filter search verify receipts capture; do
    program=$(dirname "$cli")/../lib/tillscribe/$name
    [ -x "$program" ] || program=$cli
    printf '  %-10s %2d: %s\n' "$name" "$(ldd "$program" | wc -l)" \
        "$(ldd "$program" | awk '{ print $1 }' | sed 's/\.so.*//; s/^lib//' | grep -v -e linux-vdso -e ld-linux | tr '\n' ' ')"
done
load
