#!/usr/bin/env bash
# A private PostgreSQL server for the ledger tests, in its own folder, on its own socket and port:
#   pgserver.sh start DIR PORT   initdb and start (as "nobody" when run as root: initdb refuses root)
#   pgserver.sh stop DIR         stop it and remove DIR
#   pgserver.sh halt DIR         stop it, ending every connection, keeping its data
#   pgserver.sh resume DIR PORT  start a halted server again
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

run_server() {
    # Durability is not under test here: no syncs, so that each test's database is made quickly.
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-k $dir -p $1 -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=60 -c ssl=on -c ssl_cert_file=$dir/server.crt -c ssl_key_file=$dir/server.key" \
        start >/dev/null
}

case $command in
start)
    port=${3:?port}
    stop
    mkdir -p "$dir"
    chmod 700 "$dir"
    [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir"
    trap stop ERR
    as_owner "$bin/initdb" -D "$dir/data" -U lanyao --auth-local=trust --auth-host=scram-sha-256 \
        -E UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$dir/server.key" -out "$dir/server.crt" \
        >"$dir/openssl.log" 2>&1
    chmod 600 "$dir/server.key"
    [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir/server.key" "$dir/server.crt"
    run_server "$port"
    "$bin/psql" -q -h "$dir" -p "$port" -U lanyao -d postgres -v ON_ERROR_STOP=1 \
        -c "CREATE ROLE station LOGIN PASSWORD 'right'" \
        -c "ALTER ROLE lanyao PASSWORD 'lanyao-test'" >/dev/null
    starter=$PPID
    setsid bash -c "while kill -0 $starter 2>/dev/null; do sleep 2; done; exec '$0' stop '$dir'" \
        </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/watchdog.pid"
    echo "PostgreSQL on $dir:$port"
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
    echo "usage: pgserver.sh start DIR PORT | stop DIR | halt DIR | resume DIR PORT" >&2
    exit 2
    ;;
esac
