#!/usr/bin/env bash
# Builds probe.cpp against build-windows-core/'s core (scripts/windows/check-core.sh makes it)
# and runs the scenarios named (all by default) under Wine in a prefix of the probe's own.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-windows-core
out=$build/probe
mkdir -p "$out"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -g -I. -I$build/xxhash -D_FILE_OFFSET_BITS=64 -D_WIN32_WINNT=0x0602 \
  -DWIN32_LEAN_AND_MEAN -DNOMINMAX probes/windows/probe.cpp -o "$out/probe.exe" -static \
  $build/core/libsnedar_core.a /usr/x86_64-w64-mingw32/lib/libz.a -ladvapi32
export WINEPREFIX="$PWD/$out/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ru_RU.UTF-8
unset LC_ALL LC_CTYPE
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
work=/tmp/snedar-probe
mkdir -p "$work"
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(semantics held basecopy links names during journal takeover locked inplace diskfull)
for s in "${scenarios[@]}"; do
  case $s in
    links)
      rm -rf "$work/links"; mkdir -p "$work/links"
      head -c 240 /dev/zero >"$work/links/real.dat"
      ln -s real.dat "$work/links/link.dat"
      wine "$out/probe.exe" 'Z:\tmp\snedar-probe' links
      ls -l "$work/links" ;;
    takeover)
      wine "$out/probe.exe" 'Z:\tmp\snedar-probe' takeover holder & holder=$!
      sleep 3
      wine "$out/probe.exe" 'Z:\tmp\snedar-probe' takeover second
      wait $holder ;;
    diskfull)
      tiny=/tmp/snedar-probe-tiny
      mkdir -p "$tiny"
      mountpoint -q "$tiny" || mount -t tmpfs -o size=1m tmpfs "$tiny"
      rm -rf "${tiny:?}"/* "$tiny"/.[!.]* 2>/dev/null || true
      ln -sfn "$tiny" "$WINEPREFIX/dosdevices/t:"
      wine "$out/probe.exe" 'Z:\tmp\snedar-probe' diskfull 'T:\'
      ls -la "$tiny"; df -k "$tiny" | tail -1
      umount "$tiny" ;;
    *) wine "$out/probe.exe" 'Z:\tmp\snedar-probe' "$s" ${PROBE_ARGS:-} ;;
  esac
done
