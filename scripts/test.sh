#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: native unit and integration tests,
# the web UI's tests and the end-to-end tests of the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --timeout 600
if [ -f ui/package.json ]; then
  (cd ui && npm test)
fi
node --test tools/dev-catalog/server.test.mjs
if [ -x tests/e2e/run.sh ]; then
  tests/e2e/run.sh "${BUILD_DIR:-build}"
fi
echo "all tests passed"
