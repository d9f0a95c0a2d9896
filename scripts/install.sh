#!/usr/bin/env bash
# Installs every Debian package quillnest needs to build, run and test; skips what is there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ca-certificates
  libboost1.81-dev
  libpq-dev libssl-dev libtomlplusplus-dev libcmark-gfm-dev libcmark-gfm-extensions-dev libdw-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql-15 postgresql-client-15
  nginx-light systemd dpkg-dev zlib1g-dev
  scdoc xz-utils file lintian man-db
  wrk strace
  chromium
  libxml2-utils python3-feedparser
  clang-19 libclang-rt-19-dev clang-format-19 clang-tidy-19
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# The machine image may bring its own Node.js; Debian's is the fallback.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  echo "install: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  # No package may start its service here (nginx would take port 80): the tests start their own.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee /usr/sbin/policy-rc.d >/dev/null
    "${sudo_cmd[@]}" chmod 755 /usr/sbin/policy-rc.d
    trap '"${sudo_cmd[@]}" rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The stylesheet compiled into the server comes from the npm registry, pinned by package-lock.json;
# node_modules/ is refreshed only when it is missing or older than the lock.
(
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  stamp=node_modules/.package-lock.json
  if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ] || [ package.json -nt "$stamp" ] ||
     [ ! -f node_modules/@picocss/pico/css/pico.min.css ]; then
    echo "install: npm ci"
    npm ci --no-audit --no-fund
  fi
)
