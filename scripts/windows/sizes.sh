#!/usr/bin/env bash
# The sizes of the Windows build, in bytes (and MiB): the installer; the folder it installs,
# as it is on the machine after a silent install under Wine, in a new Wine prefix of its own
# that is removed afterwards; and the program folder BUILD_DIR/bin, whole (with the tests) and
# only the files the installer takes from it (make-installer.sh's, unstripped there).
#   scripts/windows/sizes.sh [BUILD_DIR]     (build-windows by default; after check-windows.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$repo/build-windows}")
installer=$(ls "$build"/snedar-*-setup.exe 2>/dev/null | head -n 1 || true)
stage=$build/installer/stage
if [ -z "$installer" ] || [ ! -d "$stage" ]; then
  echo "No installer in $build: run scripts/windows/check-windows.sh or make-installer.sh first" >&2
  exit 1
fi

bytes() { find "$@" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }  # the files' own
line() { awk -v what="$1" -v b="$2" 'BEGIN { printf "%-52s %10d bytes  %6.1f MiB\n", what, b, b / 1048576 }'; }

export WINEPREFIX=$build/wine-sizes
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ru_RU.UTF-8
unset LC_ALL LC_CTYPE
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
wine "$installer" /S
wineserver -w
installed="$WINEPREFIX/drive_c/Program Files/Снедарь"
[ -f "$installed/snedar.exe" ] || { echo "The installer put no snedar.exe in $installed" >&2; exit 1; }

taken=()
while IFS= read -r f; do taken+=("$build/bin/${f#"$stage"/}"); done < <(find "$stage" -type f)

export LC_ALL=C
echo "$(basename "$installer"), $(date '+%Y-%m-%d %H:%M')"
line "The installer" "$(stat -c %s "$installer")"
line "Installed, Program Files\\Снедарь: $(find "$installed" -type f | wc -l) files" "$(bytes "$installed")"
line "  of which uninstall.exe" "$(stat -c %s "$installed/uninstall.exe")"
line "installer/stage: its ${#taken[@]} files, stripped" "$(bytes "$stage")"
line "bin/ less the tests: those files, unstripped" "$(bytes "${taken[@]}")"
line "bin/ whole, with the tests ($(find "$build/bin" -type f | wc -l) files)" "$(bytes "$build/bin")"
rm -rf "$WINEPREFIX"
