#!/usr/bin/env bash
# Runs the static analysis of .clang-tidy over the project's own sources in
# a configured build directory (tidy.sh build/release): the driver with its
# freestanding flags, the host, the simulated drive and the tool. The tests
# and benchmarks are left out: their GoogleTest and Benchmark headers make
# them four times the work of the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
# The sources' folder, as a pattern that matches it literally.
root=$(pwd -P | sed 's/[][\\.*^$+?(){}|]/\\&/g')
if [ ! -f "$build/compile_commands.json" ]; then
  echo "$build/compile_commands.json is missing: configure the build first" >&2
  exit 1
fi
# The version scripts/install-deps.sh installs; another reports differently.
tidy=run-clang-tidy-14
if ! command -v "$tidy" >/dev/null; then
  echo "$tidy is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
folders='(driver|ops|params|health|host|sim|tools|include)'
# Only the findings are shown, without the colours and the progress lines.
set +e +o pipefail
"$tidy" -quiet -j 2 -p "$build" -header-filter="^$root/$folders/" "^$root/$folders/" 2>&1 |
  sed -r 's/\x1b\[[0-9;]*m//g' |
  grep -v -e '^clang-tidy-14 ' -e ' warnings\? generated\.$' -e '^Suppressed [0-9]* warnings' \
    -e '^Use -header-filter='
exit "${PIPESTATUS[0]}"
