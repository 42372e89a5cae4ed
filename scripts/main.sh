#!/usr/bin/env bash
# Sets up, builds, and shows the simulated drive as ltoctl sees it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh release
exec ./build/release/ltoctl "${@:-info}"
