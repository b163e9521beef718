#!/usr/bin/env bash
# Runs a test program (or CTest's listing of its tests) under Wine: CTest's emulator for the
# Windows build (cmake/mingw-w64-x86_64.cmake).
#
# With many programs starting at once on one Wine server, Wine now and then never starts one:
# it ends at once having printed nothing, or hangs before the program's first line. Every test
# program prints a line as it starts (GoogleTest's filter note) and flushes it, so a program that
# printed nothing is started once more, saying so on stderr: one that ended with nothing and a
# failing status, and one that printed nothing in $SNEDAR_WINE_START_WAIT seconds (60 by
# default), which is killed first. A program that printed anything is never started again: its
# status and output are its own.
set -u
wait_for=${SNEDAR_WINE_START_WAIT:-60}
out=$(mktemp "${TMPDIR:-/tmp}/wine-test.XXXXXX")
trap 'rm -f "$out"' EXIT

# Runs the program once, its output into $out; its status, or 125 when it printed nothing in
# time and was killed.
run_once() {
  : >"$out"
  wine "$@" >"$out" 2>&1 &
  local pid=$! ticks=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ ! -s "$out" ] && [ "$ticks" -ge $((wait_for * 10)) ]; then
      kill -9 "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      return 125
    fi
    sleep 0.1
    ticks=$((ticks + 1))
  done
  wait "$pid"
}

run_once "$@"
status=$?
if [ ! -s "$out" ] && [ "$status" -ne 0 ]; then
  if [ "$status" -eq 125 ]; then
    echo "wine-test.sh: Wine started nothing of $1 in ${wait_for} s; starting it once more" >&2
  else
    echo "wine-test.sh: $1 ended at once with status $status, printing nothing; starting it once more" >&2
  fi
  run_once "$@"
  status=$?
fi
cat "$out"
exit "$status"
