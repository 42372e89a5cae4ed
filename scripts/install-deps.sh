#!/usr/bin/env bash
# Installs what the build and tests need from Debian's packages; with
# --image also what cross-builds and checks the kernel image, Wine, whose
# kernel the tests load it with, and what the Linux guest's tests boot: QEMU
# with its iSCSI driver, and Debian's kernel, unpacked into
# build/linux-guest-kernel (not installed: the machine's own boot is not
# touched).
set -euo pipefail
# The formatter and the analyser are pinned to one version: another one
# formats and reports differently. prometheus brings promtool, which the
# tests check the metrics and the documented alert rules with.
packages=(cmake ninja-build g++ binutils pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  clang-format-14 clang-tidy-14 nlohmann-json3-dev libfmt-dev libsgutils2-dev help2man
  bash-completion clang-14 libclang-rt-14-dev libiscsi-dev libsqlite3-dev tgt prometheus)
if [ "${1:-}" = "--image" ]; then
  packages+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 python3 python3-pefile clang-tools-14
    lld-14 llvm-14 osslsigncode openssl wine64 qemu-system-x86 qemu-block-extra busybox-static cpio
    sg3-utils mt-st)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian's kernel for the Linux guest's tests, unpacked from its package;
# where it cannot be had, those tests are skipped and say why.
guest_kernel() {
  local dir package download
  dir=$(cd "$(dirname "$0")/.." && pwd)/build/linux-guest-kernel
  ls "$dir"/boot/vmlinuz-* >/dev/null 2>&1 && return 0
  # The versioned package that linux-image-amd64 stands for.
  package=$(apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*\)/\1/p' | head -n 1)
  if [ -z "$package" ]; then
    $sudo apt-get update
    package=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)/\1/p' |
      head -n 1)
  fi
  [ -n "$package" ] || return 1
  download=$(mktemp -d)
  chmod 777 "$download"  # apt may download as a user of its own
  (cd "$download" && apt-get download "$package") && mkdir -p "$dir" &&
    dpkg -x "$download"/linux-image-*.deb "$dir"
  local status=$?
  rm -rf "$download"
  return $status
}
if [ "${1:-}" = "--image" ]; then
  guest_kernel || echo "install-deps: Debian's kernel could not be unpacked; the Linux guest's tests will be skipped" >&2
fi
