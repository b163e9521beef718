#!/usr/bin/env bash
# Prints the Debian archive apt uses on this machine (the first source serving a Debian release,
# not the security archive nor a third-party one), for the roots that mmdebstrap makes;
# $SNEDAR_DEBIAN_MIRROR overrides it, http://deb.debian.org/debian is the fallback.
set -euo pipefail
releases='bookworm|trixie|forky|stable|testing|sid|unstable'
find_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk -v r="$releases" '/^URIs:/ {u = $2} /^Suites:/ && $0 ~ " (" r ")( |$)" {print u; exit}' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk -v r="$releases" '$1 == "deb" && $2 !~ /^\[/ && $3 ~ "^(" r ")$" {print $2; exit}' "$f"
  done
}
mirror=${SNEDAR_DEBIAN_MIRROR:-$(find_mirror | grep -v -- '-security' | head -n 1 || true)}
echo "${mirror:-http://deb.debian.org/debian}"
