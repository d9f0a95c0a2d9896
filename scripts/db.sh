#!/usr/bin/env bash
# The private PostgreSQL cluster of the run command, kept under ./run/pg in the checkout.
#   db.sh start   create it the first time (with the schema), start it, print the connection string
#   db.sh stop    stop it
# It listens only on a socket in ./run/pg/socket and on 127.0.0.1 at port 5433 (QUILLNEST_PGPORT).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

pgbin=/usr/lib/postgresql/15/bin
root=$PWD/run/pg
port=${QUILLNEST_PGPORT:-5433}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
owner() { if [ "$(id -u)" -eq 0 ]; then echo postgres; else id -un; fi; }

dsn() { echo "host=127.0.0.1 port=$port user=$(owner) dbname=quillnest sslmode=disable"; }

start() {
  mkdir -p "$root"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$root" && chmod 755 "$PWD/run"
  if [ ! -f "$root/data/PG_VERSION" ]; then
    as_owner "$pgbin/initdb" -D "$root/data" -U "$(owner)" -A trust -E UTF8 --no-locale >"$root/initdb.log"
  fi
  as_owner mkdir -p "$root/socket"
  if ! as_owner "$pgbin/pg_ctl" -D "$root/data" status >/dev/null 2>&1; then
    as_owner "$pgbin/pg_ctl" -D "$root/data" -l "$root/server.log" -w start \
      -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$root/socket" >/dev/null
  fi
  local admin="host=127.0.0.1 port=$port user=$(owner) dbname=postgres sslmode=disable"
  if [ -z "$("$pgbin/psql" -X -At "$admin" -c "select 1 from pg_database where datname = 'quillnest'")" ]; then
    "$pgbin/psql" -X -q "$admin" -c "create database quillnest"
  fi
  "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 "$(dsn)" -f schema/posts.sql
  dsn
}

stop() {
  [ -f "$root/data/PG_VERSION" ] && as_owner "$pgbin/pg_ctl" -D "$root/data" -w stop >/dev/null 2>&1 || true
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  dsn) dsn ;;
  *) echo "usage: $0 start|stop|dsn" >&2; exit 2 ;;
esac
