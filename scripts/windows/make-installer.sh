#!/usr/bin/env bash
# Makes the Windows installer from a built program folder: build-windows/snedar-<version>-setup.exe
# (NSIS, 64-bit), versioned as debian/changelog is. The program and its DLLs are stripped
# into build-windows/installer/ first. Prints the installer's path as its last line.
#   scripts/windows/make-installer.sh [BUILD_DIR]     (build-windows by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$repo/build-windows}")
bin=$build/bin

version=$(dpkg-parsechangelog -l "$repo/debian/changelog" -S Version)
version=${version%%-*}  # the upstream part: Windows versions are four numbers
stage=$build/installer/stage
rm -rf "$stage"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/Помощь"
for f in snedar.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll libgcc_s_seh-1.dll \
         libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll; do
  x86_64-w64-mingw32-strip --strip-unneeded -o "$stage/$f" "$bin/$f"
done
cp "$bin/Помощь/Help.chm" "$stage/Помощь/"

out=$build/snedar-$version-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out" "$repo/resources/windows/snedar.nsi" >&2
echo "$out"
