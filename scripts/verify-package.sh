#!/usr/bin/env bash
# Checks the signature of the package package.sh made: verify-package.sh OUT
# It verifies against the test CA, and must not verify against the
# system's trusted CAs, nor once a byte of the code is changed.
set -euo pipefail
out=$1
ca=$out/test-signing/ca.pem
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

verify() {  # verify IMAGE CAFILE
  osslsigncode verify -CAfile "$2" -in "$1" >"$scratch/verify.log" 2>&1
}

if ! verify "$out/ltotape.sys" "$ca"; then
  cat "$scratch/verify.log"
  echo "FAILED: the package's signature does not verify against its test CA"
  exit 1
fi
grep -E "Message digest algorithm *: SHA256|Signature verification: ok" "$scratch/verify.log"
if verify "$out/ltotape.sys" /etc/ssl/certs/ca-certificates.crt; then
  echo "FAILED: a test signature verifies against the system's trusted CAs"
  exit 1
fi
echo "not trusted without the test CA: refused"
# One byte of code (the first of .text, at file offset 0x400) changed.
cp "$out/ltotape.sys" "$scratch/altered.sys"
byte=$(od -An -tu1 -j 1024 -N 1 "$scratch/altered.sys" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of="$scratch/altered.sys" bs=1 seek=1024 conv=notrunc status=none
if verify "$scratch/altered.sys" "$ca"; then
  echo "FAILED: the signature verifies on an altered image"
  exit 1
fi
echo "one byte of code changed: refused"
