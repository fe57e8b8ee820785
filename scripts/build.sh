#!/usr/bin/env bash
# Builds the web UI (when present) and the native program into build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
if [ -f ui/package.json ]; then
  (cd ui && npm run build)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DTEVRASOL_WERROR=ON "$@"
cmake --build "$BUILD_DIR"
