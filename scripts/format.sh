#!/usr/bin/env bash
# Formats the sources, or with --check reports what is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' | grep -v '^build/')
[ ${#files[@]} -eq 0 ] && exit 0
# The version scripts/install-deps.sh installs; another formats differently.
format=clang-format-14
if ! command -v "$format" >/dev/null; then
  echo "$format is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
if [ "${1:-}" = "--check" ]; then
  "$format" --dry-run -Werror "${files[@]}"
else
  "$format" -i "${files[@]}"
fi
