#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
./deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer (leaks checked too, but
# for the system libraries named in tests/lsan.supp), warnings as errors, into build-asan.
# Left out here only: packaging_deb, which checks the package that CPack makes of the release build
# and has nothing to learn from instrumented binaries.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBRENVIK_SANITIZE=ON -DBRENVIK_WERROR=ON \
  -DBRENVIK_BUILD_TESTS=ON -DBRENVIK_BUILD_BENCH=OFF
cmake --build build-asan -j"$(nproc)"
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -E '^packaging_deb$'

# The fuzz targets: built with clang and libFuzzer into build-fuzz (only they and their libraries),
# then each runs for a short, fixed time.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_FUZZ=ON \
  -DBRENVIK_BUILD_TESTS=OFF -DBRENVIK_BUILD_BENCH=OFF -DBRENVIK_FUZZ_SECONDS=15
cmake --build build-fuzz --target fuzz_targets -j"$(nproc)"
ctest --test-dir build-fuzz --output-on-failure
