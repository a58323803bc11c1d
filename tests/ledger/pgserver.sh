#!/usr/bin/env bash
# A private PostgreSQL server for the ledger tests, in its own folder, on its own socket and port:
#   pgserver.sh start DIR PORT   initdb and start (as "nobody" when run as root: initdb refuses root)
#   pgserver.sh stop DIR         stop it and remove DIR
#   pgserver.sh halt DIR         stop it, ending every connection, keeping its data
#   pgserver.sh resume DIR PORT  start a halted server again
# A primary and its standby, for the failover tests (commits durable, WAL streamed):
#   pgserver.sh primary DIR PORT                          as start, ready to stream its WAL
#   pgserver.sh standby DIR PORT PRIMARY_DIR PRIMARY_PORT sync|async
#                                   a standby made with pg_basebackup -R from the primary; with
#                                   sync the primary then waits for it at each commit
#   pgserver.sh crash DIR           stop at once (-m immediate), as a lost server, keeping data
#   pgserver.sh promote DIR         make a standby the primary (pg_ctl promote)
# The superuser is "lanyao" (trust on the socket; over 127.0.0.1 with the password "lanyao-test",
# as the Windows suite under wine reaches it); "station" logs in over 127.0.0.1 with the password
# "right". TLS is on, with a throw-away certificate for 127.0.0.1 made here (DIR/server.crt, which
# is also the root a client verifies it with). A watchdog stops the server when the process that
# started it ends, so a killed test run leaves no server behind.
set -euo pipefail

command=${1:?start or stop}
dir=${2:?folder}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ]; then
    echo "pgserver: PostgreSQL is not installed (apt-get install postgresql)" >&2
    exit 1
fi

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}

stop() {
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
    fi
    if [ -f "$dir/watchdog.pid" ]; then
        local watchdog
        watchdog=$(cat "$dir/watchdog.pid")
        [ "$watchdog" != "$$" ] && kill "$watchdog" 2>/dev/null || true
    fi
    rm -rf "$dir"
}

# Durability is not under test in most tests: no syncs, so that each test's database is made
# quickly. A primary and its standby keep their commits (synchronous_commit=on) and full pages,
# which replication needs; syncs to disk stay off, as a lost server here is a lost process.
durability="-c synchronous_commit=off -c full_page_writes=off"
replicated="-c synchronous_commit=on -c full_page_writes=on -c wal_level=replica -c max_wal_senders=4"

run_server() {
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-k $dir -p $1 -c listen_addresses=127.0.0.1 -c fsync=off $durability -c max_connections=60 -c ssl=on -c ssl_cert_file=$dir/server.crt -c ssl_key_file=$dir/server.key" \
        start >/dev/null
}

make_folder() {
    mkdir -p "$dir"
    chmod 700 "$dir"
    [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir"
    return 0
}

make_certificate() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$dir/server.key" -out "$dir/server.crt" \
        >"$dir/openssl.log" 2>&1
    chmod 600 "$dir/server.key"
    [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir/server.key" "$dir/server.crt"
    return 0
}

start_watchdog() {
    starter=$PPID
    setsid bash -c "while kill -0 $starter 2>/dev/null; do sleep 2; done; exec '$0' stop '$dir'" \
        </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/watchdog.pid"
}

sql() {
    "$bin/psql" -q -At -h "$1" -p "$2" -U lanyao -d postgres -v ON_ERROR_STOP=1 -c "$3"
}

case $command in
start | primary)
    port=${3:?port}
    [ "$command" = primary ] && durability=$replicated
    stop
    make_folder
    trap stop ERR
    as_owner "$bin/initdb" -D "$dir/data" -U lanyao --auth-local=trust --auth-host=scram-sha-256 \
        -E UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1
    make_certificate
    run_server "$port"
    "$bin/psql" -q -h "$dir" -p "$port" -U lanyao -d postgres -v ON_ERROR_STOP=1 \
        -c "CREATE ROLE station LOGIN PASSWORD 'right'" \
        -c "ALTER ROLE lanyao PASSWORD 'lanyao-test'" >/dev/null
    start_watchdog
    echo "PostgreSQL on $dir:$port"
    ;;
standby)
    port=${3:?port}
    primary_dir=${4:?primary folder}
    primary_port=${5:?primary port}
    mode=${6:?sync or async}
    durability=$replicated
    stop
    make_folder
    trap stop ERR
    # The primary's own copy, with primary_conninfo and standby.signal written for it (-R).
    as_owner "$bin/pg_basebackup" -h "$primary_dir" -p "$primary_port" -U lanyao \
        -D "$dir/data" -R -X stream --no-sync >"$dir/basebackup.log" 2>&1
    make_certificate
    run_server "$port"
    start_watchdog
    if [ "$mode" = sync ]; then
        # Any standby that connects is the one the primary waits for.
        sql "$primary_dir" "$primary_port" "ALTER SYSTEM SET synchronous_standby_names = '*'"
        sql "$primary_dir" "$primary_port" "SELECT pg_reload_conf()" >/dev/null
        state=sync
    else
        state=async
    fi
    for _ in $(seq 1 150); do
        [ "$(sql "$primary_dir" "$primary_port" "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming' AND sync_state = '$state'")" = 1 ] && break
        sleep 0.1
    done
    [ "$(sql "$primary_dir" "$primary_port" "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming' AND sync_state = '$state'")" = 1 ]
    echo "PostgreSQL standby ($mode) on $dir:$port"
    ;;
crash)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 20 stop >/dev/null
    ;;
promote)
    as_owner "$bin/pg_ctl" -D "$dir/data" -w -t 30 promote >/dev/null
    ;;
stop)
    stop
    ;;
halt)
    # Fast, not immediate: without syncs, an immediate stop would lose the last commits.
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 20 stop >/dev/null
    ;;
resume)
    run_server "${3:?port}"
    ;;
*)
    echo "usage: pgserver.sh start|primary DIR PORT | standby DIR PORT PRIMARY_DIR PRIMARY_PORT sync|async | stop|halt|crash|promote DIR | resume DIR PORT" >&2
    exit 2
    ;;
esac
