#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the gateway, makes its demonstration
# record (build/Selvara/record/demo.ps, which every playback plays) when there
# is none, and opens its dialog. Arguments go to the program. Without a display,
# run the script under a virtual one: xvfb-run -a scripts/run-gateway.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh

# A build folder made before (by scripts/test.sh or by hand) is reused as it is.
if [ ! -f build/CMakeCache.txt ]; then
  options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  command -v ninja >/dev/null && options+=(-G Ninja)
  command -v ccache >/dev/null &&
    options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B build "${options[@]}" >/dev/null
fi
cmake --build build -j "$(nproc)" --target Selvara SelvaraDemoRecord
scripts/make-demo-record.sh build/Selvara/SelvaraDemoRecord build/Selvara/record/demo.ps

exec build/Selvara/Selvara "$@"
