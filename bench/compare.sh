#!/usr/bin/env bash
# The server against what this machine does at best, in one run: each endpoint under wrk, then the same
# work done by nginx (the static pages) or pgbench (the statements of the database pages), taking turns,
# and a table of the medians with their ratios.
#   compare.sh -b BIN [-n POSTS] [-t SECONDS] [-r REPS] [-c CONNECTIONS] [-w SECONDS] [-d DSN]
#     -b  the directory holding the built quillnest (build/release/bin)
#     -n  posts loaded (default 1000)        -t  seconds a measured run (default 10)
#     -r  runs each side, medians (default 3)  -c  connections of wrk and clients of pgbench (default 64)
#     -w  seconds of unmeasured load before each side's runs, and at the start of each pgbench run (default 2)
#     -d  a database to use (its table posts is emptied and refilled) instead of a throwaway cluster
# wrk and pgbench run two threads. KEEP=1 keeps the temporary directory with the raw outputs.
set -euo pipefail

bin='' posts=1000 seconds=10 reps=3 connections=64 warmup=2 dsn=''
while getopts b:n:t:r:c:w:d: option; do
  case $option in
    b) bin=$OPTARG ;; n) posts=$OPTARG ;; t) seconds=$OPTARG ;; r) reps=$OPTARG ;;
    c) connections=$OPTARG ;; w) warmup=$OPTARG ;; d) dsn=$OPTARG ;;
    *) sed -n '2,11s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
[[ -x $bin/quillnest ]] || die "no quillnest in '$bin' (-b build/release/bin)"
bin=$(cd "$bin" && pwd)
for n in "$posts" "$seconds" "$reps" "$connections"; do whole_number "$n"; done
((connections % 2 == 0)) || die "the connections are split over two threads: give an even number"
[[ $warmup =~ ^[0-9]+$ ]] || die "'$warmup' is not a whole number of seconds"
need wrk pgbench nginx curl psql python3

WORK=$(mktemp -d /tmp/quillnest-compare.XXXXXX)
chmod 755 "$WORK"
cleanup() {
  server_stop
  nginx_stop
  database_stop
  if [[ ${KEEP:-} == 1 ]]; then log "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- runs

# Each run appends "LABEL requests_per_second p99_microseconds errors" to $WORK/results.
record() { echo "$*" >>"$WORK/results"; }

# wrk_run LABEL SECONDS URL [PATHS_FILE]
wrk_run() {
  local label=$1 duration=$2 url=$3 paths=${4:-} out=$WORK/wrk.$1.out line
  wrk -t2 -c "$connections" -d "${duration}s" --timeout 10s -s "$bench_dir/wrk.lua" "$url" ${paths:+-- "$paths"} \
    >"$out" 2>&1 || log "wrk failed: $(tail -2 "$out")"
  line=$(sed -n 's/^WRKRESULT //p' "$out")
  record "$label ${line:-0 - -}"
}

# pgbench_scripts: the statements of a listing (a random page) and of a post (one of the ten UUIDs, one
# script a UUID: pgbench has no string variables of its own, but binds each -D value as a parameter).
pgbench_scripts() {
  cat >"$WORK/listing.sql" <<'SQL'
\set page random(1, :page_count)
\set offset (:page - 1) * 3
select count(*) from posts;
select id, content, created_at, title, user_id, uuid from posts order by created_at desc offset :offset limit 3;
select count(*) from posts;
SQL
  local i=0 uuid
  while read -r uuid; do
    i=$((i + 1))
    echo "select id, content, created_at, title, user_id, uuid from posts where uuid = :uuid$i;" >"$WORK/uuid.$i.sql"
  done <"$WORK/uuids"
}

pgbench_arguments() {
  if [[ $1 == page ]]; then
    echo "-f $WORK/listing.sql -D page_count=$(<"$WORK/page_count")"
    return
  fi
  local i=0 uuid
  while read -r uuid; do
    i=$((i + 1))
    echo "-f $WORK/uuid.$i.sql@1 -D uuid$i=$uuid"
  done <"$WORK/uuids"
}

# pgbench_run LABEL SECONDS page|uuid: pgbench opens fresh backends on every run, slow for their first
# transactions, whereas the server's connections stay open; so a run lasts $warmup s longer and only the
# transactions that end in its last SECONDS count, read from pgbench's log of every transaction
# ("client transaction latency_us script end_s end_us").
pgbench_run() {
  local label=$1 duration=$2 out=$WORK/pgbench.$1.out window failed
  rm -f "$WORK"/pgbench_log.*
  # shellcheck disable=SC2046 # options and paths without spaces, split on purpose
  pgbench -n -M prepared -T $((warmup + duration)) -c "$connections" -j 2 -l --log-prefix="$WORK/pgbench_log" \
    $(pgbench_arguments "$3") "$DSN" >"$out" 2>&1 || log "pgbench failed: $(tail -2 "$out")"
  failed=$(sed -n 's/^number of failed transactions: \([0-9]*\).*/\1/p' "$out")
  # the window's transactions/s, then their p99 latency
  window=$(cat "$WORK"/pgbench_log.* 2>/dev/null | awk -v d="$duration" '
    { end[NR] = $5 + $6 / 1e6; latency[NR] = $3; if (end[NR] > last) last = end[NR] }
    END { for (i = 1; i <= NR; i++) if (end[i] > last - d) print latency[i] }' | sort -n |
    awk -v d="$duration" '{ v[NR] = $1 } END { if (NR == 0) print "0 -"; else print NR / d, v[int((99 * NR + 99) / 100)] }')
  rm -f "$WORK"/pgbench_log.*
  record "$label $window ${failed:-0}"
}

server_run() {
  case $1 in
    about) wrk_run "$2" "$3" "$(server_url /about)" ;;
    css) wrk_run "$2" "$3" "$(server_url /assets/css/pico.min.css)" ;;
    uuid) wrk_run "$2" "$3" "$(server_url /)" "$WORK/uuid.paths" ;;
    page) wrk_run "$2" "$3" "$(server_url /)" "$WORK/page.paths" ;;
  esac
}

