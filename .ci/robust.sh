#!/usr/bin/env bash
# Robustness checks, run by .ci/run after the main build and tests (which
# leave the main build in build/): the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the end-to-end tests and the C interface's
# test under valgrind, and each fuzz target for a bounded time plus a replay
# of its saved crash inputs.
# DNC_FUZZ_SECONDS sets the time per target (60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
fuzz_seconds="${DNC_FUZZ_SECONDS:-60}"

# The key-token check (label keytoken) compares arithmetic that the plain
# build has already checked, for minutes: it is left out here.
echo "== ASan+UBSan build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDNC_SANITIZE=ON -DDNC_WERROR=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE keytoken

echo "== valgrind over the end-to-end tests and the C interface's test"
DNC_TEST_WRAPPER="valgrind --error-exitcode=1 -q --leak-check=full --errors-for-leak-kinds=definite" \
  ctest --test-dir build -L 'e2e|robust|capi' --output-on-failure -j"$jobs"

echo "== fuzzing, ${fuzz_seconds} s per target"
CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDNC_FUZZ=ON -DDNC_BUILD_TESTS=OFF -DDNC_WERROR=ON
cmake --build build-fuzz -j"$jobs"
summary=""
for binary in build-fuzz/fuzz/fuzz-*; do
  target="${binary##*/fuzz-}"
  crashes=(fuzz/crashes/"$target"/*)
  if [ -e "${crashes[0]}" ]; then
    "$binary" "${crashes[@]}"
  fi
  work="build-fuzz/corpus/$target"
  artifacts="build-fuzz/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  "$binary" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$target" \
    2> "build-fuzz/$target.log" || {
    tail -n 60 "build-fuzz/$target.log"
    echo "fuzz target $target found a fault; the input is in $artifacts" >&2
    exit 1
  }
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$target.log")"
  summary+="$target: $runs executions, no finding"$'\n'
done
printf '%s' "$summary"
