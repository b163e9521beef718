#!/usr/bin/env bash
# Builds the Debian package the way a packager would and checks it:
#   - a copy of the source tree (uncommitted changes included, no build folders) in
#     build-package/snedar, its build dependencies from debian/control installed, then
#     dpkg-buildpackage -us -uc -b there (which runs the tests);
#   - lintian --fail-on error,warning on the .changes (and so on the .deb);
#   - apt install of the .deb in a freshly made root of this machine's Debian release
#     (mmdebstrap), where `snedar --version` must print the package's version.
# Needs root, as CI runs it. The packages land in build-package/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "check-package.sh: run it as root (sudo $0)" >&2
  exit 2
fi
export DEBIAN_FRONTEND=noninteractive
tools=(dpkg-dev debhelper lintian mmdebstrap)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
apt-get build-dep -y -q ./ >/dev/null

work=$PWD/build-package
rm -rf "$work"
mkdir -p "$work/snedar"
tar -C . --exclude='./build*' --exclude='./obj-*' --exclude=./.git --exclude=./debian/.debhelper \
  --exclude=./debian/snedar --exclude=./debian/tmp -cf - . | tar -C "$work/snedar" -xf -

echo "== dpkg-buildpackage"
jobs=$(nproc)
[ "$jobs" -le 2 ] || jobs=2
(cd "$work/snedar" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || {
  tail -n 60 "$work/build.log"
  echo "check-package.sh: dpkg-buildpackage failed; see $work/build.log" >&2
  exit 1
}
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg --print-architecture)
changes=$work/snedar_${version}_${arch}.changes
deb=$work/snedar_${version}_${arch}.deb

echo "== lintian"
lintian --fail-on error,warning --info "$changes"

suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
echo "== apt install in a fresh $suite root"
mmdebstrap --variant=apt --mode=root --quiet \
  --customize-hook="cp '$deb' \"\$1/tmp/\"" \
  --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/$(basename "$deb") >/dev/null" \
  --customize-hook="chroot \"\$1\" snedar --version > '$work/version.txt'" \
  "$suite" "$work/root" "deb $(./scripts/debian-mirror.sh) $suite main" </dev/null
echo "installed: $(cat "$work/version.txt")"
[ "$(cat "$work/version.txt")" = "snedar $version" ] || {
  echo "check-package.sh: expected 'snedar $version'" >&2
  exit 1
}
echo "check-package.sh: package built, lintian-clean, installs and runs"
