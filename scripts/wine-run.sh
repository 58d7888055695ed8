#!/usr/bin/env bash
# Runs one Windows program under Wine as the target systems run it: ANSI code page
# 936 (GBK), the test display and sound device, and the Wine prefix of the build
# tree, which is created on first use. ctest calls this for every Windows test.
#
#   scripts/wine-run.sh program.exe [args...]
#
# Needs DISPLAY (and for sound PULSE_SERVER) from scripts/harness.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/win64/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers: the prefix needs neither, and they cannot be fetched.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -z "${DISPLAY:-}" ]; then
  echo "wine-run: DISPLAY is not set; start the test display first (scripts/harness.sh)" >&2
  exit 2
fi

# The prefix is ready once this file is there: created, and our settings made.
ready="$WINEPREFIX/gyrelot-prefix-ready"

# A prefix made before the 32-bit half of Wine was installed has no syswow64 folder and,
# once it is installed, starts no 64-bit program any more ("could not load
# kernel32.dll"). One made afterwards runs 32-bit and 64-bit programs alike. The check
# costs two look-ups; dpkg is asked only when the folder is missing.
stale_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && [ ! -d "$WINEPREFIX/drive_c/windows/syswow64" ] || return 1
  # shellcheck source=scripts/ia32.sh
  source "$root/scripts/ia32.sh"
  ia32_wine_ready
}

if [ ! -f "$ready" ] || stale_prefix; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Several tests may start at once; one of them sets the prefix up.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if stale_prefix; then
    case "$WINEPREFIX" in
      "$root"/build/*)
        echo "wine-run: $WINEPREFIX was made without 32-bit support; making it again" >&2
        wineserver -k 2>/dev/null || true
        timeout 30 wineserver -w 2>/dev/null || true
        rm -rf "$WINEPREFIX" ;;
      *)
        # Not ours to remove: it may hold somebody's programs and settings.
        echo "wine-run: $WINEPREFIX was made before the 32-bit half of Wine was installed and" >&2
        echo "wine-run: cannot start 64-bit programs any more; remove it or choose another WINEPREFIX" >&2
        exit 2 ;;
    esac
  fi
  if [ ! -f "$ready" ]; then
    [ -f "$WINEPREFIX/system.reg" ] || env LC_ALL=zh_CN.UTF-8 wineboot -i >/dev/null 2>&1
    reg() { env LC_ALL=zh_CN.UTF-8 wine reg add "$@" /f >/dev/null 2>&1; }
    # One virtual desktop in which Wine draws the window frames itself: the test
    # display has no window manager, and screenshots should show the captions.
    reg 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
    reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768
    # A program that crashes ends at once, its backtrace on standard error, instead of
    # waiting behind a crash dialog that nobody on the test display can close.
    reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
    wineserver -w
    : >"$ready"
  fi
  flock -u 9
  exec 9>&-
fi

exec env LC_ALL=zh_CN.UTF-8 wine "$@"
