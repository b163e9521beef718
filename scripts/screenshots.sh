#!/usr/bin/env bash
# Pictures of the three pages and the help for the README, made under a virtual display into
# docs/: in the default light colours, then again in a dark colour scheme (qt6ct's "darker",
# as a user's desktop would hand it over) with "-dark" in their names.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
for p in xvfb xauth qt6ct; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then
  [ "$(id -u)" -eq 0 ] && apt-get install -y -q $missing || sudo apt-get install -y -q $missing
fi
mkdir -p docs
# The pictures' edits are journaled in a folder of their own, never among the user's journals,
# and the dark scheme's settings are the pictures' own too.
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
shoot() {
  XDG_STATE_HOME=$state/state QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    build/tools/snedar_screenshots docs "$@"
}
shoot
mkdir -p "$state/config/qt6ct"
cat >"$state/config/qt6ct/qt6ct.conf" <<CONF
[Appearance]
color_scheme_path=/usr/share/qt6ct/colors/darker.conf
custom_palette=true
style=Fusion
CONF
XDG_CONFIG_HOME=$state/config QT_QPA_PLATFORMTHEME=qt6ct shoot -dark
echo "Saved in docs/: page-table, page-search, page-add and help, each also -dark; prompt, about"
