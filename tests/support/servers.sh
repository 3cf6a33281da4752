#!/usr/bin/env bash
# Starts or stops the throwaway database servers of the test suite.
#
#   servers.sh start DIR   a PostgreSQL 15 cluster and a Firebird 3 server on free
#                          loopback ports, everything kept under DIR; writes DIR/servers.env
#   servers.sh restart DIR stops both servers and starts them again on the same ports
#   servers.sh stop DIR    stops both and removes their data
#
# Must run as root (the servers run as the postgres and firebird users via runuser).
#
# Both run on the durability settings a shop's server ships with: PostgreSQL with
# fsync and synchronous_commit on, Firebird databases with forced writes (their
# default). NORVALIS_PG_FSYNC=off turns PostgreSQL's flushes off for a quick local
# iteration; nothing the project runs sets it.
# NORVALIS_PG_PRELOAD=pg_stat_statements loads that module into PostgreSQL (every
# statement tracked, planning time too), for the benchmarks that read the
# database's own time; unset, the cluster starts as before.
set -euo pipefail

PG_BIN=/usr/lib/postgresql/15/bin
FB_SERVER=/usr/sbin/firebird
FB_SYSTEM_ROOT=/usr/lib/x86_64-linux-gnu/firebird/3.0
FB_SYSTEM_SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb

usage() {
    echo "usage: $0 start|restart|stop DIR" >&2
    exit 2
}

