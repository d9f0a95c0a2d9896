#!/usr/bin/env bash
# Opens the listing, a post and an error page of a running blog in headless Chromium and saves
# screenshots to run/screenshots/. Loopback only.
#   screenshots.sh [BASE_URL]   (default http://127.0.0.1:9001)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

base=${1:-http://127.0.0.1:9001}
case "$base" in
  http://127.*|http://localhost*|http://\[::1\]*) ;;
  *) echo "screenshots: only loopback addresses" >&2; exit 2 ;;
esac

if ! command -v chromium >/dev/null 2>&1; then
  [ "$(id -u)" -eq 0 ] || { echo "screenshots: install Debian's chromium first" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends chromium >/dev/null
fi

out=run/screenshots
mkdir -p "$out"
post=$(curl -s "$base/page?id=1" | grep -o '/post/read?id=[0-9a-f-]*' | head -n 1 || true)

shoot() {
  local name=$1 url=$2 profile
  profile=$(mktemp -d)
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --window-size=1280,900 --screenshot="$out/$name.png" "$url" >/dev/null 2>&1
  rm -rf "$profile"
  echo "screenshots: $out/$name.png ($url)"
}

shoot listing "$base/page?id=1"
[ -n "$post" ] && shoot post "$base$post"
shoot error "$base/no-such-page"
shoot about "$base/about"
