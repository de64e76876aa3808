#!/usr/bin/env bash
# Builds dnc in BUILD_DIR (default: build) and runs the benchmark:
#   bench/run.sh [BUILD_DIR]
# RUNS=N sets the runs of each command (default 5), PIN=CPU the processor of
# the pinned runs (default 0).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target dnc-encrypt dnc-decrypt make_input
exec python3 bench/run.py "$build"