[ $# -eq 2 ] || usage
action=$1
dir=$2

log() { echo "servers.sh: $*" >&2; }

random_secret() { head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n'; }

port_is_free() { [ -z "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]; }

free_port() {
    local p
    for _ in $(seq 1 200); do
        p=$((20000 + RANDOM % 30000))
        if port_is_free "$p"; then
            echo "$p"
            return 0
        fi
    done
    log "no free port found"
    return 1
}

wait_for_port() { # port seconds
    local i
    for i in $(seq 1 $(($2 * 10))); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

stop_servers() {
    if [ -f "$dir/pg/data/postmaster.pid" ]; then
        runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$dir/pg/data" -m fast -w -t 30 stop >/dev/null 2>&1 || {
            pid=$(head -1 "$dir/pg/data/postmaster.pid" 2>/dev/null || true)
            [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
        }
    fi
    stop_firebird
    rm -rf "$dir/pg" "$dir/fb" "$dir/servers.env"
}

start_postgres() {
    local port password preload=
    if [ -n "${NORVALIS_PG_PRELOAD:-}" ]; then
        preload="-c shared_preload_libraries=$NORVALIS_PG_PRELOAD"
        case ",$NORVALIS_PG_PRELOAD," in
        *,pg_stat_statements,*) preload="$preload -c pg_stat_statements.track=all -c pg_stat_statements.track_planning=on" ;;
        esac
    fi
    mkdir -p "$dir/pg"
    chown postgres:postgres "$dir/pg"
    chmod 700 "$dir/pg"
    password=$(random_secret)
    # The password file must be readable by postgres only while initdb runs.
    printf '%s\n' "$password" >"$dir/pg/pwfile"
    chown postgres:postgres "$dir/pg/pwfile"
    chmod 600 "$dir/pg/pwfile"
    runuser -u postgres -- "$PG_BIN/initdb" -D "$dir/pg/data" -U postgres -E UTF8 --no-locale \
        --auth-local=trust --auth-host=scram-sha-256 --pwfile="$dir/pg/pwfile" >"$dir/pg/initdb.log" 2>&1 || {
        cat "$dir/pg/initdb.log" >&2
        return 1
    }
    rm -f "$dir/pg/pwfile"
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        if runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 60 \
            -o "-p $port -k $dir/pg/data -c listen_addresses=127.0.0.1 -c fsync=${NORVALIS_PG_FSYNC:-on} -c synchronous_commit=${NORVALIS_PG_FSYNC:-on} -c max_connections=200 $preload" \
            start >/dev/null; then
            PG_PORT=$port
            PG_PASSWORD=$password
            return 0
        fi
        log "PostgreSQL did not start on port $port, trying another"
    done
    cat "$dir/pg/server.log" >&2 || true
    return 1
}

start_firebird() {
    local root="$dir/fb/root" port password
    mkdir -p "$root" "$dir/fb/lock" "$dir/fb/data"
    password=$(random_secret)
    port=$(free_port)

    # A private configuration root: its own port, its own security database and
    # its own lock folder, so this server shares nothing with another instance.
    # Everything else comes from the installed root (plugins, messages). The
    # character sets must be a real copy: with a symlinked intl folder the
    # server loads the module but registers none of its sets (WIN1252, ...).
    for entry in "$FB_SYSTEM_ROOT"/*; do
        case "$(basename "$entry")" in
        firebird.conf | databases.conf) ;;
        intl) cp -rL "$entry" "$root/intl" ;;
        *) ln -sfn "$entry" "$root/$(basename "$entry")" ;;
        esac
    done
    cp "$FB_SYSTEM_SECURITY_DB" "$root/security3.fdb"
    cat >"$root/databases.conf" <<EOF
security.db = $root/security3.fdb
{
    RemoteAccess = false
}
EOF
    write_firebird_conf "$root" "$port"
    chown -R firebird:firebird "$dir/fb"
    chmod 770 "$dir/fb/data"

    # Give SYSDBA a password of our own, through the embedded engine.
    printf "CREATE OR ALTER USER SYSDBA PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n" "$password" >"$dir/fb/sysdba.sql"
    chown firebird:firebird "$dir/fb/sysdba.sql"
    chmod 600 "$dir/fb/sysdba.sql"
    if ! runuser -u firebird -- env FIREBIRD="$root" FIREBIRD_LOCK="$dir/fb/lock" ISC_USER=SYSDBA \
        isql-fb -q -bail -i "$dir/fb/sysdba.sql" "$root/security3.fdb" >"$dir/fb/sysdba.log" 2>&1; then
        cat "$dir/fb/sysdba.log" >&2
        return 1
    fi
    rm -f "$dir/fb/sysdba.sql"

    for _ in 1 2 3 4 5; do
        write_firebird_conf "$root" "$port"
        if launch_firebird "$root" "$port"; then
            FB_PORT=$port
            FB_PASSWORD=$password
            return 0
        fi
        log "Firebird did not start on port $port, trying another"
        stop_firebird
        port=$(free_port)
    done
    cat "$dir/fb/server.log" >&2 || true
    return 1
}

write_firebird_conf() { # root port
    cat >"$1/firebird.conf" <<EOF
RemoteServicePort = $2
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $1/security3.fdb
ServerMode = Super
UdfAccess = None
EOF
    chown firebird:firebird "$1/firebird.conf" 2>/dev/null || true
}

launch_firebird() { # root port
    # The shell records its own pid and becomes the server, so stop can signal it directly.
    rm -f "$dir/fb/server.pid"
    setsid runuser -u firebird -- env FIREBIRD="$1" FIREBIRD_LOCK="$dir/fb/lock" \
        sh -c 'echo $$ >"$1/server.pid"; exec "$2" -p "$3"' sh "$dir/fb" "$FB_SERVER" "$2" \
        </dev/null >>"$dir/fb/server.log" 2>&1 &
    wait_for_port "$2" 30
}

stop_firebird() {
    [ -f "$dir/fb/server.pid" ] || return 0
    pid=$(cat "$dir/fb/server.pid")
    if kill "$pid" 2>/dev/null; then
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/fb/server.pid"
}

case "$action" in
restart)
    [ -f "$dir/servers.env" ] || {
        log "no servers running under $dir"
        exit 1
    }
    dir=$(cd "$dir" && pwd)
    # shellcheck disable=SC1091
    . "$dir/servers.env"
    runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -m fast -w -t 60 restart >/dev/null
    stop_firebird
    launch_firebird "$dir/fb/root" "$FB_PORT" || {
        log "Firebird did not come back on port $FB_PORT"
        exit 1
    }
    log "restarted"
    ;;
start)
    [ "$(id -u)" -eq 0 ] || {
        log "must run as root"
        exit 1
    }
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    chmod 755 "$dir"
    stop_servers
    trap 'stop_servers' ERR
    start_postgres
    start_firebird
    trap - ERR
    cat >"$dir/servers.env.tmp" <<EOF
PG_HOST=127.0.0.1
PG_PORT=$PG_PORT
PG_USER=postgres
PG_PASSWORD=$PG_PASSWORD
PG_SOCKET_DIR=$dir/pg/data
FB_HOST=127.0.0.1
FB_PORT=$FB_PORT
FB_USER=SYSDBA
FB_PASSWORD=$FB_PASSWORD
FB_DATA_DIR=$dir/fb/data
FB_ROOT=$dir/fb/root
FB_LOCK_DIR=$dir/fb/lock
EOF
    chmod 600 "$dir/servers.env.tmp"
    mv "$dir/servers.env.tmp" "$dir/servers.env"
    log "PostgreSQL on 127.0.0.1:$PG_PORT, Firebird on 127.0.0.1:$FB_PORT ($dir/servers.env)"
    ;;
stop)
    [ -d "$dir" ] || exit 0
    dir=$(cd "$dir" && pwd)
    stop_servers
    log "stopped"
    ;;
*)
    usage
    ;;
esac
