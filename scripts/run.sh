#!/usr/bin/env bash
# Sets up and builds what is missing, then starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "snedar: no display to show the window on; run it in a desktop session, or give it a virtual one: xvfb-run -a ./scripts/run.sh" >&2
  exit 1
fi
cd build/bin
exec ./snedar
