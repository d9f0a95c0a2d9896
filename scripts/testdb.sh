#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the tests.
#   testdb.sh start STATE   initdb in a fresh temporary directory, start it on a socket there and a free
#                           loopback port, create the database "quillnest_template" with the schema, and
#                           write the connection string to STATE.
#   testdb.sh start-pair STATE
#                           a primary with the database "quillnest" and the schema, and a hot standby of it
#                           made with pg_basebackup -R, each on its own free loopback port; STATE gets dir,
#                           primary_port, standby_port, primary_dsn and standby_dsn. Their data directories
#                           are DIR/primary and DIR/standby.
#   testdb.sh pg_ctl STATE primary|standby ARGS...
#                           runs pg_ctl on one of the pair (promote, stop -m immediate, start ...).
#   testdb.sh stop STATE    stop the cluster or pair named in STATE and remove its directory.
# As root, the clusters run as the unprivileged user "postgres".
set -euo pipefail

pgbin=/usr/lib/postgresql/15/bin
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
schema="$here/../schema/posts.sql"

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

owner() { if [ "$(id -u)" -eq 0 ]; then echo postgres; else id -un; fi; }

# A fresh temporary directory that the cluster's owner may write in.
new_dir() {
  local dir
  dir=$(mktemp -d /tmp/quillnest-testdb.XXXXXX)
  chmod 755 "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
  echo "$dir"
}

# Starts the cluster in DATA on a free loopback port, with its socket in SOCKETDIR; prints the port.
run_cluster() {
  local data=$1 socketdir=$2 port
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    if as_owner "$pgbin/pg_ctl" -D "$data" -l "$data.log" -w -t 60 start \
        -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$socketdir -c fsync=off -c max_connections=200" \
        >/dev/null; then
      echo "$port"
      return
    fi
    [ "$attempt" = 5 ] && { cat "$data.log" >&2; exit 1; }
  done
}

init_cluster() {
  local data=$1
  as_owner "$pgbin/initdb" -D "$data" -U "$(owner)" -A trust -E UTF8 --no-locale >"$data.initdb.log" 2>&1 \
    || { cat "$data.initdb.log" >&2; exit 1; }
}

create_database() {
  local port=$1 name=$2
  "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 "host=127.0.0.1 port=$port user=$(owner) dbname=postgres" \
    -c "create database $name"
  "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 "$(dsn "$port" "$name")" -f "$schema"
}

dsn() { echo "host=127.0.0.1 port=$1 user=$(owner) dbname=$2 sslmode=disable"; }

start() {
  local state=$1 dir port
  dir=$(new_dir)
  init_cluster "$dir/data"
  port=$(run_cluster "$dir/data" "$dir")
  create_database "$port" quillnest_template
  printf 'dir=%s\ndsn=%s\n' "$dir" "$(dsn "$port" quillnest_template)" >"$state"
}

start_pair() {
  local state=$1 dir primary_port standby_port
  dir=$(new_dir)
  # Written first, so that stop cleans up whatever part of the pair came up.
  printf 'dir=%s\n' "$dir" >"$state"
  init_cluster "$dir/primary"
  primary_port=$(run_cluster "$dir/primary" "$dir")
  create_database "$primary_port" quillnest
  as_owner "$pgbin/pg_basebackup" -D "$dir/standby" -R -X stream -c fast \
    -d "host=127.0.0.1 port=$primary_port user=$(owner)"
  standby_port=$(run_cluster "$dir/standby" "$dir")
  printf 'dir=%s\nprimary_port=%s\nstandby_port=%s\nprimary_dsn=%s\nstandby_dsn=%s\n' \
    "$dir" "$primary_port" "$standby_port" "$(dsn "$primary_port" quillnest)" "$(dsn "$standby_port" quillnest)" \
    >"$state"
}

pair_ctl() {
  local state=$1 node=$2 dir
  shift 2
  dir=$(sed -n 's/^dir=//p' "$state")
  as_owner "$pgbin/pg_ctl" -D "$dir/$node" "$@"
}

stop() {
  local state=$1 dir
  [ -f "$state" ] || return 0
  dir=$(sed -n 's/^dir=//p' "$state")
  if [ -n "$dir" ] && [ -d "$dir" ]; then
    for data in "$dir"/*/; do
      [ -f "$data/PG_VERSION" ] && as_owner "$pgbin/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
    done
    rm -rf "$dir"
  fi
  rm -f "$state"
}

case "${1:-}" in
  start) start "$2" ;;
  start-pair) start_pair "$2" ;;
  pg_ctl) shift; pair_ctl "$@" ;;
  stop) stop "$2" ;;
  *) echo "usage: $0 start|start-pair|stop STATE, or $0 pg_ctl STATE primary|standby ARGS..." >&2; exit 2 ;;
esac
