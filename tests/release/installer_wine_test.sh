#!/usr/bin/env bash
# Installs the installer of one build (the 32-bit one, which players get, or the 64-bit
# one) silently under Wine and uninstalls it again,
# checking what a player's machine would hold after each step: the files, update.ini
# with the server given by /HOST=, the Start menu shortcut to the updater and the
# Uninstall key; then that the uninstaller leaves none of it behind, files the updater
# wrote since included. Also that a host update.ini cannot hold is refused with exit
# code 2 and nothing installed. Packages the build first (scripts/package-win32.sh).
#
#   installer_wine_test.sh <source root> [win32|win64]     (win64 when not given)
#
# Needs the test display and the Wine prefix of scripts/harness.sh (WINEPREFIX).
set -uo pipefail
case "${1:-}" in
  -h|--help|"") sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; [ -n "${1:-}" ]; exit $? ;;
esac
root=$1
preset=${2:-win64}
case "$preset" in
  win32|win64) ;;
  *) echo "installer_wine_test: the build is win32 or win64, not $preset" >&2; exit 2 ;;
esac
wine_run="$root/scripts/wine-run.sh"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

bash "$root/scripts/package-win32.sh" --preset "$preset" --no-build >/dev/null || { echo "FAIL packaging"; exit 1; }
version=$(tr -d '[:space:]' <"$root/build/$preset/gyrelot-version.txt")
setup="$root/build/$preset/package/Gyrelot-$version-$preset-setup.exe"

reg_value() {  # reg_value <name>: the Uninstall key's value, empty if none
  "$wine_run" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
wait_gone() {  # wait_gone <path>: the uninstaller runs from a copy of itself, apart
  local i
  for i in $(seq 1 150); do [ -e "$1" ] || return 0; sleep 0.2; done
  return 1
}

# Windows paths of the prefix's user, as Unix paths.
winpath() { "$wine_run" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$("$wine_run" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
appdata=$("$wine_run" cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')
inst=$(winpath "$local_appdata\\Programs\\Gyrelot")
menu=$(winpath "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Gyrelot")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Gyrelot'
if [ -z "$inst" ] || [ -z "$menu" ]; then echo "FAIL cannot find the prefix's user folders"; exit 1; fi
if [ -e "$inst/uninstall.exe" ]; then
  echo "note: removing the installation an earlier run left"
  "$wine_run" "$inst/uninstall.exe" /S >/dev/null 2>&1
  wait_gone "$inst"
fi
if [ -e "$inst" ]; then echo "FAIL $inst exists before the test: remove it first"; exit 1; fi

# Hosts that would break the ini file (or are no host at all): refused, nothing written.
for bad in '/HOST=bad=host' '/HOST=bad;host' '/HOST=[bad]' '/HOST='; do
  "$wine_run" "$setup" /S "$bad" >/dev/null 2>&1
  rc=$?
  [ "$rc" = 2 ] && ok "$bad is refused (exit code 2)" || fail "$bad gave exit code $rc, not 2"
  [ ! -e "$inst" ] || { fail "the refused $bad left $inst"; "$wine_run" "$inst/uninstall.exe" /S >/dev/null 2>&1; wait_gone "$inst"; }
done

"$wine_run" "$setup" /S /HOST=updates.example.net >/dev/null 2>&1
rc=$?
[ "$rc" = 0 ] && ok "silent install (exit code 0)" || fail "silent install gave exit code $rc"
for f in Gyrelot.exe update.exe Corvane.dll Peltrix.dll Durnix.dll update.ini uninstall.exe \
         GameSkin/Wheel/FormSkin/skin.ini GameSkin/Wheel/png/2.png GameSkin/Wheel/sound/Wheel.wav; do
  [ -f "$inst/$f" ] || fail "not installed: $f"
done
ini=$(tr -d '\r' <"$inst/update.ini" 2>/dev/null)
grep -qx 'host=updates.example.net' <<<"$ini" && ok "update.ini has host=updates.example.net" || fail "update.ini: $ini"
grep -qx 'ExeName=Halvo.exe' <<<"$ini" && ok "update.ini keeps ExeName=Halvo.exe" || fail "update.ini lost ExeName: $ini"
[ -e "$inst/lastVer.txt" ] && fail "lastVer.txt installed"
shortcuts=$(ls "$menu" 2>/dev/null)
[ -n "$shortcuts" ] && ok "Start menu: $shortcuts" || fail "no Start menu shortcut in $menu"
[ "$(reg_value DisplayVersion)" = "$version" ] && ok "Uninstall key: DisplayVersion $version" \
  || fail "DisplayVersion is '$(reg_value DisplayVersion)'"
[ "$(reg_value DisplayName)" = "Gyrelot" ] || fail "DisplayName is '$(reg_value DisplayName)'"
[ "$(reg_value Publisher)" = "Gyrelot Games" ] || fail "Publisher is '$(reg_value Publisher)'"
uninstall=$(reg_value UninstallString)
case "$uninstall" in *'\uninstall.exe"') ok "UninstallString $uninstall" ;; *) fail "UninstallString is '$uninstall'" ;; esac

# What the updater writes once it has run.
printf '[ver]\r\nlastVer=3\r\n' >"$inst/lastVer.txt"
: >"$inst/temp.dat"
mkdir -p "$inst/update.staging"
: >"$inst/update.staging/journal.txt"

"$wine_run" "$inst/uninstall.exe" /S >/dev/null 2>&1
if wait_gone "$inst"; then ok "the installation folder is gone"; else fail "left behind: $(cd "$inst" && find . | tr '\n' ' ')"; fi
wait_gone "$menu" && ok "the Start menu folder is gone" || fail "the Start menu folder is still there: $shortcuts"
if "$wine_run" reg query "$key" >/dev/null 2>&1; then fail "the Uninstall key is still there"; else ok "the Uninstall key is gone"; fi

if [ "$failures" -gt 0 ]; then
  echo "installer_wine_test: $failures failures"
  exit 1
fi
echo "installer_wine_test: all passed"
