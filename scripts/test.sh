#!/usr/bin/env bash
# Sets up and builds what is missing, then runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${SNEDAR_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
