#!/usr/bin/env bash
# Builds the core and its tests for 64-bit Windows with Debian's MinGW-w64 into
# build-windows-core/ and runs the tests under Wine, in a Wine prefix of the build's own whose
# ANSI code page is 1251 (LANG=ru_RU.UTF-8). Installs the Debian packages that are missing.
# The last line says "N passed, N failed"; the exit status is not 0 when any failed.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${SNEDAR_BUILD_DIR:-build-windows-core}
jobs=${SNEDAR_JOBS:-8}

. scripts/windows/common.sh
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest libxxhash-dev
          wine wine64 locales)
install_missing "${packages[@]}"
make_russian_locale

start=$(date +%s)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
      -DSNEDAR_GUI=OFF -DSNEDAR_BENCH=OFF -DSNEDAR_WERROR="${SNEDAR_WERROR:-ON}" >/dev/null
cmake --build "$build_dir" -j "$jobs"
built=$(date +%s)

use_wine_prefix "$PWD/$build_dir/wine"
acp=$(wine_code_page)
echo "Wine's ANSI code page: ${acp:-unknown}"
if [ "$acp" != 1251 ]; then
  echo "0 passed, 1 failed"  # the tests are meant to run where the ANSI code page is 1251
  exit 1
fi
# One Wine server for every test, kept until the run ends.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT

log="$build_dir/ctest.log"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300 >"$log" 2>&1 || status=$?
grep -E '\*\*\*(Failed|Not Run|Timeout|Exception)' "$log" | grep -E '^ *[0-9]+/[0-9]+ Test' || true
sed -n '/tests passed/,$p' "$log"
ended=$(date +%s)
echo "Built in $((built - start)) s, tested under Wine in $((ended - built)) s"

total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
skipped=$(grep -c '(Skipped)$' "$log" || true)
if [ -z "$total" ]; then
  echo "0 passed, 1 failed"  # CTest said nothing of its tests: it could not run them
  exit 1
fi
echo "$((total - failed - skipped)) passed, $failed failed, $skipped skipped"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
