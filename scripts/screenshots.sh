#!/usr/bin/env bash
# Pictures of the three pages for the README, made under a virtual display into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
for p in xvfb xauth; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then
  [ "$(id -u)" -eq 0 ] && apt-get install -y -q $missing || sudo apt-get install -y -q $missing
fi
mkdir -p docs
# The pictures' edits are journaled in a folder of their own, never among the user's journals.
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
XDG_STATE_HOME=$state QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/snedar_screenshots docs
echo "Saved docs/page-table.png, docs/page-search.png, docs/page-add.png, docs/prompt.png, docs/about.png"
