#!/usr/bin/env bash
# Sets up and builds what is missing, then starts the program. Only the program, its help
# viewer, the help file and the icons are built (what `cmake --install build` installs); the
# tests wait for scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
# Told before anything is built: without a display the window cannot be shown.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "snedar: no display to show the window on; run it in a desktop session, or give it a virtual one: xvfb-run -a ./scripts/run.sh" >&2
  exit 1
fi
SNEDAR_TARGETS="snedar hh snedar_icons" ./scripts/setup.sh
cd build/bin
exec ./snedar
