#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures and
# builds into build/ (or $SNEDAR_BUILD_DIR). Quick when everything is already there.
# Arguments go to CMake's configure step; SNEDAR_TARGETS="a b" builds only those targets, and
# SNEDAR_WERROR=ON (set by CI) makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-svg-dev
  libgtest-dev libgmock-dev
  libchm-dev fp-utils
  desktop-file-utils appstream fonts-dejavu-core fonts-liberation
  # libclang-rt-dev follows the release's default clang (14 on Debian 12, 19 on Debian 13)
  # and brings its runtimes, libFuzzer among them, for scripts/fuzz.sh.
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build_dir=${SNEDAR_BUILD_DIR:-build}
werror=()
[ -z "${SNEDAR_WERROR:-}" ] || werror=(-DSNEDAR_WERROR="$SNEDAR_WERROR")
cmake -S . -B "$build_dir" "${werror[@]}" "$@" >/dev/null
targets=()
for t in ${SNEDAR_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
