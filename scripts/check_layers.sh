#!/usr/bin/env bash
# A folder's detail/ headers are its own: no file outside the folder includes them, but for the tests
# and fuzzers, which may reach into any folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# git grep exits with 1 when nothing matches, which passes; any other failure fails the check.
searched=0
includes=$(git grep -n -E '^#include "[^"]*/detail/' -- '*.cpp' '*.hpp' ':!tests/' ':!fuzz/') || searched=$?
if ((searched > 1)); then
  echo "check_layers: git grep failed with status $searched" >&2
  exit "$searched"
fi

status=0
while IFS=: read -r file _ include; do
  [[ -n $file ]] || continue
  header=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$include")
  owner=${header%%/detail/*}
  if [[ $file != "$owner"/* ]]; then
    echo "$file includes $header from outside $owner/"
    status=1
  fi
done <<<"$includes"
exit $status
