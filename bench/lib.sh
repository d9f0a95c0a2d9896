# shellcheck shell=bash
# Shared by compare.sh and request_costs.sh (sourced): the throwaway database, the server under test,
# nginx, and small helpers. The sourcing script sets WORK (its temporary directory) first.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$bench_dir/.." && pwd)
pgbin=/usr/lib/postgresql/15/bin
PATH=$pgbin:$PATH:/usr/sbin

log() { printf '%(%H:%M:%S)T %s: %s\n' -1 "$(basename "$0")" "$*" >&2; }
die() { log "$*"; exit 1; }
need() { local c; for c; do command -v "$c" >/dev/null 2>&1 || die "'$c' is missing (bash scripts/install.sh)"; done; }
whole_number() { [[ $1 =~ ^[1-9][0-9]*$ ]] || die "'$1' is not a positive whole number"; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# wait_port PORT PID: until 127.0.0.1:PORT accepts (20 s at most); fails at once when PID has ended.
wait_port() {
  local port=$1 pid=$2 i
  for ((i = 0; i < 200; i++)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# median: of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
    else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ---------------------------------------------------------------- the database

# database_start DSN POSTS: with DSN empty, a throwaway cluster (scripts/testdb.sh) with a database
# "bench"; otherwise the database DSN names, whose table posts is emptied. Then POSTS posts are loaded.
# Sets DSN.
database_start() {
  DSN=$1
  if [[ -z $DSN ]]; then
    "$source_dir/scripts/testdb.sh" start "$WORK/testdb.state"
    local template
    template=$(sed -n 's/^dsn=//p' "$WORK/testdb.state")
    psql -X -q -v ON_ERROR_STOP=1 "$template" -c "create database bench template quillnest_template"
    DSN=${template/dbname=quillnest_template/dbname=bench}
  fi
  psql -X -q -v ON_ERROR_STOP=1 -v posts="$2" "$DSN" -f "$bench_dir/posts.sql" >/dev/null
}

database_stop() { "$source_dir/scripts/testdb.sh" stop "$WORK/testdb.state" >/dev/null 2>&1 || true; }

sql() { psql -X -At -v ON_ERROR_STOP=1 "$DSN" -c "$1"; }

# request_inputs: $WORK/uuids (ten UUIDs spread over the table), $WORK/page_count (pages of three posts),
# and the request paths wrk picks from, $WORK/uuid.paths and $WORK/page.paths.
request_inputs() {
  local posts
  posts=$(sql "select count(*) from posts")
  ((posts > 0)) || die "the table posts is empty"
  sql "select uuid from (select uuid, row_number() over (order by id) as n from posts) numbered
       where n % greatest(1, $posts / 10) = 0 order by n limit 10" >"$WORK/uuids"
  echo $(((posts + 2) / 3)) >"$WORK/page_count"
  sed 's|^|/post/read?id=|' "$WORK/uuids" >"$WORK/uuid.paths"
  seq 1 "$(<"$WORK/page_count")" | sed 's|^|/page?id=|' >"$WORK/page.paths"
}

# ---------------------------------------------------------------- the server

# server_start BIN [PRELOAD]: the server BIN on a free loopback port with a configuration of its own
# under $WORK/home (found through QUILLNEST_HOME), optionally with the library PRELOAD preloaded.
# Sets SERVER_PORT and SERVER_PID.
server_start() {
  local bin=$1 preload=${2:-}
  SERVER_PORT=$(free_port)
  mkdir -p "$WORK/home/etc" "$WORK/home/public"
  cat >"$WORK/home/etc/quillnest.toml" <<TOML
ListenAddr = "127.0.0.1:$SERVER_PORT"
DBConnect = "$DSN"
LogLevel = "info"
Files = "$WORK/home/public"
TOML
  # A background job of a script starts with SIGINT ignored: the server gets its default back, so that
  # it stops as it does for a user.
  (cd "$WORK/home" && trap - INT && QUILLNEST_HOME=$WORK/home LD_PRELOAD=$preload exec "$bin") \
    >>"$WORK/server.log" 2>&1 &
  SERVER_PID=$!
  wait_port "$SERVER_PORT" "$SERVER_PID" || die "the server did not start: $(tail -5 "$WORK/server.log")"
}

server_stop() {
  [[ -n ${SERVER_PID:-} ]] || return 0
  kill -INT "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=
}

server_url() { echo "http://127.0.0.1:$SERVER_PORT$1"; }

# ---------------------------------------------------------------- nginx

# nginx_start: nginx on a free loopback port, serving $WORK/www/about.html as /about and $WORK/www/assets
# as /assets. Sets NGINX_PORT.
nginx_start() {
  local dir=$WORK/nginx
  mkdir -p "$dir/tmp"
  chmod -R a+rX "$WORK/www"
  NGINX_PORT=$(free_port)
  cat >"$dir/nginx.conf" <<CONF
daemon on;
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
  types { text/css css; text/html html; }
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  open_file_cache max=16;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/www;
    location = /about { default_type "text/html; charset=utf-8"; alias $WORK/www/about.html; }
  }
}
CONF
  nginx -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf" || die "nginx did not start: $(tail -3 "$dir/error.log")"
  local i
  for ((i = 0; i < 50; i++)); do [[ -s $dir/nginx.pid ]] && break; sleep 0.1; done
  wait_port "$NGINX_PORT" "$(<"$dir/nginx.pid")" || die "nginx does not listen on $NGINX_PORT"
}

nginx_stop() {
  local pidfile=$WORK/nginx/nginx.pid pid i
  [[ -s $pidfile ]] || return 0
  pid=$(<"$pidfile")
  kill -QUIT "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}
