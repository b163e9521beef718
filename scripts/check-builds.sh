#!/usr/bin/env bash
# Builds everything the way a packager and a clang user would, with warnings as errors:
#   build-release  GCC, Release, Debian's packaging flags (dpkg-buildflags); its tests run
#   build-clang    clang, Debug; built only
# Run after scripts/setup.sh has installed the packages (scripts/test.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== Release build with the packaging flags"
cppflags=$(dpkg-buildflags --get CPPFLAGS)
SNEDAR_BUILD_DIR=build-release SNEDAR_WERROR=ON ./scripts/setup.sh \
  -DCMAKE_BUILD_TYPE=Release -DSNEDAR_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
ctest --test-dir build-release --output-on-failure -j "$jobs" --timeout 300

echo "== Clang build"
SNEDAR_BUILD_DIR=build-clang SNEDAR_WERROR=ON ./scripts/setup.sh \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++
