#!/usr/bin/env bash
# scripts_test.sh SOURCE_DIR BIN_DIR: runs bench/compare.sh and bench/request_costs.sh briefly on a fresh
# database of the test cluster ($QUILLNEST_TESTDB_STATE) and checks that every endpoint has its row, with
# numbers where numbers belong.
set -euo pipefail
source_dir=$1 bin=$2
template=$(sed -n 's/^dsn=//p' "$QUILLNEST_TESTDB_STATE")
database=bench_scripts_$$
dsn=${template/dbname=quillnest_template/dbname=$database}
psql() { /usr/lib/postgresql/15/bin/psql -X -q -v ON_ERROR_STOP=1 "$@"; }
psql "$template" -c "create database $database template quillnest_template"
trap 'psql "$template" -c "drop database if exists $database with (force)"' EXIT

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
number='^[0-9]+(\.[0-9]+)?$'

# expect_row OUTPUT NAME COLUMNS...: the line starting with NAME and two or more spaces holds a number in
# each of the given (1-based, after NAME) columns.
expect_row() {
  local output=$1 name=$2 line column value
  shift 2
  line=$(grep -F -- "$name  " <<<"$output" | head -1 || true)
  if [[ -z $line ]]; then fail "no row '$name'"; return; fi
  local -a fields
  read -r -a fields <<<"${line#"$name"}"
  for column; do
    value=${fields[column - 1]:-}
    [[ $value =~ $number ]] || fail "row '$name': column $column is '$value', not a number"
  done
}

echo "--- compare.sh"
output=$("$source_dir/bench/compare.sh" -b "$bin" -d "$dsn" -n 100 -t 1 -r 1 -w 0 -c 8) || fail "compare.sh ended with $?"
echo "$output"
for name in /about /assets/css/pico.min.css "/post/read?id=UUID" "/page?id=N"; do
  # req/s, ceiling, ratio, and the two p99 (a number and its unit each)
  expect_row "$output" "$name" 1 2 3 4 6
done
for name in "/post/read?id=UUID (combined)" "/page?id=N (combined)"; do
  expect_row "$output" "$name" 1 2 3 4
done
if grep -q warning <<<"$output"; then fail "compare.sh warned"; fi

echo "--- request_costs.sh"
output=$("$source_dir/bench/request_costs.sh" -b "$bin" -d "$dsn" -n 100 -q 50) || fail "request_costs.sh ended with $?"
echo "$output"
for name in /about /assets/css/pico.min.css "/post/read?id=UUID" "/page?id=N"; do
  # allocations, syscalls, futex, receives, sends, context switches
  expect_row "$output" "$name" 1 2 3 4 5 6
done
((failures == 0))
