#!/usr/bin/env bash
# Installs what is missing, checks the layering, builds (the release build compiles every library
# header on its own too), and runs every test: the release build, then the AddressSanitizer +
# UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install.sh
echo "== layers: no detail/ header included from outside its folder, its tests and fuzzers"
bash scripts/check_layers.sh
echo "== format: every C++ file as .clang-format says"
bash scripts/check_style.sh
jobs=$(nproc)

for preset in release asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done

# The fuzzers (clang-19): every committed seed replayed, then each target fuzzed briefly.
echo "== fuzz: seeds replayed, each target fuzzed for ${QUILLNEST_FUZZ_SECONDS:=20}s"
bash scripts/fuzz.sh "$QUILLNEST_FUZZ_SECONDS"

# ThreadSanitizer over the tests that run threads against each other: the server, the pool, end to end.
echo "== tsan build (the tests it runs only)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
echo "== tsan tests"
ctest --preset tsan -j "$jobs"
