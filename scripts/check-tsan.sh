#!/usr/bin/env bash
# Builds the core and platform tests with ThreadSanitizer (GCC, Debug, warnings as errors) into
# build-tsan/ and runs them; a race it reports fails the test it happened in, and the run.
# Run after scripts/setup.sh has installed the packages (scripts/test.sh does).
#
# The platform suites run without a session bus, and those that need one (platform_winapi,
# platform_help_window_bus) are left out: the bus and its peers are started with QProcess,
# which on Linux makes its child with clone(CLONE_VM | CLONE_VFORK). GCC 12's ThreadSanitizer
# undoes its bookkeeping for that clone twice on the parent's thread, whose memory the child
# shares, and from then on ignores every call of that thread into the C library, its locks
# among them: each of its accesses afterwards looks unguarded and is reported. The threads of
# those suites are Qt's own (the bus's), not ours.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

platform=(change_journal history_journal name_list)
targets=()
for source in tests/core/test_*.cpp; do
  stem=$(basename "$source" .cpp)
  [[ $stem == *_windows ]] && continue  # built for Windows alone
  targets+=("core_${stem#test_}")
done
for suite in "${platform[@]}"; do targets+=("platform_$suite"); done

echo "== Tests under ThreadSanitizer"
SNEDAR_BUILD_DIR=build-tsan SNEDAR_WERROR=ON SNEDAR_TARGETS="${targets[*]}" ./scripts/setup.sh \
  -DCMAKE_BUILD_TYPE=Debug -DSNEDAR_TSAN=ON -DSNEDAR_BENCH=OFF

# Each process writes its reports to a file of its own (tsan.<pid>), so that one made in a
# child a test forked or killed is not lost; exitcode fails the test that made one.
logs=$PWD/build-tsan/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"
status=0
SNEDAR_TEST_BUS=none \
TSAN_OPTIONS="exitcode=66:halt_on_error=1:history_size=4:second_deadlock_stack=1:log_path=$logs/tsan:suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 \
    -R "^(core_[a-z_]+|platform_($(IFS='|'; echo "${platform[*]}")))\." || status=$?

reports=$(grep -l 'WARNING: ThreadSanitizer' "$logs"/tsan.* 2>/dev/null || true)
if [ -n "$reports" ]; then
  for report in $reports; do
    cat "$report"
  done
  echo "ThreadSanitizer reported in $(wc -w <<<"$reports") process(es); the reports are above and in $logs" >&2
  exit 1
fi
exit "$status"
