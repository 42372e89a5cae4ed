#!/usr/bin/env bash
# Runs one fuzz target from its seed corpus for a bounded time (SECONDS, or
# LTO_FUZZ_SECONDS, or 20); new inputs go to the build tree, never the seeds.
#   fuzz.sh TARGET SEEDS [SECONDS]
set -euo pipefail
target=${1:?usage: fuzz.sh TARGET SEEDS [SECONDS]}
seeds=${2:?usage: fuzz.sh TARGET SEEDS [SECONDS]}
seconds=${3:-${LTO_FUZZ_SECONDS:-20}}
found="$(dirname "$target")/corpus/$(basename "$target")"
mkdir -p "$found" "$seeds"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$found" "$seeds"
