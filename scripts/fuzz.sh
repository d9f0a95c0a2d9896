#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang-19 with AddressSanitizer and
# UndefinedBehaviorSanitizer), replays each target's committed seeds, then fuzzes each target for
# SECONDS (default 600). Stops at the first finding and leaves the input that shows it in
# build/fuzz/artifacts/; reproduce it with build/fuzz/fuzzers/<target>_fuzzer <that file>.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: the folders of fuzz/corpus/ (all by default)
#
# Inputs that reach new code gather in build/fuzz/corpus/<target>/ and are fuzzed again on the next run;
# to keep the useful ones, shrink them into the committed seeds:
#   build/fuzz/fuzzers/<target>_fuzzer -merge=1 fuzz/corpus/<target> build/fuzz/corpus/<target>
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-600}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

mkdir -p build/fuzz/artifacts build/fuzz/logs
for target in "${targets[@]}"; do
  fuzzer=build/fuzz/fuzzers/${target}_fuzzer
  found=build/fuzz/corpus/$target
  log=build/fuzz/logs/$target.log
  mkdir -p "$found"
  options=(-dict="fuzz/dict/$target.dict" -artifact_prefix="build/fuzz/artifacts/$target-" -timeout=10
           -print_final_stats=1)
  if ! "$fuzzer" "${options[@]}" -runs=0 "fuzz/corpus/$target" >"$log" 2>&1 ||
     ! "$fuzzer" "${options[@]}" -max_total_time="$seconds" "$found" "fuzz/corpus/$target" >>"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target failed; its log is $log, the input in build/fuzz/artifacts/" >&2
    exit 1
  fi
  runs=$(grep -o 'number_of_executed_units: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$')
  echo "fuzz: $target: seeds replayed, then $runs runs in ${seconds}s without a finding"
done
