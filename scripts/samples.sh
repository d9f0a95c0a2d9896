#!/usr/bin/env bash
# Adds the sample posts with inkdrop the first time (when the table is empty).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
exit 0
