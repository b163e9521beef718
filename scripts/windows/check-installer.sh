#!/usr/bin/env bash
# Tests the Windows installer under Wine, in a new Wine prefix of its own (a clean machine):
# the silent install puts the program, its DLLs and plugins, the help folder, the Start-menu
# entry and the "Open with" entry in place; the installed program started from the Start-menu
# entry's folder shows its window (under Xvfb; a screenshot is kept); the silent uninstall
# leaves the machine's files and registry as they were before the install.
#   scripts/windows/check-installer.sh INSTALLER [BUILD_DIR]
# Prints one line per check ("ok ..." or "FAILED ...") and last "N passed, N failed".
set -uo pipefail
installer=$(realpath "$1")
build=$(realpath -m "${2:-$(dirname "$installer")}")
passed=0
failed=0
check() {  # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    echo "ok $name"
    passed=$((passed + 1))
  else
    echo "FAILED $name"
    failed=$((failed + 1))
  fi
}

export WINEPREFIX=$build/wine-installer
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ru_RU.UTF-8
unset LC_ALL LC_CTYPE
# As on a user's machine: none of the test run's Qt settings (the offscreen platform).
unset WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR WINEQT_FORCE_STDERR_LOGGING
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
# (No fonts copied: the windows platform uses the system's own, as on a fresh machine.)

drive=$WINEPREFIX/drive_c
app="$drive/Program Files/Снедарь"
# What the machine holds, less what Wine itself changes as it runs (temporary files, caches).
snapshot() {
  find "$drive" -path "$drive/users/*/Temp" -prune -o -path "$drive/windows/temp" -prune -o \
       -path "$drive/windows/Installer" -prune -o -print | sort
}
registry() {  # the keys the installer writes, as reg query finds them
  for key in 'HKLM\Software\Classes\Applications\snedar.exe' 'HKLM\Software\Classes\.txt\OpenWithList\snedar.exe' \
             'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Snedar'; do
    wine reg query "$key" >/dev/null 2>&1 && echo "$key"
  done
}
before=$(snapshot)

wine "$installer" /S
wineserver -w
files=(snedar.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll libgcc_s_seh-1.dll
       libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll Помощь/Help.chm uninstall.exe)
all_there() { for f in "${files[@]}"; do [ -f "$app/$f" ] || { echo "  missing: $f"; return 1; }; done; }
check "install: the program folder" all_there
check "install: the Start-menu entry" test -f "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Снедарь.lnk"
open_with() {
  wine reg query 'HKLM\Software\Classes\Applications\snedar.exe\shell\open\command' 2>/dev/null |
    iconv -f CP866 | tr -d '\r' | grep -qF '"C:\Program Files\Снедарь\snedar.exe" "%1"' &&
    wine reg query 'HKLM\Software\Classes\.txt\OpenWithList\snedar.exe' >/dev/null 2>&1
}
check "install: Open with for .txt" open_with

# The installed program, started in its folder as the Start-menu entry starts it, on the
# windows platform of a virtual screen: its window appears with its caption.
shown() {

  xvfb-run -a -s '-screen 0 1280x1024x24' bash -c '
    (cd "$1" && WINEQT_FORCE_STDERR_LOGGING=1 wine snedar.exe >"$3" 2>&1) &
    for _ in $(seq 60); do
      if xdotool search --name "Снедарь" >/dev/null 2>&1; then
        sleep 2
        import -window root "$2"
        wineserver -k
        exit 0
      fi
      sleep 0.5
    done
    { echo "no window captioned Снедарь; windows:"; xdotool search --name . getwindowname %@; } >>"$3" 2>&1
    wineserver -k
    exit 1' _ "$app" "$build/installed-program.png" "$build/installed-program.log"
}
# A Wine server that ran programs with no display keeps its display-less desktop for a few
# seconds after them, and a window asked of it then is refused: the server is let end first.
wineserver -w
check "the installed program shows its window (screenshot: $build/installed-program.png)" shown
wineserver -w

wine "$app/uninstall.exe" /S
wineserver -w
sleep 1  # the uninstaller runs from a copy of itself, which removes the original
wineserver -w
after=$(snapshot)
same_files() {
  [ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") | sed 's/^/  /' | head -20; return 1; }
}
check "uninstall: the files as before the install" same_files
check "uninstall: no registry key left" test -z "$(registry)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
