#!/usr/bin/env bash
# Makes a certificate authority of its own and a server certificate for 127.0.0.1 and
# localhost signed by it, for the local HTTPS update host of the tests:
#   tools/dev-updates/make-tls.sh <out-folder>
# Writes ca.pem, server.pem and server.key. Nothing here is trusted anywhere until a test
# adds ca.pem to the trust of the program it starts (tests/e2e/lib/launch-app.sh).
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tevrasol test update CA" \
  -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
  "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl ca.key
