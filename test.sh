#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
./deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"

# The fuzz targets: built with clang and libFuzzer into build-fuzz (only they and their libraries),
# then each runs for a short, fixed time.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_FUZZ=ON \
  -DBRENVIK_BUILD_TESTS=OFF -DBRENVIK_BUILD_BENCH=OFF
cmake --build build-fuzz --target fuzz_targets -j"$(nproc)"
ctest --test-dir build-fuzz --output-on-failure
