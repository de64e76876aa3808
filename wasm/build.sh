#!/bin/sh
# Builds the library as WebAssembly, the package dnc-wasm and the page:
#   wasm/build.sh [BUILD_DIR]        (default: build-wasm)
# The package is then in BUILD_DIR/package, the page in BUILD_DIR/web.
# Needs Debian's emscripten and node-acorn; JOBS sets the parallel jobs.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build-wasm}"
# Debian's emscripten runs its optimizer with the machine's Node, which
# finds Debian's acorn only through NODE_PATH.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"${JOBS:-$(nproc)}"
echo "The package is in $build/package, the page is $build/web/index.html"
