#!/usr/bin/env bash
# Sets up, then builds and runs every test, plainly and under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
for config in release asan; do
  ./scripts/build.sh "$config"
  ctest --test-dir "build/$config" --output-on-failure -j2
done
