#!/usr/bin/env bash
# Makes the driver package: package.sh IMAGE INF OUT
# OUT/ltotape.sys is IMAGE test-signed (Authenticode, SHA-256) with a test
# certificate made in OUT/test-signing (the keys never leave the build
# directory), OUT/ltotape.inf the INF. The catalog the INF names is made on
# Windows (see docs/driver-package.md).
set -euo pipefail
image=$1 inf=$2 out=$3
config=$(dirname "$0")/../driver/image/test-signing.cnf
keys=$out/test-signing
mkdir -p "$keys"
if [ ! -s "$keys/signer.pem" ]; then
  openssl req -config "$config" -x509 -newkey rsa:3072 -nodes -days 365 \
    -subj "/CN=ltotape test CA" -extensions test_ca \
    -keyout "$keys/ca.key" -out "$keys/ca.pem" 2>/dev/null
  openssl req -config "$config" -newkey rsa:3072 -nodes \
    -subj "/CN=ltotape test signing" \
    -keyout "$keys/signer.key" -out "$keys/signer.csr" 2>/dev/null
  openssl x509 -req -days 365 -in "$keys/signer.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" \
    -set_serial 1 -extfile "$config" -extensions test_signer -out "$keys/signer.pem" 2>/dev/null
fi
rm -f "$out/ltotape.sys"
osslsigncode sign -h sha256 -n "ltotape LTO tape driver" \
  -certs "$keys/signer.pem" -key "$keys/signer.key" \
  -in "$image" -out "$out/ltotape.sys" >/dev/null
cp "$inf" "$out/ltotape.inf"
