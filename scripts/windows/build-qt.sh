#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (MinGW-w64, posix threads) from Debian's own source packages,
# qt6-base and qt6-svg, of the versions this machine's Qt has, with Debian's patches; installs
# it into $SNEDAR_WINDOWS_CACHE (/var/cache/snedar-windows by default), in a folder named after
# the package versions, and prints that folder as its last line. A folder already complete
# (its stamp is written last and names the same versions and options) is only printed.
# Installs the Debian packages it needs first, only those missing. SNEDAR_JOBS sets the
# parallel jobs (all cores by default; the build runs under nice).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# --- Debian packages --------------------------------------------------------------------
needed=(
  # the cross compiler and the Windows headers and libraries
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  # the build and the source packages
  cmake ninja-build perl dpkg-dev xz-utils
  # the host side of a cross build: Debian's Qt of the same version, for moc, rcc, uic and
  # its CMake packages (qt6-svg-dev only names the version of qt6-svg to build)
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  # running Windows programs
  wine wine64 fonts-wine locales
)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q >&2
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

# --- the cache key: the versions of what goes into the build ------------------------------
version() { dpkg-query -W -f='${source:Version}' "$1"; }
base_version=$(version qt6-base-dev)
svg_version=$(version qt6-svg-dev)
gcc_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
crt_version=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)
cache=${SNEDAR_WINDOWS_CACHE:-/var/cache/snedar-windows}
mingw=mingw-$gcc_version-$crt_version
with_svg=$cache/qt-$base_version-$svg_version-$mingw
without_svg=$cache/qt-$base_version-$mingw

# Everything that decides what is built; a change in these options builds the folder anew.
configure_args=(
  -xplatform win32-g++ -qt-host-path /usr -release -shared
  -nomake examples -nomake tests
  # only what the program links (Core, Gui, Widgets, Test; Svg below) and the windows
  # platform plugin with its styles
  -opengl no -no-dbus -no-feature-sql -no-feature-network -no-feature-printsupport
  -no-feature-concurrent -no-feature-xml
  # the windows plugin's tablet support includes src/3rdparty/wintab, which Debian's source lacks
  -no-feature-tabletevent
  # Qt's bundled copies: Debian has no Windows builds of these
  -no-pkg-config -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype
  -qt-doubleconversion
)
key_base=$(printf '%s\n' "qt6-base $base_version" \
  "g++-mingw-w64-x86-64-posix $gcc_version" "mingw-w64-x86-64-dev $crt_version" \
  "configure ${configure_args[*]}")
key_svg=$key_base$'\n'"qt6-svg $svg_version"

# The folder with Svg is preferred; one without it (made where the qt6-svg source could not be
# fetched) is used while it is there: remove it to try again.
found() {
  if [ -f "$with_svg/.complete" ] && [ "$(cat "$with_svg/.complete")" = "$key_svg" ]; then
    echo "$with_svg"
  elif [ -f "$without_svg/.complete" ] && [ "$(cat "$without_svg/.complete")" = "$key_base" ]; then
    echo "$without_svg"
  else
    return 1
  fi
}
found && exit 0

mkdir -p "$cache" 2>/dev/null || {
  echo "Cannot create $cache; set SNEDAR_WINDOWS_CACHE to a folder of yours." >&2
  exit 1
}
# One build at a time per cache: a second caller waits, then finds the folder complete.
exec 9>"$cache/.lock"
flock 9
found && exit 0

jobs=${SNEDAR_JOBS:-$(nproc)}
work=$cache/work
rm -rf "$work"
mkdir -p "$work"
started=$(date +%s)

# --- the source packages --------------------------------------------------------------------
# A private apt configuration with the deb-src twins of this machine's Debian entries, so that
# the system's own lists stay as they are.
apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
: >"$apt_dir/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f" >>"$apt_dir/sources.list"
done
apt_opts=(
  -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
  -o APT::Sandbox::User=root
)
apt-get "${apt_opts[@]}" update -q >&2
fetch() { (cd "$work" && apt-get "${apt_opts[@]}" source -q "$1=$2") >&2; }
echo "Fetching the source package qt6-base $base_version" >&2
fetch qt6-base "$base_version"
base_src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
echo "Fetching the source package qt6-svg $svg_version" >&2
if fetch qt6-svg "$svg_version"; then
  svg_src=$(find "$work" -maxdepth 1 -type d -name 'qt6-svg-*' | head -n 1)
  [ -n "$svg_src" ] || { echo "The source of qt6-svg did not unpack." >&2; exit 1; }
  prefix=$with_svg key=$key_svg
else
  echo "The source of qt6-svg $svg_version cannot be fetched: building Qt without Svg." >&2
  svg_src= prefix=$without_svg key=$key_base
fi
[ -n "$base_src" ] || { echo "The source of qt6-base did not unpack." >&2; exit 1; }
rm -rf "$prefix"
mkdir -p "$prefix"

# The toolchain file lives in the Qt folder: Qt's qt.toolchain.cmake names it there.
toolchain=$prefix/lib/cmake/mingw-w64-x86_64.cmake
mkdir -p "$(dirname "$toolchain")"
cp "$repo/cmake/mingw-w64-x86_64.cmake" "$toolchain"
host_cmake_dir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake

# --- qtbase -------------------------------------------------------------------------------
echo "Building qtbase for Windows with $jobs jobs" >&2
mkdir -p "$work/build-base"
(
  cd "$work/build-base"
  nice -n 10 "$base_src/configure" -prefix "$prefix" "${configure_args[@]}" -- \
    -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir"
  nice -n 10 cmake --build . --parallel "$jobs"
  cmake --install . --strip
) >"$work/build-base.log" 2>&1 || {
  tail -n 40 "$work/build-base.log" >&2
  echo "qtbase failed; the whole log: $work/build-base.log" >&2
  exit 1
}

# --- qtsvg, against the Qt just installed ---------------------------------------------------
if [ -n "$svg_src" ]; then
  echo "Building qtsvg for Windows" >&2
  mkdir -p "$work/build-svg"
  (
    cd "$work/build-svg"
    nice -n 10 "$prefix/bin/qt-configure-module" "$svg_src" -- -G Ninja
    nice -n 10 cmake --build . --parallel "$jobs"
    cmake --install . --strip
  ) >"$work/build-svg.log" 2>&1 || {
    tail -n 40 "$work/build-svg.log" >&2
    echo "qtsvg failed; the whole log: $work/build-svg.log" >&2
    exit 1
  }
fi

# Qt's DLLs need the compiler's runtime DLLs beside them.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")" "$prefix/bin/"
done
# Stripped as Qt's own are (Debian's libstdc++-6.dll carries 19 MB of debug information).
x86_64-w64-mingw32-strip --strip-unneeded "$prefix"/bin/{libstdc++-6,libgcc_s_seh-1,libwinpthread-1}.dll

rm -rf "$work"
echo "Built in $(( $(date +%s) - started )) s, $(du -sh "$prefix" | cut -f1) installed" >&2
printf '%s\n' "$key" >"$prefix/.complete"
echo "$prefix"
