#!/bin/sh
# Started by WebKitWebDriver in place of the program: records when the program was started
# and with which code it ended, and forwards termination to it.
[ -n "${TEVRASOL_E2E_START_FILE:-}" ] && date +%s%N > "$TEVRASOL_E2E_START_FILE"
"$TEVRASOL_E2E_BIN" "$@" &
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
