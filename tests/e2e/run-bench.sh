#!/usr/bin/env bash
# Benchmarks of the real program under the same environment as the tests: run-bench.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-build}" && pwd)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/tevrasol-bench-XXXXXX")"
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 100); do
  display="$(tr -dc 0-9 <"$tmp/display" 2>/dev/null || true)"
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" TEVRASOL_BUILD_DIR="$build_dir" TEVRASOL_E2E_TMP="$tmp"
export HOME="$tmp/runner-home" XDG_RUNTIME_DIR="$tmp/runner-run"
mkdir -p "$HOME" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
cd "$here"
dbus-run-session -- sh -c "node bench/run.js && node bench/ui.js"
