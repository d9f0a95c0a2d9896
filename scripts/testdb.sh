#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the tests.
#   testdb.sh start STATE   initdb in a fresh temporary directory, start it on a socket there and a free
#                           loopback port, create the database "quillnest_template" with the schema, and
#                           write the connection string to STATE.
#   testdb.sh stop STATE    stop the cluster named in STATE and remove its directory.
# As root, the cluster runs as the unprivileged user "postgres".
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

start() {
  local state=$1 dir port user
  dir=$(mktemp -d /tmp/quillnest-testdb.XXXXXX)
  chmod 755 "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
  user=$([ "$(id -u)" -eq 0 ] && echo postgres || id -un)
  as_owner "$pgbin/initdb" -D "$dir/data" -U "$user" -A trust -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    if as_owner "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
        -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c fsync=off -c max_connections=200" \
        >/dev/null; then
      break
    fi
    [ "$attempt" = 5 ] && { cat "$dir/server.log" >&2; exit 1; }
  done
  local dsn="host=127.0.0.1 port=$port user=$user dbname=quillnest_template sslmode=disable"
  "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 "host=127.0.0.1 port=$port user=$user dbname=postgres" \
    -c "create database quillnest_template"
  "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 "$dsn" -f "$schema"
  printf 'dir=%s\ndsn=%s\n' "$dir" "$dsn" >"$state"
}

stop() {
  local state=$1 dir
  [ -f "$state" ] || return 0
  dir=$(sed -n 's/^dir=//p' "$state")
  if [ -n "$dir" ] && [ -d "$dir" ]; then
    as_owner "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
  fi
  rm -f "$state"
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  *) echo "usage: $0 start|stop STATE" >&2; exit 2 ;;
esac
