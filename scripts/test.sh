#!/usr/bin/env bash
# Sets up and builds what is missing, then runs every test: the unit and GUI tests through
# CTest, the same tests built with AddressSanitizer + UndefinedBehaviorSanitizer, and short
# bounded fuzz runs. SNEDAR_QUICK=1 runs the first part only.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

./scripts/setup.sh
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
[ "${SNEDAR_QUICK:-0}" = 1 ] && exit 0

echo "== Tests under AddressSanitizer + UndefinedBehaviorSanitizer"
SNEDAR_BUILD_DIR=build-asan ./scripts/setup.sh -DSNEDAR_SANITIZE=ON -DSNEDAR_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300

echo "== Fuzzing, a short bounded run of each target"
./scripts/fuzz.sh
