#!/usr/bin/env bash
# Builds the test variant of the application that the end-to-end tests and the
# start-up benchmark run: CRM origin on loopback, a self-signed certificate for
# the stub CRM and a test CA whose certificates the tests issue, both trusted
# through ZAVO_EXTRA_CA, and the test-control hooks.
#
#   scripts/build-e2e-variant.sh [--certs-only] [BUILD_DIR]   (default: build-e2e)
#
# The certificates are made once and kept, so rebuilding never changes them.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
certs_only=0
if [ "${1:-}" = "--certs-only" ]; then
  certs_only=1
  shift
fi
out="$(realpath -m "${1:-$root/build-e2e}")"
certs="$out/certs"

make_certificate() {
  mkdir -p "$certs"
  if [ -s "$certs/stub.pem" ] && [ -s "$certs/stub.key" ]; then
    return
  fi
  local tmp
  tmp="$(mktemp -d "$certs/.new.XXXXXX")"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -days 3650 -subj "/CN=ZAVO CRM e2e stub" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -addext "extendedKeyUsage=serverAuth" \
    -keyout "$tmp/stub.key" -out "$tmp/stub.pem" 2>/dev/null
  chmod 600 "$tmp/stub.key"
  # Key first: a pem without its key would be taken as complete next time.
  mv "$tmp/stub.key" "$certs/stub.key"
  mv "$tmp/stub.pem" "$certs/stub.pem"
  rmdir "$tmp"
  echo "build-e2e-variant: new certificate in $certs"
}

# A CA that signs nothing at build time: tests issue server certificates
# from it (its key stays beside it) to check that it works as a CA.
make_test_ca() {
  if [ -s "$certs/test-ca.pem" ] && [ -s "$certs/test-ca.key" ]; then
    return
  fi
  local tmp
  tmp="$(mktemp -d "$certs/.new.XXXXXX")"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -days 3650 -subj "/CN=ZAVO CRM e2e test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$tmp/test-ca.key" -out "$tmp/test-ca.pem" 2>/dev/null
  chmod 600 "$tmp/test-ca.key"
  mv "$tmp/test-ca.key" "$certs/test-ca.key"
  mv "$tmp/test-ca.pem" "$certs/test-ca.pem"
  rmdir "$tmp"
  echo "build-e2e-variant: new test CA in $certs"
}

# The update signer's key pair (minisign, no password): the variant trusts
# its public key, and the update tests sign packages with the secret one.
make_update_key() {
  if [ -s "$certs/update.key" ] && [ -s "$certs/update.pub" ]; then
    return
  fi
  local tmp
  tmp="$(mktemp -d "$certs/.new.XXXXXX")"
  minisign -G -W -f -p "$tmp/update.pub" -s "$tmp/update.key" >/dev/null
  mv "$tmp/update.key" "$certs/update.key"
  mv "$tmp/update.pub" "$certs/update.pub"
  rmdir "$tmp"
  echo "build-e2e-variant: new update key in $certs"
}

make_certificate
make_test_ca
make_update_key
cat "$certs/stub.pem" "$certs/test-ca.pem" > "$certs/.extra-ca.pem.new"
mv "$certs/.extra-ca.pem.new" "$certs/extra-ca.pem"
if [ "$certs_only" = 1 ]; then
  exit 0
fi

# The variant, and beside it in "$out/next" the same sources reporting a
# newer version: the update tests publish that one.
build_variant() {
  cmake -S "$root" -B "$1" -G Ninja \
    -DZAVO_CRM_ORIGIN=https://127.0.0.1:8443 \
    -DZAVO_API_ORIGIN=https://127.0.0.1:8444 \
    -DZAVO_EXTRA_CA="$certs/extra-ca.pem" \
    -DZAVO_UPDATER_PUBKEY="$(base64 -w0 "$certs/update.pub")" \
    -DZAVO_TEST_VERSION="$2" \
    -DZAVO_TEST_HOOKS=ON \
    -DZAVO_BUILD_TESTS=OFF
  cmake --build "$1" --target zavo-crm -j "${ZAVO_BUILD_JOBS:-4}"
}
build_variant "$out" ""
build_variant "$out/next" 1.0.113
