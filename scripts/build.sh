#!/usr/bin/env bash
# Builds the web UI (when present) and the native program into build/ (or $BUILD_DIR).
# TEVRASOL_SITE_ORIGIN (the product web site) goes to both builds; without it both get the
# default of CMakeLists.txt, the development catalogue server.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
if [ -z "${TEVRASOL_SITE_ORIGIN:-}" ]; then
  TEVRASOL_SITE_ORIGIN="$(sed -n 's/^set(TEVRASOL_SITE_ORIGIN "\([^"]*\)".*/\1/p' CMakeLists.txt)"
fi
export TEVRASOL_SITE_ORIGIN
if [ -f ui/package.json ]; then
  (cd ui && npm run build)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DTEVRASOL_WERROR=ON \
  -DTEVRASOL_SITE_ORIGIN="$TEVRASOL_SITE_ORIGIN" "$@"
cmake --build "$BUILD_DIR"
