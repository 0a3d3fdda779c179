#!/usr/bin/env bash
# Installs the kit into a scratch prefix and builds and runs a small application
# against that installation alone.
set -euo pipefail
build_dir=$1 source_dir=$2 compiler=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libPordexa.so' | head -n 1)")
"$compiler" -std=c++17 -Wall -Wextra -Werror -I"$prefix/include" \
  "$source_dir/InstalledApplication.cpp" -L"$libdir" -lPordexa -o "$prefix/app"
LD_LIBRARY_PATH="$libdir" "$prefix/app"
