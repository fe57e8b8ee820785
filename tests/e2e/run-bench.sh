#!/usr/bin/env bash
# Benchmarks of the real program under the same environment as the tests: run-bench.sh BUILD_DIR
# The memory comparison shows the same UI bundle in a Chromium app window: Debian's chromium is
# installed here when it is missing (the test command never installs it).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-build}" && pwd)"
if ! command -v chromium >/dev/null && [ "${TEVRASOL_BENCH_NO_CHROMIUM:-0}" != 1 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends chromium >/dev/null ||
    echo "bench: chromium could not be installed; the memory comparison runs without it" >&2
fi
tmp="$(mktemp -d "${TMPDIR:-/tmp}/tevrasol-bench-XXXXXX")"
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
. "$here/lib/xvfb.sh"
export TEVRASOL_BUILD_DIR="$build_dir" TEVRASOL_E2E_TMP="$tmp"
cd "$here"
only="${TEVRASOL_BENCH_ONLY:-run ui memory player}"
dbus-run-session -- sh -c "for b in $only; do node bench/\$b.js || exit 1; done"
