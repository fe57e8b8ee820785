#!/usr/bin/env bash
# End-to-end tests of the real program: run.sh BUILD_DIR
# Starts Xvfb and a private D-Bus session, keeps HOME and the XDG folders of every started
# program in a temporary folder, and runs the tests (each starts its own WebKitWebDriver).
# Screenshots go to the temporary folder printed below. Without an executable in BUILD_DIR
# every test is skipped.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-build}" && pwd)"

if [ ! -x "$build_dir/tevrasol" ]; then
  echo "e2e: no executable at $build_dir/tevrasol; the tests are skipped"
fi
for tool in Xvfb dbus-run-session WebKitWebDriver node; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

tmp="$(mktemp -d "${TMPDIR:-/tmp}/tevrasol-e2e-XXXXXX")"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ "${TEVRASOL_E2E_KEEP:-0}" != 1 ]; then
    find "$tmp" -mindepth 1 -maxdepth 1 ! -name screenshots -exec rm -rf {} + 2>/dev/null || true
  fi
}
trap cleanup EXIT

# A display of our own, on a free number.
. "$here/lib/xvfb.sh"

echo "e2e: display :$display, screenshots in $tmp/screenshots"
export TEVRASOL_BUILD_DIR="$build_dir" TEVRASOL_E2E_TMP="$tmp" TEVRASOL_E2E_SHOTS="$tmp/screenshots"

cd "$here"
# A test that hangs fails after four minutes; the whole run is bounded as well.
timeout --kill-after=30 "${TEVRASOL_E2E_TIMEOUT:-2400}" \
  dbus-run-session -- node --test --test-concurrency=1 --test-timeout=240000 --test-reporter=spec "${@:2}" tests/
