#!/usr/bin/env bash
# The receipt index over JOURNALS simulated journals of about 700 KB (a day
# of the ER-6500 each, made by tillscribe-cli simulate and filter):
#   - indexing them from nothing (a whole tillscribe-cli receipts run) beside
#     SQLite's own shell loading the same receipts' texts into an FTS5 table
#     (trigram, as the index's), ROUNDS rounds in turn, medians;
#   - queries by number, clerk and day, day range, total range, exception and
#     text (each a whole tillscribe-cli receipts run, the up-to-date check
#     included) beside rg scanning the same files for the same thing;
#   - bringing the index up to date after the last file grew by a receipt;
#   - the indexer's peak memory for a tenth of the journals and for all.
# The machine's load is printed before and after. Needs ripgrep and sqlite3
# (bash scripts/install-deps.sh --bench); the programs do not.
#
#   bash bench/receipts.sh [JOURNALS [ROUNDS]]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
journals=${1:-300}
rounds=${2:-5}
for tool in rg sqlite3; do
    if ! command -v $tool >/dev/null; then
        echo "receipts: $tool is not installed (bash scripts/install-deps.sh --bench)"
        exit 1
    fi
done
bench_build tillscribe-cli receipts-update
cli=$PWD/$build/app/tillscribe-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C # the capture files' names: MM_DD_YY_N.txt
export XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
folder=$work/journals
mkdir -p "$folder"

load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), $(nproc) cores"; }
load

# A day of about 700 KB: the receipts a day needs, from a sample of 1000.
sample=$("$cli" simulate --model ER-6500 --day 2025-01-01 --receipts 1000 --out - | "$cli" filter --model ER-6500 | wc -c)
per_day=$(( 1000 * 700 * 1024 / sample ))
for ((i = 0; i < journals; i++)); do
    day=$(date -d "2025-01-01 + $i days" +%F)
    name=$(date -d "$day" +%m_%d_%y)_1.txt
    "$cli" simulate --model ER-6500 --day "$day" --receipts "$per_day" --out - |
        "$cli" filter --model ER-6500 >"$folder/$name"
done
echo "journals: $journals files, $(du -sm "$folder" | cut -f1) MB, $per_day receipts a day"

index=$work/index.sqlite
count_run() { "$cli" receipts --dir "$folder" --index "$index" "$@"; }

# The receipts' texts, as the index holds them, for the shell to load.
count_run --number 0 >/dev/null || true
receipts=$(sqlite3 "$index" "SELECT count(*) FROM receipts")
sqlite3 -csv "$index" "SELECT text FROM receipt_text" >"$work/texts.csv"
echo "receipts: $receipts, their texts $(du -m "$work/texts.csv" | cut -f1) MB"

ours=() shell=()
for ((round = 0; round < rounds; round++)); do
    rm -f "$index" "$index-wal" "$index-shm"
    ours+=("$(elapsed_ms count_run --number 0)")
    rm -f "$work/shell.db"
    shell+=("$(elapsed_ms sqlite3 "$work/shell.db" "PRAGMA journal_mode=WAL;" \
        "CREATE VIRTUAL TABLE t USING fts5(text, tokenize='trigram');" ".mode csv" ".import $work/texts.csv t")")
done
echo
echo "indexing $journals journals from nothing (whole runs):"
summary "tillscribe-cli receipts" "${ours[@]}"
summary "sqlite3 .import to FTS5" "${shell[@]}"
awk -v a="$(median "${ours[@]}")" -v b="$(median "${shell[@]}")" \
    'BEGIN { printf "ratio of the medians: %.2f (at most 1.5 wanted)\n", a / b }'
ls -l "$index" | awk '{ printf "index: %d MB", $5 / 1048576 }'
ls -l "$work/shell.db" | awk '{ printf ", the shell'"'"'s table: %d MB\n", $5 / 1048576 }'

# A number, a clerk on a day, a day, a total range, an exception and a
# rare text, each against rg looking for the same lines.
mid=$(date -d "2025-01-01 + $((journals / 2)) days" +%F)
mid_name=$(date -d "$mid" +%m_%d_%y)_1.txt
mid_date="${mid:5:2}/${mid:8:2}/${mid:0:4}"
number=$(sed -n 's/^RECEIPT \([0-9]*\) .*/\1/p' "$folder/$mid_name" | sed -n '100p')
echo
echo "queries (whole runs, the index up to date; rg over the same $journals files):"
queries=(
    "number|--number $number|RECEIPT $number "
    "clerk on a day|--clerk 03 --from $mid --to $mid|CLERK 03"
    "a day|--from $mid --to $mid|DATE $mid_date"
    "total range|--min-total 150 --max-total 151|TOTAL +15[01]\\.[0-9][0-9]"
    "exception|--exception cancel|\\*\\*\\* CANCELLED"
    "text, a few|--text 'DATE $mid_date  TIME 13:07'|DATE $mid_date  TIME 13:07"
)
for query in "${queries[@]}"; do
    IFS='|' read -r label options pattern <<<"$query"
    found=$(eval count_run "$options" | wc -l || true)
    q=() r=()
    for ((round = 0; round < rounds; round++)); do
        q+=("$(eval elapsed_ms count_run "$options")")
        r+=("$(elapsed_ms rg -i -n "$pattern" "$folder")")
    done
    printf '%-16s %6d receipts: median %5s ms; rg median %5s ms; ratio %s\n' "$label" "$found" \
        "$(median "${q[@]}")" "$(median "${r[@]}")" \
        "$(awk -v a="$(median "${q[@]}")" -v b="$(median "${r[@]}")" 'BEGIN { printf "%.3f", a / b }')"
done
echo "(wanted: a field query at most 1/10 of rg's time, a text query at most 1/5)"
v=() w=()
for ((round = 0; round < rounds; round++)); do
    v+=("$(elapsed_ms "$cli" --version)")
    w+=("$(elapsed_ms rg --version)")
done
echo "start-up alone: tillscribe-cli --version median $(median "${v[@]}") ms, rg --version median $(median "${w[@]}") ms"

echo
echo "one receipt more in the last file, the index brought up to date (the update alone):"
"$build/bench/receipts-update" "$folder" "$index" 21
start=$(date +%s%N)
printf '      VIVUDIV MARKET\r\nRECEIPT 999999   CLERK 04\r\nTOTAL   1.00\r\n' >>"$folder/$(ls "$folder" | sort -t_ -k3,3n -k1,1n -k2,2n | tail -1)"
count_run --number 999999 >/dev/null
echo "the same as a whole tillscribe-cli receipts run: $(( ($(date +%s%N) - start) / 1000000 )) ms"

echo
echo "peak memory of indexing from nothing:"
mapfile -t names < <(ls "$folder")
for n in $((journals / 10)) "$journals"; do
    mkdir -p "$work/part"
    rm -f "$work/part"/* "$work/part.sqlite"*
    for f in "${names[@]:0:n}"; do ln "$folder/$f" "$work/part/$f"; done
    /usr/bin/time -q -f "  $n journals: %M KB peak RSS, %e s" "$cli" receipts --dir "$work/part" \
        --index "$work/part.sqlite" --number 0 >/dev/null || true
done
load
