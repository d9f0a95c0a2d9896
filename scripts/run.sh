#!/usr/bin/env bash
# Installs what is missing, builds, starts the private PostgreSQL cluster with the schema, adds sample
# posts the first time, and serves the blog on http://127.0.0.1:9001 until Ctrl-C.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

dsn=$(bash scripts/db.sh start)
trap 'bash scripts/db.sh stop' EXIT

# The programs find their configuration through QUILLNEST_HOME: run/etc/quillnest.toml.
mkdir -p run/etc run/public
export QUILLNEST_HOME=$PWD/run
cat >run/etc/quillnest.toml <<TOML
ListenAddr = "127.0.0.1:9001"
DBConnect = "$dsn"
Files = "$PWD/run/public"
TOML
[ -f run/public/index.html ] || echo '<p>Files placed in run/public are served under /static/.</p>' >run/public/index.html

bash scripts/samples.sh

echo "quillnest: serving http://127.0.0.1:9001 (Ctrl-C stops it)"
./build/release/bin/quillnest || true
