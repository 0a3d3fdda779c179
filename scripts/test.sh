#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# the plain build (unit and end-to-end tests), the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded areas under
# ThreadSanitizer, and the fuzz targets for a short while each. Which areas are
# threaded, and what each configuration builds, is said once in tests/CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh

jobs=$(nproc)

# Wall-clock and CPU seconds (user + sys of everything the stage ran) per stage:
# the CPU figure stays comparable on a shared machine.
stage_name="" stage_wall=0 stage_cpu=0 summary=""
cpu_ticks() { # CPU ticks of this shell's waited-for children
  local fields
  fields=$(</proc/$$/stat)
  fields=${fields##*) }
  set -- $fields
  echo $(( ${14} + ${15} ))
}
end_stage() {
  [ -n "$stage_name" ] || return 0
  local hz cpu
  hz=$(getconf CLK_TCK)
  cpu=$(( ($(cpu_ticks) - stage_cpu) / hz ))
  summary+=$(printf '%6d s wall %7d s CPU  %s' $((SECONDS - stage_wall)) "$cpu" "$stage_name")$'\n'
  stage_name=""
}
stage() {
  end_stage
  echo "== $* ($SECONDS s)"
  stage_name=$* stage_wall=$SECONDS stage_cpu=$(cpu_ticks)
}

# The slowest tests of every stage, from CTest's lines
# "  5/80 Test  #5: Name ...   Passed    1.23 sec".
ctest_logs=()
slowest_tests() {
  local log
  for log in "${ctest_logs[@]}"; do
    sed -nE "s|^ *[0-9]+/[0-9]+ +Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec\$|\\2 \\1 ($(basename "$(dirname "$log")"))|p" "$log"
  done | sort -rn | sed -n '1,10p'
}
report() { # the script's exit status stays what it was
  local status=$?
  set +e
  end_stage
  echo "== time per stage"
  printf '%s' "$summary"
  if [ ${#ctest_logs[@]} -gt 0 ]; then
    echo "== the ten slowest tests (seconds)"
    slowest_tests
  fi
  exit $status
}
trap report EXIT

run_tests() { # build dir, ctest arguments...
  local dir=$1; shift
  ctest_logs+=("$dir/ctest.log")
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 "$@" | tee "$dir/ctest.log"
}

# Ninja and ccache when present (setup-debian.sh installs both): ccache stays warm
# between runs on one machine.
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
launcher=()
command -v ccache >/dev/null &&
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

configure() { # dir, extra cmake arguments...
  local dir=$1; shift
  # A folder configured for another generator cannot be reused.
  if [ -f "$dir/CMakeCache.txt" ] &&
     ! grep -qx "CMAKE_GENERATOR:INTERNAL=${generator[1]:-Unix Makefiles}" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# Sanitizer builds: light optimisation and line tables only, which saves a fifth of
# their build time and still gives stack traces with lines.
sanitized=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"
           -DPORDEXA_BENCHMARKS=OFF)

stage "plain: build"
# Line tables only (-g1): stack traces keep their lines, and the build saves the time
# full debugging information takes; the optimisation stays that of the release.
configure build "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
                "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
cmake --build build -j "$jobs"
stage "plain: every test"
run_tests build

stage "AddressSanitizer and UndefinedBehaviorSanitizer: build the unit tests"
configure build-asan "${sanitized[@]}" -DPORDEXA_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs" --target unit_tests
stage "AddressSanitizer and UndefinedBehaviorSanitizer: unit tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan

stage "ThreadSanitizer: build the threaded areas' unit tests"
configure build-tsan "${sanitized[@]}" -DPORDEXA_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target threaded_tests
stage "ThreadSanitizer: threaded areas' unit tests"
TSAN_OPTIONS=halt_on_error=1 run_tests build-tsan -L threaded

stage "fuzz: build the targets with clang"
CC=clang CXX=clang++ configure build-fuzz "${sanitized[@]}" -DPORDEXA_FUZZ=ON
cmake --build build-fuzz -j "$jobs" --target fuzzers
stage "fuzz: a short run of each target from its seeds"
run_tests build-fuzz -L fuzz
