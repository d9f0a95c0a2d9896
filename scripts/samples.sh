#!/usr/bin/env bash
# Adds the sample posts with inkdrop the first time, while the table is still empty.
# Expects QUILLNEST_HOME to lead to the run command's configuration.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

dsn=$(bash scripts/db.sh dsn)
count=$(/usr/lib/postgresql/15/bin/psql -X -At "$dsn" -c "select count(*) from posts")
[ "$count" = 0 ] || exit 0

inkdrop=./build/release/bin/inkdrop
"$inkdrop" --file scripts/samples/pagination.html --title "Three posts a page" --created 2026-01-05
"$inkdrop" --file scripts/samples/static-files.html --title "Serving your own files" --created 2026-02-14
"$inkdrop" --file scripts/samples/configuration.html --title "One file to configure it all" --created 2026-03-21
"$inkdrop" --file scripts/samples/markdown.md --title "Writing in Markdown" --created 2026-04-18 --markdown
"$inkdrop" --file scripts/samples/welcome.html --title "Welcome to quillnest"
echo "samples: added 5 posts"