ceiling_run() {
  case $1 in
    about) wrk_run "$2" "$3" "http://127.0.0.1:$NGINX_PORT/about" ;;
    css) wrk_run "$2" "$3" "http://127.0.0.1:$NGINX_PORT/assets/css/pico.min.css" ;;
    uuid | page) pgbench_run "$2" "$3" "$1" ;;
  esac
}

# ---------------------------------------------------------------- set-up

database_start "$dsn" "$posts"
request_inputs
pgbench_scripts
server_start "$bin/quillnest"

# nginx serves the server's own About page and stylesheet, byte for byte.
mkdir -p "$WORK/www/assets/css"
curl -sf -o "$WORK/www/about.html" "$(server_url /about)" || die "GET /about failed"
curl -sf -o "$WORK/www/assets/css/pico.min.css" "$(server_url /assets/css/pico.min.css)" || die "GET of the stylesheet failed"
for path in "$(head -1 "$WORK/uuid.paths")" "$(tail -1 "$WORK/page.paths")"; do
  curl -sf -o /dev/null "$(server_url "$path")" || die "GET $path failed"
done
nginx_start

# ---------------------------------------------------------------- measurements

: >"$WORK/results"
for endpoint in about css uuid page; do
  log "$endpoint: ${warmup} s warm-up a side, then $reps runs of $seconds s a side"
  if ((warmup > 0)); then
    server_run "$endpoint" "warmup.server.$endpoint" "$warmup"
    # pgbench warms up within each run
    [[ $endpoint == uuid || $endpoint == page ]] || ceiling_run "$endpoint" "warmup.ceiling.$endpoint" "$warmup"
  fi
  for ((rep = 1; rep <= reps; rep++)); do
    server_run "$endpoint" "server.$endpoint.$rep" "$seconds"
    ceiling_run "$endpoint" "ceiling.$endpoint.$rep" "$seconds"
  done
done

# ---------------------------------------------------------------- report

# column SIDE ENDPOINT N: median of column N (2 req/s, 3 p99 µs) of the side's runs on the endpoint.
column() { awk -v label="^$1[.]$2[.]" -v n="$3" '$1 ~ label { print $n }' "$WORK/results" | median; }
errors() { awk -v label="^(server|ceiling)[.]$1[.]" '$1 ~ label { sum += $4 } END { print sum + 0 }' "$WORK/results"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f\n", a / b }'; }
rate() { awk -v r="$1" 'BEGIN { if (r == "-") print "-"; else printf "%.0f\n", r }'; }
milliseconds() { awk -v us="$1" 'BEGIN { if (us == "-") print "-"; else printf "%.2f ms\n", us / 1000 }'; }
combined() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || a == 0 || b == 0) print "-"; else printf "%.1f\n", 1 / (1 / a + 1 / b) }'; }

row_format='%-40s %12s %12s %6s %11s %11s  %s\n'
row() {
  local name=$1 server=$2 ceiling=$3 server_p99=$4 ceiling_p99=$5 what=$6
  # shellcheck disable=SC2059 # the format is ours
  printf "$row_format" "$name" "$(rate "$server")" "$(rate "$ceiling")" "$(ratio "$server" "$ceiling")" \
    "$(milliseconds "$server_p99")" "$(milliseconds "$ceiling_p99")" "$what"
}
endpoint_row() {
  row "$2" "$(column server "$1" 2)" "$(column ceiling "$1" 2)" "$(column server "$1" 3)" "$(column ceiling "$1" 3)" "$3"
}
combined_row() {
  row "$2 (combined)" "$(column server "$1" 2)" "$(combined "$(column ceiling "$1" 2)" "$(column ceiling about 2)")" \
    "$(column server "$1" 3)" - "1/(1/pgbench + 1/nginx /about)"
}

echo
echo "quillnest against nginx and pgbench: wrk -t2 -c$connections, pgbench -M prepared -j2 -c$connections," \
  "$posts posts, medians of $reps runs of $seconds s"
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); server $bin/quillnest"
echo
# shellcheck disable=SC2059 # the format is ours
printf "$row_format" endpoint "server req/s" "ceiling" ratio "server p99" "ceiling p99" "ceiling is"
endpoint_row about "/about" "nginx: the same page ($(stat -c %s "$WORK/www/about.html") bytes)"
endpoint_row css "/assets/css/pico.min.css" "nginx: the same file ($(stat -c %s "$WORK/www/assets/css/pico.min.css") bytes)"
endpoint_row uuid "/post/read?id=UUID" "pgbench: the post's select"
combined_row uuid "/post/read?id=UUID"
endpoint_row page "/page?id=N" "pgbench: count, page, count"
combined_row page "/page?id=N"
for endpoint in about css uuid page; do
  failures=$(errors "$endpoint")
  ((failures == 0)) || echo "warning: $failures failed requests or transactions on $endpoint (see KEEP=1)"
done
