#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures and
# builds into build/ (or $SNEDAR_BUILD_DIR). Quick when everything is already there.
# Arguments go to CMake's configure step; SNEDAR_TARGETS="a b" builds only those targets, and
# SNEDAR_WERROR=ON (set by CI) makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build dependencies are those of debian/control; these are the development extras it
# does not name.
extras=(
  build-essential
  # libclang-rt-dev follows the release's default clang (14 on Debian 12, 19 on Debian 13)
  # and brings its runtimes, libFuzzer among them, for scripts/fuzz.sh.
  clang libclang-rt-dev
  # A virtual display, for the tests that need the X11 platform's keyboard scheme.
  xvfb xauth
)

missing=()
for p in "${extras[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# dpkg-checkbuilddeps (from dpkg-dev, which build-essential brings) reads debian/control and
# names what is missing; without it nothing can be told, so the build dependencies are installed.
unmet=
if ! command -v dpkg-checkbuilddeps >/dev/null; then
  unmet="the build dependencies in debian/control"
elif ! report=$(dpkg-checkbuilddeps debian/control 2>&1); then
  unmet=$(sed -n 's/.*Unmet build dependencies: //p' <<<"$report")
  [ -n "$unmet" ] || unmet=$report
fi
if [ -n "$unmet" ] || [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  if [ -n "$unmet" ]; then
    echo "Installing the build dependencies: $unmet"
    "${sudo_cmd[@]}" apt-get build-dep -y -q --no-install-recommends ./
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

build_dir=${SNEDAR_BUILD_DIR:-build}
werror=()
[ -z "${SNEDAR_WERROR:-}" ] || werror=(-DSNEDAR_WERROR="$SNEDAR_WERROR")
cmake -S . -B "$build_dir" "${werror[@]}" "$@" >/dev/null
targets=()
for t in ${SNEDAR_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
