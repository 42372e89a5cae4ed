#!/usr/bin/env bash
# Sets up, then builds and runs every test, plainly and under the sanitizers,
# on the native build and on the kernel image.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --image
for config in release asan; do
  LTO_IMAGE=ON ./scripts/build.sh "$config"
  ctest --test-dir "build/$config" --output-on-failure -j2
done
# A bounded run of every fuzz target from its seeds (LTO_FUZZ_SECONDS each,
# 20 unless set).
./scripts/build.sh fuzz
ctest --test-dir build/fuzz --output-on-failure
