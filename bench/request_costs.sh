#!/usr/bin/env bash
# What one request costs the server, for each endpoint: allocations, system calls, futex calls and context
# switches, each the difference over a batch of sequential requests on one keep-alive connection (after a
# warm-up batch), divided by the number of requests. Only the server's outside is used: the binary, its
# configuration, HTTP, /proc and strace.
#   request_costs.sh -b BIN [-q REQUESTS] [-n POSTS] [-d DSN]
#     -b  the directory holding the built quillnest and liballoc_counter.so (build/release/bin)
#     -q  requests a batch (default 1000)      -n  posts loaded (default 1000)
#     -d  a database to use (its table posts is emptied and refilled) instead of a throwaway cluster
# Allocations come from liballoc_counter.so preloaded into the server (read on SIGUSR2), context switches
# from /proc/PID/task/*/status (voluntary and involuntary, all threads), system calls from strace -f -c
# attached to the server during a batch of its own. KEEP=1 keeps the temporary directory.
set -euo pipefail

bin='' requests=1000 posts=1000 dsn=''
while getopts b:q:n:d: option; do
  case $option in
    b) bin=$OPTARG ;; q) requests=$OPTARG ;; n) posts=$OPTARG ;; d) dsn=$OPTARG ;;
    *) sed -n '2,12s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
[[ -x $bin/quillnest ]] || die "no quillnest in '$bin' (-b build/release/bin)"
bin=$(cd "$bin" && pwd)
[[ -f $bin/liballoc_counter.so ]] || die "no liballoc_counter.so in $bin (build the target alloc_counter)"
for n in "$requests" "$posts"; do whole_number "$n"; done
need curl strace psql python3

WORK=$(mktemp -d /tmp/quillnest-costs.XXXXXX)
chmod 755 "$WORK"
cleanup() {
  server_stop
  database_stop
  if [[ ${KEEP:-} == 1 ]]; then log "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# batch_config ENDPOINT COUNT: a curl configuration of COUNT requests to the endpoint, cycling through
# its paths. curl sends them one after the other on one connection.
paths_of() {
  case $1 in
    about) echo /about ;;
    css) echo /assets/css/pico.min.css ;;
    uuid) cat "$WORK/uuid.paths" ;;
    page) cat "$WORK/page.paths" ;;
  esac
}
batch_config() {
  paths_of "$1" | awk -v count="$2" -v base="$(server_url '')" '{ p[NR] = $0 }
    END { for (i = 0; i < count; i++) printf "url = \"%s%s\"\noutput = \"/dev/null\"\n", base, p[i % NR + 1] }' \
    >"$WORK/batch.$1.curl"
}

# batch ENDPOINT: the endpoint's batch; every answer must be 200.
batch() {
  local good
  good=$(curl -s --http1.1 -K "$WORK/batch.$1.curl" -w '%{http_code}\n' | grep -c '^200$' || true)
  ((good == $(grep -c '^url' "$WORK/batch.$1.curl"))) || die "$1: only $good answers of 200 in a batch"
}

# allocations: the server's allocations so far, read from the counter's line after a SIGUSR2.
allocations() {
  local before i
  before=$(wc -l <"$WORK/allocations")
  kill -USR2 "$SERVER_PID"
  for ((i = 0; i < 100; i++)); do
    (($(wc -l <"$WORK/allocations") > before)) && break
    sleep 0.05
  done
  tail -1 "$WORK/allocations" | sed -n 's/.* total=\([0-9]*\)$/\1/p'
}

# context_switches: of all the server's threads so far (a thread that ended takes its own with it).
context_switches() {
  cat /proc/"$SERVER_PID"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { sum += $2 } END { print sum + 0 }'
}

per_request() { awk -v a="$1" -v b="$2" -v n="$requests" 'BEGIN { printf "%.1f\n", (b - a) / n }'; }

# traced_batch ENDPOINT: the batch under strace -f -c; its summary goes to $WORK/strace.ENDPOINT.
traced_batch() {
  local tracer i
  strace -f -c -p "$SERVER_PID" -o "$WORK/strace.$1" 2>"$WORK/strace.$1.log" &
  tracer=$!
  # "Process N attached with M threads" comes once strace holds every thread.
  for ((i = 0; i < 200; i++)); do
    grep -qs attached "$WORK/strace.$1.log" && break
    sleep 0.05
  done
  batch "$1"
  kill -INT "$tracer"
  wait "$tracer" || true
}

# calls ENDPOINT [SYSCALL...]: calls a request in the strace summary, of the system calls named or
# ("total") of all.
calls() {
  local endpoint=$1 count
  shift
  count=$(awk -v names=" ${*:-total} " 'index(names, " " $NF " ") && $4 ~ /^[0-9]+$/ { sum += $4 } END { print sum + 0 }' \
    "$WORK/strace.$endpoint")
  per_request 0 "$count"
}

# busiest ENDPOINT: the three system calls made most, with their calls a request.
busiest() {
  awk '$4 ~ /^[0-9]+$/ && $NF != "total" { print $4, $NF }' "$WORK/strace.$1" | sort -rn | head -3 |
    awk -v n="$requests" '{ printf "%s%s %.1f", (NR > 1 ? ", " : ""), $2, $1 / n } END { print "" }'
}

# ---------------------------------------------------------------- set-up

database_start "$dsn" "$posts"
request_inputs
: >"$WORK/allocations"
export ALLOC_COUNTER_OUT=$WORK/allocations
server_start "$bin/quillnest" "$bin/liballoc_counter.so"
[[ -n $(allocations) ]] || die "the allocation counter does not answer (is liballoc_counter.so preloaded?)"

# ---------------------------------------------------------------- measurements

endpoints=(about css uuid page)
for endpoint in "${endpoints[@]}"; do
  log "$endpoint: a warm-up batch, then $requests requests counted, then $requests traced"
  batch_config "$endpoint" "$requests"
  batch "$endpoint"
  allocations_before=$(allocations) switches_before=$(context_switches)
  batch "$endpoint"
  allocations_after=$(allocations) switches_after=$(context_switches)
  echo "$endpoint $(per_request "$allocations_before" "$allocations_after")" \
    "$(per_request "$switches_before" "$switches_after")" >>"$WORK/counts"
  traced_batch "$endpoint"
done

# ---------------------------------------------------------------- report

row_format='%-28s %12s %9s %7s %9s %9s %13s  %s\n'
name_of() {
  case $1 in
    about) echo /about ;; css) echo /assets/css/pico.min.css ;;
    uuid) echo "/post/read?id=UUID" ;; page) echo "/page?id=N" ;;
  esac
}

echo
echo "quillnest: costs a request, $requests sequential requests on one keep-alive connection an endpoint," \
  "$posts posts; server $bin/quillnest"
echo "receives: read, readv, recvfrom, recvmsg; sends: write, writev, sendto, sendmsg, sendfile (clients and PostgreSQL)"
echo
# shellcheck disable=SC2059 # the format is ours
printf "$row_format" endpoint allocations syscalls futex receives sends "ctx switches" "most made syscalls"
for endpoint in "${endpoints[@]}"; do
  read -r _ allocated switched < <(grep "^$endpoint " "$WORK/counts")
  # shellcheck disable=SC2059 # the format is ours
  printf "$row_format" "$(name_of "$endpoint")" "$allocated" "$(calls "$endpoint")" "$(calls "$endpoint" futex)" \
    "$(calls "$endpoint" read readv recvfrom recvmsg recvmmsg)" \
    "$(calls "$endpoint" write writev sendto sendmsg sendmmsg sendfile)" "$switched" "$(busiest "$endpoint")"
done
