#!/usr/bin/env bash
# Proves the Windows Qt from build-qt.sh works: cross-builds scripts/windows/smoke/ against it
# (into build-windows-smoke/, or $SNEDAR_BUILD_DIR) and runs it under Wine on Qt's offscreen
# platform, in a Russian locale (ANSI code page 1251), with no X server. Fails when the program
# fails, finds a character of its label missing from its font, or sees another code page.
#   --shot FILE   also runs it on the windows platform under a virtual X display (Xvfb) and
#                 saves a screenshot of the screen to FILE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
shot=
if [ "${1:-}" = --shot ] && [ -n "${2:-}" ]; then
  shot=$(realpath -m "$2")
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--shot FILE]" >&2
  exit 2
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

qt=$("$here/build-qt.sh" | tail -n 1)

needed=()
[ -z "$shot" ] || needed+=(xvfb xauth imagemagick)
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

# Wine takes its ANSI code page from the locale: ru_RU gives 1251, as the program expects.
if ! locale -a 2>/dev/null | grep -qx 'ru_RU\.utf8'; then
  echo "Generating the locale ru_RU.UTF-8" >&2
  "${sudo_cmd[@]}" sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'ru_RU.UTF-8 UTF-8' /etc/locale.gen ||
    echo 'ru_RU.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >&2
fi

build=${SNEDAR_BUILD_DIR:-$repo/build-windows-smoke}
cmake -S "$here/smoke" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" -DSNEDAR_WINDOWS_QT="$qt" >/dev/null
cmake --build "$build"

# A Wine prefix of its own, beside the build. No Mono or Gecko: nothing here needs them, and
# Wine would otherwise offer to install them.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX" >&2
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
# Debian's Wine fonts have Cyrillic; without them in the prefix Qt falls back to a serif font.
fonts=$WINEPREFIX/drive_c/windows/Fonts
cp -n /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
# Qt's DLLs and the compiler's runtime are found through the Windows PATH.
WINEPATH=$(winepath -w "$qt/bin")
export WINEPATH
exe=$build/hello.exe

# Wine hands the program no Unix variable that begins with QT_; WINEQT_X arrives as QT_X.
rc=0
out=$(WINEQT_QPA_PLATFORM=offscreen WINEQT_QPA_FONTDIR='C:\windows\Fonts' \
  WINEQT_FORCE_STDERR_LOGGING=1 timeout 120 wine "$exe" 2>&1) || rc=$?
iconv -f CP1251 -t UTF-8 <<<"$out"
# Its desktop belongs to the Wine server, which lingers a few seconds: a run on a display
# right after would get this one, without it.
wineserver --wait
if [ "$rc" -ne 0 ]; then
  echo "FAILED: hello.exe under Wine (offscreen) exited with $rc" >&2
  exit 1
fi
grep -q 'ANSI code page 1251:' <<<"$out" || {
  echo "FAILED: hello.exe did not run with the ANSI code page 1251" >&2
  exit 1
}

if [ -n "$shot" ]; then
  log=$build/shot.log
  # The program prints its line once the window is shown; a second later it is painted.
  WINEQT_FORCE_STDERR_LOGGING=1 xvfb-run -a -s '-screen 0 1024x600x24' bash -c '
    wine "$1" --stay >"$2" 2>&1 &
    for _ in $(seq 120); do grep -q "characters missing" "$2" && break; sleep 0.5; done
    sleep 1
    import -window root "$3"
    wineserver --kill' _ "$exe" "$log" "$shot"
  iconv -f CP1251 -t UTF-8 "$log"
  if ! grep -q 'platform windows, .* 0 of [0-9]* characters missing' "$log" ||
     grep -q 'Failed to create platform window' "$log"; then
    echo "FAILED: hello.exe showed no complete window on the virtual display" >&2
    exit 1
  fi
  echo "Screenshot: $shot"
fi
echo "hello.exe ran under Wine"
