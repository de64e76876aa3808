#!/usr/bin/env bash
# Builds dnc in BUILD_DIR (default: build) and runs the benchmark:
#   bench/run.sh [BUILD_DIR]
# RUNS=N sets the runs of each command (default 5), PIN=CPU the processor of
# the pinned runs (default 0), PAIR=CPU,CPU the two of the runs on two
# (default 0,1), BENCH_DIR the folder of the inputs (default
# /dev/shm/dnc-bench), JOBS the build's parallel jobs (default all
# processors). A row compares the filter tool dnc in a pipe with
# dnc-encrypt, another dnc on many small files with a loop of dnc-encrypt
# and with xargs, another the C interface with the C++ one; others the
# WebAssembly build in Node (bench/wasm_bench.mjs) where it is built, and
# the Python package with the tools where it is built.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(dnc-encrypt dnc-decrypt dnc make_input capi_bench)
# The WebAssembly build, where emscripten is found.
if cmake --build "$build" --target help | grep -w dnc_wasm >/dev/null; then
  targets+=(dnc_wasm)
fi
# The Python package, where configuring found Python's headers.
if [ -e "$build/python/interpreter" ]; then targets+=(dnc_python); fi
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${targets[@]}"
exec python3 bench/run.py "$build"
