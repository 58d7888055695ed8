#!/usr/bin/env bash
# Checks that a Windows program ends in seconds, with a message, when something it
# needs is missing, instead of crashing or hanging until its time-out.
#
#   fails_cleanly.sh [--no-sound] [--crash] SECONDS PATTERN -- program.exe [args...]
#
# Runs the program through scripts/wine-run.sh and passes when it ends within SECONDS
# with a non-zero exit code and output matching PATTERN (grep -E). Without --crash the
# output must show no crash; with it the crash is the point (the prefix must end a
# crashed program at once). --no-sound loads none of Wine's audio drivers for it, so
# it finds no playing device.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
crash=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-sound) export WINEDLLOVERRIDES="mscoree,mshtml=;winepulse.drv,winealsa.drv,wineoss.drv=" ;;
    --crash) crash=1 ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
  shift
done
if [ $# -lt 4 ] || [ "$3" != -- ]; then
  echo "usage: fails_cleanly.sh [--no-sound] [--crash] SECONDS PATTERN -- program.exe [args...]" >&2
  exit 2
fi
seconds=$1 pattern=$2
shift 3

out=$(mktemp "${TMPDIR:-/tmp}/fails_cleanly.XXXXXX")
trap 'rm -f "$out"' EXIT
t0=$(date +%s%N)
timeout "$seconds" bash "$here/../../scripts/wine-run.sh" "$@" >"$out" 2>&1
rc=$?
took_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
# What the program said, without the sound library's complaints about missing cards.
grep -v '^ALSA lib' "$out" | tail -n 40

bad=0
if [ "$rc" -eq 124 ]; then
  echo "FAIL: still running after $seconds s" ; bad=1
elif [ "$rc" -eq 0 ]; then
  echo "FAIL: ended with exit code 0; it should have failed" ; bad=1
fi
if ! grep -Eq -- "$pattern" "$out"; then
  echo "FAIL: no line matches '$pattern'" ; bad=1
fi
if [ "$crash" -eq 0 ] && grep -q 'Unhandled' "$out"; then
  echo "FAIL: it crashed instead of failing" ; bad=1
fi
echo "ended with exit code $rc after $took_ms ms"
exit "$bad"
