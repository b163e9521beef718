# What the Windows scripts share of their set-up; sourced, not run.

# Installs those of the Debian packages named that are missing (what it says on stderr).
install_missing() {
  local sudo_cmd=() missing=() p
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q >&2
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

# Wine takes its ANSI code page from the locale: Russian gives 1251. Made where it is missing.
make_russian_locale() {
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
    echo "Making the locale ru_RU.UTF-8" >&2
    "${sudo_cmd[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
  fi
}

# Runs Wine in the prefix $1 from here on, in the Russian locale: the prefix made where it is
# not there yet, with Debian's Wine fonts, which have Cyrillic (without them in the prefix Qt
# finds no font offscreen).
use_wine_prefix() {
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ru_RU.UTF-8
  unset LC_ALL LC_CTYPE
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Making the Wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w  # the prefix's registry is written when its server ends
  fi
  cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
}

# The prefix's ANSI code page, as its registry says it; empty where it cannot be read.
wine_code_page() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null | tr -d '\r' |
    sed -n 's/.*ACP *REG_SZ *//p'
}
