#!/usr/bin/env bash
# A folder's detail/ headers are its own: no file outside the folder includes them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

status=0
while IFS=: read -r file _ include; do
  header=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$include")
  owner=${header%%/detail/*}
  if [[ $file != "$owner"/* ]]; then
    echo "$file includes $header from outside $owner/"
    status=1
  fi
done < <(git grep -n -E '^#include "[^"]*/detail/' -- '*.cpp' '*.hpp' || true)
exit $status
