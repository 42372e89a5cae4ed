#!/usr/bin/env bash
# Sets up, then builds and runs every test, plainly and under the sanitizers,
# on the native build and on the kernel image.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --image
# The iSCSI target daemons, the Linux guests and the Wine prefixes' processes
# the tests start are stopped, by the process ids they left, however the
# tests end.
stop_targets() {
  for dir in build/*/linux-guest; do
    [ -d "$dir" ] && ./scripts/linux-guest.sh stop "$dir"
  done
  for dir in build/*/iscsi-target; do
    [ -d "$dir" ] && ./scripts/iscsi-target.sh stop "$dir"
  done
  for dir in build/*/wine; do
    [ -d "$dir" ] && ./scripts/wine.sh stop "$dir"
  done
  return 0
}
trap stop_targets EXIT
for config in release asan; do
  LTO_IMAGE=ON ./scripts/build.sh "$config"
  ctest --test-dir "build/$config" --output-on-failure -j2
done
# The optimised build with symbols must build without a warning too: GCC
# warns at -O2 of what it cannot see at -O0.
./scripts/build.sh relwithdebinfo
# The static analysis, over the release build's compile commands.
./scripts/tidy.sh build/release
# A bounded run of every fuzz target from its seeds (LTO_FUZZ_SECONDS each,
# 20 unless set).
./scripts/build.sh fuzz
ctest --test-dir build/fuzz --output-on-failure
