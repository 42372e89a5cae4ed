#!/usr/bin/env bash
# Sets up, builds, and shows the simulated drive as ltoctl sees it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# The tool alone: the tests and benchmarks are the test command's.
./scripts/build.sh release ltoctl
exec ./build/release/ltoctl "${@:-info}"
