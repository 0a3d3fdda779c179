#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# the plain build, the unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded areas under ThreadSanitizer, and the
# fuzz targets for a short while each.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh

jobs=$(nproc)
# Areas whose code runs threads, run again under ThreadSanitizer.
threaded_areas="comn sipua mediastream"

build() { # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

build build-asan -DPORDEXA_SANITIZE=address,undefined -DPORDEXA_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300 -LE e2e

build build-tsan -DPORDEXA_SANITIZE=thread -DPORDEXA_BENCHMARKS=OFF
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -LE e2e \
  -L "^($(echo $threaded_areas | tr ' ' '|'))\$"

# The fuzz targets, built with clang and run briefly each.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DPORDEXA_FUZZ=ON -DPORDEXA_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target fuzzers -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz
