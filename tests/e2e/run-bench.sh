#!/usr/bin/env bash
# Benchmarks of the real program under the same environment as the tests: run-bench.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-build}" && pwd)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/tevrasol-bench-XXXXXX")"
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
. "$here/lib/xvfb.sh"
export TEVRASOL_BUILD_DIR="$build_dir" TEVRASOL_E2E_TMP="$tmp"
cd "$here"
dbus-run-session -- sh -c "node bench/run.js && node bench/ui.js"
