#!/bin/sh
# Started by WebKitWebDriver in place of the program: records when the program was started
# and with which code it ended, and forwards termination to it.
[ -n "${TEVRASOL_E2E_START_FILE:-}" ] && date +%s%N > "$TEVRASOL_E2E_START_FILE"
if [ -n "${TEVRASOL_E2E_CA_BUNDLE:-}" ]; then
  # The program trusts an extra certificate authority (a test's own HTTPS host) the way any
  # program on this system would: the system's certificate bundle, replaced by one with the
  # extra authority in a mount namespace of the program's own. Needs root (CI runs as root).
  system_bundle="${TEVRASOL_E2E_SYSTEM_BUNDLE:-/etc/ssl/certs/ca-certificates.crt}"
  unshare -m sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
    "$TEVRASOL_E2E_CA_BUNDLE" "$system_bundle" "$TEVRASOL_E2E_BIN" "$@" &
else
  "$TEVRASOL_E2E_BIN" "$@" &
fi
child=$!
echo "$child" > "$TEVRASOL_E2E_EXIT_FILE.pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
code=0
wait "$child" || code=$?
while kill -0 "$child" 2>/dev/null; do
  code=0
  wait "$child" || code=$?
done
echo "$code" > "$TEVRASOL_E2E_EXIT_FILE.tmp" && mv "$TEVRASOL_E2E_EXIT_FILE.tmp" "$TEVRASOL_E2E_EXIT_FILE"
exit "$code"
