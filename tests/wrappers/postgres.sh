#!/usr/bin/env bash
# The PostgreSQL cluster of the postgres label: a temp cluster, unix socket only, no fsync.
#   postgres.sh start <state-file>   starts one and writes its socket folder into the state file
#   postgres.sh stop <state-file>    stops it and removes it
# CTest starts one per run this way (a fixture) and tests find it through WOBBLEFEN_TEST_PG_STATE.
#   postgres.sh <test command…>       runs one test process like unit.sh, with the run's cluster,
#                                     or with a cluster of its own when there is none
# initdb refuses to run as root, so as root the cluster belongs to the postgres user.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:?start, stop or a test command}

bindir() {
    local dir
    if command -v pg_config >/dev/null 2>&1; then
        dir=$(pg_config --bindir)
        if [ -x "$dir/initdb" ]; then
            echo "$dir"
            return
        fi
    fi
    for dir in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
        if [ -x "$dir/initdb" ]; then
            echo "$dir"
            return
        fi
    done
    echo "postgres.sh: no PostgreSQL server binaries (initdb) found; run scripts/setup" >&2
    exit 1
}

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

stop_cluster() {
    [ -f "$state" ] || return 0
    local folder
    folder=$(cat "$state")
    rm -f "$state"
    if [ -d "$folder/data" ]; then
        as_owner "$(bindir)/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    case "$folder" in
        */wobblefen-pg.*) rm -rf "$folder" ;;
    esac
}

start_cluster() {
    stop_cluster
    bin=$(bindir)
    # Every test CTest runs at once may start a few servers, each holding up to one connection a core
    # (and a test's own), so the default 100 is taken by a run on eight cores.
    local cores connections
    cores=$(nproc)
    connections=$((cores * cores * 8 + 100))
    [ "$connections" -le 2000 ] || connections=2000
    folder=$(mktemp -d "${TMPDIR:-/tmp}/wobblefen-pg.XXXXXX")
    chmod 700 "$folder"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres: "$folder"
    fi
    as_owner "$bin/initdb" -D "$folder/data" -A trust -U postgres -E UTF8 --no-sync >"$folder/initdb.log" 2>&1 ||
        { cat "$folder/initdb.log" >&2; exit 1; }
    as_owner "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" \
        -o "-k $folder -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=$connections" \
        -w start >/dev/null ||
        { cat "$folder/server.log" >&2; exit 1; }
    mkdir -p "$(dirname "$state")"
    echo "$folder" >"$state"
}

case "$action" in
start)
    state=${2:?state file}
    start_cluster
    ;;
stop)
    state=${2:?state file}
    stop_cluster
    ;;
*)
    if [ -n "${WOBBLEFEN_TEST_PG_STATE:-}" ] && [ -f "$WOBBLEFEN_TEST_PG_STATE" ]; then
        exec "$here/unit.sh" "$@"
    fi
    state=$(mktemp -u "${TMPDIR:-/tmp}/wobblefen-pg-state.XXXXXX")
    start_cluster
    trap stop_cluster EXIT
    export WOBBLEFEN_TEST_PG_STATE="$state"
    rc=0
    "$here/unit.sh" "$@" || rc=$?
    exit $rc
    ;;
esac
