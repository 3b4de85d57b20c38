#!/usr/bin/env bash
# The head office's receipt database: REGISTERS registers of DAYS simulated
# days each (a journal of about 700 KB a day, as bench/receipts.sh makes them;
# each register's days of its own length, so that no two are alike), loaded
# into a PostgreSQL server of the bench's own (scripts/with-postgres.sh, then
# fsync, full pages and synchronous commit on, as a real server has them):
#   - the load: every register with tillscribe-cli index, one after the other,
#     in MB of journal a second; beside it every folder's own SQLite index made
#     from nothing (tillscribe-cli receipts);
#   - one receipt more in one register, loaded again;
#   - queries across the whole chain by number, clerk on a day, day range,
#     exception and text, each a whole tillscribe-cli receipts --db run, beside
#     the same query asked of each folder's SQLite index in turn (a run a
#     folder, summed) and rg over all the folders.
# The full size of a chain's head office is 100 registers x 36 days (about
# 2.5 GB); the machine's load is printed before and after. Needs PostgreSQL's
# server and ripgrep (bash scripts/install-deps.sh --tests --bench).
#
#   bash bench/headoffice.sh [REGISTERS [DAYS [ROUNDS]]]     # default 100 36 3
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
registers=${1:-100}
days=${2:-36}
rounds=${3:-3}
command -v rg >/dev/null || { echo "headoffice: rg is not installed (bash scripts/install-deps.sh --bench)"; exit 1; }
bench_build tillscribe-cli
cli=$PWD/$build/app/tillscribe-cli
work=$(mktemp -d /tmp/ho-bench.XXXXXX)
chmod 755 "$work"
stop_server() { bash scripts/with-postgres.sh stop "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap stop_server EXIT
export LC_ALL=C # the capture files' names: MM_DD_YY_N.txt
export XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config

load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), $(nproc) cores"; }
load

TILLSCRIBE_DATABASE_TEST=required bash scripts/with-postgres.sh start "$work/pg" >/dev/null
admin="host=$work/pg user=tillscribe_test dbname=postgres"
psql -q "$admin" -c "ALTER SYSTEM SET fsync = on" -c "ALTER SYSTEM SET synchronous_commit = on" \
    -c "ALTER SYSTEM SET full_page_writes = on" -c "ALTER SYSTEM SET shared_buffers = '256MB'" \
    -c "CREATE DATABASE receipts"
bash scripts/with-postgres.sh stop "$work/pg" >/dev/null
bash scripts/with-postgres.sh restart "$work/pg"
db="host=$work/pg user=tillscribe_test dbname=receipts"
echo "server: $(psql -tA "$db" -c 'SHOW server_version'), fsync $(psql -tA "$db" -c 'SHOW fsync')"

# A day of about 700 KB: the receipts a day needs, from a sample of 1000.
sample=$("$cli" simulate --model ER-6500 --day 2025-01-01 --receipts 1000 --out - | "$cli" filter --model ER-6500 | wc -c)
per_day=$(( 1000 * 700 * 1024 / sample ))
start=$(date +%s)
for ((r = 1; r <= registers; r++)); do
    folder=$work/journals/till-$r
    mkdir -p "$folder"
    for ((i = 0; i < days; i++)); do
        day=$(date -d "2025-11-01 + $i days" +%F)
        "$cli" simulate --model ER-6500 --day "$day" --receipts $(( per_day - 40 + (r * 7 + i) % 80 )) --out - |
            "$cli" filter --model ER-6500 >"$folder/$(date -d "$day" +%m_%d_%y)_1.txt"
    done
done
mb=$(du -sb "$work/journals" | awk '{ printf "%.0f", $1 / 1000000 }') # MB of 1,000,000 bytes
echo "journals: $registers registers x $days days, $mb MB, made in $(( $(date +%s) - start )) s"

echo
echo "loading every register from nothing, one after the other:"
ms=$(elapsed_ms bash -c 'for f in "$1"/journals/till-*; do "$2" index --dir "$f" --register "${f##*/}" --db "$3" || exit 1; done' \
    _ "$work" "$cli" "$db")
receipts=$(psql -tA "$db" -c "SELECT count(*) FROM tillscribe.receipts")
awk -v mb="$mb" -v ms="$ms" -v n="$receipts" \
    'BEGIN { printf "  PostgreSQL: %d receipts in %.1f s: %.1f MB/s, %d receipts/s\n", n, ms / 1000, mb / (ms / 1000), n / (ms / 1000) }'
echo "  database size: $(psql -tA "$db" -c "SELECT pg_size_pretty(pg_database_size('receipts'))")"
ms=$(elapsed_ms bash -c 'for f in "$1"/journals/till-*; do "$2" receipts --dir "$f" --index "$1/sqlite/${f##*/}.sqlite" --number 0; done; true' \
    _ "$work" "$cli")
awk -v mb="$mb" -v ms="$ms" 'BEGIN { printf "  SQLite, an index a folder: %.1f s: %.1f MB/s\n", ms / 1000, mb / (ms / 1000) }'
echo "  SQLite indexes: $(du -sh "$work/sqlite" | cut -f1)"

echo
last=$work/journals/till-$registers
printf '      VIVUDIV MARKET\r\nRECEIPT 999999   CLERK 04\r\nTOTAL   1.00\r\n' >>"$last/$(ls "$last" | sort | tail -1)"
echo "one receipt more in one register, loaded again: $(elapsed_ms "$cli" index --dir "$last" --db "$db") ms (a whole run)"

mid=$(date -d "2025-11-01 + $((days / 2)) days" +%F)
mid_name=$(date -d "$mid" +%m_%d_%y)_1.txt
mid_date="${mid:5:2}/${mid:8:2}/${mid:0:4}"
number=$(sed -n 's/^RECEIPT \([0-9]*\) .*/\1/p' "$work/journals/till-1/$mid_name" | sed -n '100p')
week_end=$(date -d "$mid + 6 days" +%F)
sqlite_all() {
    for f in "$work"/journals/till-*; do
        eval "\"$cli\" receipts --dir \"$f\" --index \"$work/sqlite/${f##*/}.sqlite\" $1" || true
    done
}
echo
echo "queries across the chain: receipts --db (one run) | each folder's SQLite index (a run a folder, summed) | rg over all folders; medians of $rounds:"
queries=(
    "number|--number $number|RECEIPT $number "
    "clerk on a day|--clerk 03 --from $mid --to $mid|CLERK 03"
    "day range (week)|--from $mid --to $week_end|DATE ${mid_date}"
    "exception|--exception cancel|\\*\\*\\* CANCELLED"
    "text, a few|--text 'DATE $mid_date  TIME 13:07'|DATE $mid_date  TIME 13:07"
)
for query in "${queries[@]}"; do
    IFS='|' read -r label options pattern <<<"$query"
    found=$(eval "\"$cli\" receipts --db \"$db\" $options" | wc -l || true)
    p=() s=() g=()
    for ((round = 0; round < rounds; round++)); do
        p+=("$(eval elapsed_ms "\"$cli\" receipts --db \"$db\" $options" || true)")
        s+=("$(elapsed_ms sqlite_all "$options")")
        g+=("$(elapsed_ms rg -i -n "$pattern" "$work/journals" || true)")
    done
    printf '  %-18s %7d receipts: PostgreSQL %6s ms | SQLite %6s ms | rg %6s ms\n' "$label" "$found" \
        "$(median "${p[@]}")" "$(median "${s[@]}")" "$(median "${g[@]}")"
done
echo "(the rg column finds lines, not receipts; the day range's rg looks for its first day's lines)"
load
