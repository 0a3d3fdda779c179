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
threaded_areas="comn sipua rtp mediastream transport gbt httpev http"

stage() { echo "== $* ($SECONDS s)"; }

# Sanitizer builds: light optimisation and line tables only, which saves a fifth of
# their build time and still gives stack traces with lines.
sanitized=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"
           -DPORDEXA_BENCHMARKS=OFF)

configure() { # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

stage "plain build and every test"
configure build
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

stage "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure build-asan "${sanitized[@]}" -DPORDEXA_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300

stage "threaded areas under ThreadSanitizer"
configure build-tsan "${sanitized[@]}" -DPORDEXA_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target $(printf '%s_tests ' $threaded_areas)
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 \
  -L "^($(echo $threaded_areas | tr ' ' '|'))\$"

stage "fuzz targets, built with clang, a short run each"
CC=clang CXX=clang++ configure build-fuzz "${sanitized[@]}" -DPORDEXA_FUZZ=ON
cmake --build build-fuzz -j "$jobs" --target fuzzers
ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz
stage "done"
