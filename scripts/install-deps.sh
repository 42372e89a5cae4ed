#!/usr/bin/env bash
# Installs what the build and tests need from Debian's packages; with
# --image also what cross-builds and checks the kernel image, and Wine,
# whose kernel the tests load it with.
set -euo pipefail
# The formatter and the analyser are pinned to one version: another one
# formats and reports differently. prometheus brings promtool, which the
# tests check the metrics and the documented alert rules with.
packages=(cmake ninja-build g++ binutils pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  clang-format-14 clang-tidy-14 nlohmann-json3-dev libfmt-dev libsgutils2-dev help2man
  bash-completion clang-14 libclang-rt-14-dev libiscsi-dev libsqlite3-dev tgt prometheus)
if [ "${1:-}" = "--image" ]; then
  packages+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 python3 python3-pefile clang-tools-14
    lld-14 llvm-14 osslsigncode openssl wine64)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
