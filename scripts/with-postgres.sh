#!/usr/bin/env bash
# A PostgreSQL server of its own for the receipt database's tests: a cluster
# made afresh in DIR, run as an unprivileged user (the "postgres" user, or
# nobody, when this runs as root), listening on a Unix socket in DIR only (no
# TCP port), with trust for the owner role "tillscribe_test" and passwords
# (scram) for every other role.
#
#   bash scripts/with-postgres.sh start DIR     # made and started; DIR/conninfo says how to reach it
#   bash scripts/with-postgres.sh stop DIR      # stopped (the cluster is kept)
#   bash scripts/with-postgres.sh restart DIR   # started again after a stop
#   bash scripts/with-postgres.sh DIR COMMAND [ARGS...]   # started, COMMAND run, stopped
#
# Without PostgreSQL's programs (Debian's postgresql), "start" writes the
# reason to DIR/absent and exits 0, so that the tests skip and say why;
# with TILLSCRIBE_DATABASE_TEST=required it exits 1 instead.
set -uo pipefail

usage() {
    echo "usage: with-postgres.sh start|stop|restart DIR | with-postgres.sh DIR COMMAND [ARGS...]" >&2
    exit 2
}
[ $# -ge 2 ] || usage
case "$1" in
start | stop | restart) action=$1; shift ;;
*) action=run ;;
esac
dir=$(realpath -m "$1")
shift

fail() {
    echo "with-postgres: $*" >&2
    [ -s "$dir/server.log" ] && tail -n 20 "$dir/server.log" >&2
    exit 1
}

bin=
for candidate in /usr/lib/postgresql/*/bin; do
    [ -x "$candidate/initdb" ] && [ -x "$candidate/pg_ctl" ] && bin=$candidate
done
if [ -z "$bin" ] && command -v initdb >/dev/null && command -v pg_ctl >/dev/null; then
    bin=$(dirname "$(command -v initdb)")
fi

# As root the server runs as an unprivileged user (PostgreSQL refuses root).
as_owner() {
    if [ "$(id -u)" = 0 ]; then
        setpriv --reuid="$owner" --regid="$(id -g "$owner")" --init-groups -- "$@"
    else
        "$@"
    fi
}
owner=
if [ "$(id -u)" = 0 ]; then
    if id postgres >/dev/null 2>&1; then owner=postgres; else owner=nobody; fi
fi

start_server() {
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -s start >/dev/null \
        || fail "the server does not start"
}

case "$action" in
stop)
    [ -n "$bin" ] && [ -d "$dir/data" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -s stop
    exit 0
    ;;
restart)
    start_server
    exit 0
    ;;
esac

if [ -z "$bin" ]; then
    mkdir -p "$dir"
    rm -f "$dir/conninfo"
    echo "PostgreSQL's initdb and pg_ctl are not installed (bash scripts/install-deps.sh --tests)" >"$dir/absent"
    [ "${TILLSCRIBE_DATABASE_TEST:-}" = required ] && fail "$(cat "$dir/absent")"
    echo "with-postgres: $(cat "$dir/absent"); the database tests skip" >&2
    [ "$action" = run ] && exec "$@"
    exit 0
fi

# A socket's path is short (107 bytes) in Unix.
[ ${#dir} -le 80 ] || fail "$dir is too long a path for the server's socket"
if [ -d "$dir/data" ] && [ -n "$bin" ]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -s stop >/dev/null 2>&1
fi
rm -rf "$dir"
mkdir -p "$dir" || fail "cannot make $dir"
[ -n "$owner" ] && chown "$owner" "$dir"
chmod 700 "$dir"

as_owner "$bin/initdb" -D "$dir/data" -U tillscribe_test --auth-local=trust -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; fail "initdb failed"; }
cat >"$dir/data/pg_hba.conf" <<HBA
local all tillscribe_test trust
local all all scram-sha-256
HBA
cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
port = 5432
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 60
CONF
start_server
echo "host=$dir user=tillscribe_test dbname=postgres" >"$dir/conninfo"
rm -f "$dir/absent"

if [ "$action" = run ]; then
    "$@"
    status=$?
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -s stop
    exit $status
fi
exit 0
