#!/usr/bin/env bash
# Configures and builds one configuration:
# build.sh release | asan | relwithdebinfo | fuzz [TARGET...]
# (every target when none is named).
# LTO_IMAGE=ON also cross-builds the kernel image and tests it.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DLTO_SANITIZE=ON) ;;
  # -O2 -g: optimised with its symbols, for a debugger or a profiler.
  relwithdebinfo) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  # The fuzz targets alone, with clang's libFuzzer and the sanitizers.
  fuzz) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLTO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14) ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
flags+=(-DLTO_IMAGE="${LTO_IMAGE:-OFF}")
cmake -S . -B "build/$config" -G Ninja "${flags[@]}" >/dev/null
targets=()
for target in "${@:2}"; do targets+=(--target "$target"); done
cmake --build "build/$config" "${targets[@]}"
