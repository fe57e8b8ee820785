#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program. The development catalogue server
# (tools/dev-catalog) runs in the background while the program runs, unless
# TEVRASOL_DEV_CATALOG=0 or the site origin is not the development server's loopback address.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
origin="${TEVRASOL_SITE_ORIGIN:-$(sed -n 's/^set(TEVRASOL_SITE_ORIGIN "\([^"]*\)".*/\1/p' CMakeLists.txt)}"
catalog_pid=""
if [ "${TEVRASOL_DEV_CATALOG:-1}" != 0 ] && [[ "$origin" =~ ^http://127\.0\.0\.1:([0-9]+)/?$ ]]; then
  node tools/dev-catalog/server.mjs --port "${BASH_REMATCH[1]}" &
  catalog_pid=$!
  trap 'kill "$catalog_pid" 2>/dev/null || true; wait "$catalog_pid" 2>/dev/null || true' EXIT
fi
"${BUILD_DIR:-build}/tevrasol" "$@"
