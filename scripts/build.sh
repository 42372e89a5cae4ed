#!/usr/bin/env bash
# Configures and builds one configuration: build.sh release | asan
# LTO_IMAGE=ON also cross-builds the kernel image and tests it.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DLTO_SANITIZE=ON) ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
flags+=(-DLTO_IMAGE="${LTO_IMAGE:-OFF}")
cmake -S . -B "build/$config" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$config"
