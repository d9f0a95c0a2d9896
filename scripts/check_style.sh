#!/usr/bin/env bash
# Every C++ file is formatted as .clang-format says. With --naming, also checks the names against
# .clang-tidy over a configured build (default build/debug; slow: it parses every file).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
clang-format-19 --dry-run --Werror "${sources[@]}"
if [[ ${1:-} == --naming ]]; then
  run-clang-tidy-19 -p "${2:-build/debug}" -quiet -j "$(nproc)" "$PWD/(platform|config|posts|web|quillnest|cmd|tests|bench)/"
fi
