#!/usr/bin/env bash
# Builds the whole program for 64-bit Windows into build-windows/ (the program folder
# build-windows/bin/: snedar.exe, Qt's DLLs and plugins, the runtime DLLs, Помощь/Help.chm)
# and its installer (build-windows/snedar-<version>-setup.exe, make-installer.sh), and runs
# the tests under Wine: the core's and the GUI suites, offscreen, under Xvfb so that Wine's own
# hh.exe has a desktop for the help tests; then the installer's (check-installer.sh). Qt comes
# from build-qt.sh's cache (built first when it is not there). Installs the Debian packages
# that are missing.
# The last line says "N passed, N failed"; the exit status is not 0 when any failed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."

build_dir=${SNEDAR_BUILD_DIR:-build-windows}
jobs=${SNEDAR_JOBS:-8}
. "$here/common.sh"
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest libxxhash-dev
          wine wine64 fonts-wine locales fp-utils xvfb xauth xdotool imagemagick nsis)
install_missing "${packages[@]}"
make_russian_locale

start=$(date +%s)
qt=$("$here/build-qt.sh" | tail -n 1)

# The pictures are rendered to PNG by a tool of this machine's (the Windows Qt has no SVG).
host_dir=$build_dir/host
cmake -S . -B "$host_dir" -G Ninja -DSNEDAR_TESTS=OFF -DSNEDAR_BENCH=OFF >/dev/null
cmake --build "$host_dir" --target snedar_render_icon -j "$jobs" >/dev/null

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DSNEDAR_WINDOWS_QT="$qt" \
      -DSNEDAR_RENDER_ICON="$PWD/$host_dir/tools/snedar_render_icon" \
      -DSNEDAR_BENCH=OFF -DSNEDAR_WERROR="${SNEDAR_WERROR:-ON}" >/dev/null
nice -n 10 cmake --build "$build_dir" -j "$jobs"
installer=$("$here/make-installer.sh" "$build_dir" | tail -n 1)
built=$(date +%s)

use_wine_prefix "$PWD/$build_dir/wine"
acp=$(wine_code_page)
echo "Wine's ANSI code page: ${acp:-unknown}"
if [ "$acp" != 1251 ]; then
  echo "0 passed, 1 failed"  # the tests are meant to run where the ANSI code page is 1251
  exit 1
fi
# Wine passes no Unix variable beginning with QT_; WINEQT_X arrives as QT_X.
export WINEQT_QPA_PLATFORM=offscreen WINEQT_QPA_FONTDIR='C:\windows\Fonts' WINEQT_FORCE_STDERR_LOGGING=1

log="$build_dir/ctest.log"
status=0
wineserver -w
# The server that answered the query above has a desktop with no display, which it keeps a
# few seconds: windows asked of it then are refused. It is let end first. Then one Wine server
# for every test, on one virtual desktop, kept until the run ends.
xvfb-run -a -s '-screen 0 1280x1024x24' bash -c '
  wineserver -p
  # The first program of a server started on a display may outlive its work by minutes (seen
  # with a prefix used before; CTest then times out listing the tests of the first suite): a first
  # program of no consequence, held to 60 s, takes that.
  timeout 60 wine cmd /c exit >/dev/null 2>&1 || true
  ctest --test-dir "$1" --output-on-failure -j "$2" --timeout 300 >"$3" 2>&1
  status=$?
  # Wine now and then never starts, or never shows, a program that a test starts (its help
  # viewer; see wine-test.sh for the test programs themselves): the tests that failed run once
  # more, one at a time, and count as they end then. Both runs are kept, and those that
  # passed only then are named below.
  rm -f "$3.again"
  if [ "$status" -ne 0 ] && grep -q "tests failed out of" "$3"; then
    ctest --test-dir "$1" --rerun-failed --output-on-failure --timeout 300 >"$3.again" 2>&1
    status=$?
  fi
  wineserver -k 2>/dev/null
  exit $status' _ "$build_dir" "$jobs" "$log" || status=$?
grep -E '\*\*\*(Failed|Not Run|Timeout|Exception)' "$log" | grep -E '^ *[0-9]+/[0-9]+ Test' || true
sed -n '/tests passed/,$p' "$log"
if [ -f "$log.again" ]; then
  echo "Run again ($log.again):"
  grep -E '^ *[0-9]+/[0-9]+ Test' "$log.again" || true
  echo "Passed only when run again:"
  grep -E '^ *[0-9]+/[0-9]+ Test.* Passed' "$log.again" | sed 's/^.*Test *#[0-9]*: \([^ ]*\).*/  \1/' || true
fi
tested=$(date +%s)

installer_log=$build_dir/installer.log
installer_status=0
"$here/check-installer.sh" "$installer" "$build_dir" >"$installer_log" 2>&1 || installer_status=$?
grep -E '^(ok|FAILED) ' "$installer_log" || true
installer_passed=$(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1/p' "$installer_log" | tail -1)
installer_failed=$(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\2/p' "$installer_log" | tail -1)
[ -n "$installer_passed" ] || { installer_passed=0; installer_failed=1; }
ended=$(date +%s)
echo "Built in $((built - start)) s, tested under Wine in $((tested - built)) s, the installer in $((ended - tested)) s"
echo "Program folder $(du -sh "$build_dir/bin" | cut -f1) (with the tests), installer $(du -h "$installer" | cut -f1): $installer"

total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
if [ -f "$log.again" ]; then
  failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log.again" | tail -1)
  [ -n "$failed" ] || failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
fi
skipped=$(grep -c '(Skipped)$' "$log" || true)
if [ -z "$total" ]; then
  echo "0 passed, 1 failed"  # CTest said nothing of its tests: it could not run them
  exit 1
fi
echo "$skipped skipped"
echo "$((total - failed - skipped + installer_passed)) passed, $((failed + installer_failed)) failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ] && [ "$installer_status" -eq 0 ]
