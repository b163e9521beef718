#!/usr/bin/env bash
# Builds the project in a throwaway Debian 13 (trixie) root and runs its tests there, so that a
# change that only the next release's compilers or Qt reject shows up before it ships:
#   - a minimal trixie root made with mmdebstrap in build-debian13/root (Debian's packages only,
#     from the mirror apt uses here: scripts/debian-mirror.sh);
#   - the build dependencies named in debian/control, installed with apt-get build-dep;
#   - configured with warnings as errors (no benchmarks, no sanitizers, no fuzzing), built, and
#     the CTest suite run on the offscreen platform.
# Needs root (mmdebstrap makes the root as root) and mmdebstrap; the root is made anew on
# every run, so nothing outside build-debian13/ is reused or kept.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "check-debian13.sh: run it as root (sudo $0): mmdebstrap makes the root as root" >&2
  exit 2
fi
if ! command -v mmdebstrap >/dev/null; then
  echo "check-debian13.sh: installing mmdebstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap >/dev/null
fi

mirror=$(./scripts/debian-mirror.sh)
jobs=$(nproc)
[ "$jobs" -le 2 ] || jobs=2

work=$PWD/build-debian13
root=$work/root
rm -rf "$work"
mkdir -p "$work"
echo "== Debian 13 root from $mirror into $root"

# The source tree as it stands (uncommitted changes included), without build folders or git.
copy_source='mkdir -p "$1/src" && tar -C "'$PWD'" --exclude="./build*" --exclude="./obj-*" --exclude=./.git --exclude=./debian/.debhelper --exclude=./debian/snedar --exclude=./debian/tmp -cf - . | tar -C "$1/src" -xf -'
build='cd /src && export QT_QPA_PLATFORM=offscreen HOME=/root &&
  echo "== Build dependencies" && apt-get build-dep -y -q ./ >/dev/null &&
  gcc --version | head -n 1 && dpkg-query -W -f="Qt \${Version}\n" qt6-base-dev &&
  echo "== Configure, warnings as errors" &&
  cmake -S . -B build -DSNEDAR_WERROR=ON -DSNEDAR_BENCH=OFF >/dev/null &&
  echo "== Build" && cmake --build build -j '"$jobs"' &&
  echo "== Tests" && ctest --test-dir build --output-on-failure --timeout 300 -j '"$jobs"

if ! mmdebstrap --variant=buildd --mode=root --quiet \
    --aptopt='APT::Install-Recommends "false"' \
    --customize-hook="$copy_source" \
    --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive sh -c '$build'" \
    trixie "$root" "deb $mirror trixie main" </dev/null; then
  echo "check-debian13.sh: FAILED on Debian 13 (the root stays in $root)" >&2
  exit 1
fi
echo "check-debian13.sh: built and passed the tests on Debian 13"
