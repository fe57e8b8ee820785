#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: native unit and integration tests,
# the web UI's tests and the end-to-end tests of the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# src/ and shell/core hold no platform call outside a seam: they compile for Windows too, and
# the embedded assets assemble for COFF as well as ELF.
BUILD_DIR="${BUILD_DIR:-build}" scripts/cross-check.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --timeout 600
if [ -f ui/package.json ]; then
  (cd ui && npm test)
fi
node --test tools/dev-catalog/server.test.mjs
if [ -x tests/e2e/run.sh ]; then
  tests/e2e/run.sh "${BUILD_DIR:-build}"
fi
# The Debian package and a per-user install, installed and started for real (as root).
tests/package/run.sh "${BUILD_DIR:-build}"
# Every native target once more at -O3 (tests, benchmarks and tools included), compiled but not
# run: a warning that only optimisation reveals fails here instead of in a user's Release
# build. The embedded assets are packed at a low brotli level: only the compile matters.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEVRASOL_WERROR=ON -DTEVRASOL_ASSET_QUALITY=1
cmake --build build-release
# libFuzzer smoke run: every parser target of fuzz/ for 30 s, all at once.
scripts/fuzz.sh --time 30
echo "all tests passed"
