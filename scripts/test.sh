#!/usr/bin/env bash
# Sets up and runs every test: installs the Debian packages, builds the four
# presets (native, win64, win32, release; warnings are errors), runs the native tests
# with the sanitizers, checks and packages the 32-bit build, makes and tests the
# servers' Debian packages and the update servers behind HAProxy, then the Windows
# tests under Wine with a test display and sound device that this script starts and
# stops: those of the 64-bit build, then all of them again with the 32-bit build (the
# one players get), unless the kernel cannot run 32-bit code, which the summary says
# loudly. Exits non-zero if anything failed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

case "${1:-}" in
  -h|--help)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    echo "Usage: bash scripts/test.sh"
    exit 0 ;;
esac

bash scripts/install-deps.sh || exit 1

# The 32-bit build runs only where the kernel runs 32-bit code and the 32-bit half of
# Wine is installed (install-deps.sh installs it where the kernel can).
# shellcheck source=scripts/ia32.sh
source scripts/ia32.sh
no32=
if ! ia32_runs; then
  no32="this kernel does not run 32-bit programs"
elif ! ia32_wine_ready; then
  no32="the 32-bit half of Wine (wine32:i386) is not installed"
fi

failed=()
declare -A took

stage() {  # stage <name> <command...>: runs, times and records one stage
  local name=$1; shift
  local t0=$SECONDS
  echo "=== $name"
  if "$@"; then took[$name]=$((SECONDS - t0)); else took[$name]="$((SECONDS - t0)) FAILED"; failed+=("$name"); fi
}

# Warnings are errors for this run only: the value is given at every configure here,
# and the presets give GYRELOT_WERROR=OFF, so a later plain `cmake --preset` turns it
# off again instead of keeping it from the cache.
build() {
  local log="build/$1.configure.log"
  cmake --preset "$1" -DGYRELOT_WERROR=ON >"$log" 2>&1 || { cat "$log"; return 1; }
  rm -f "$log"
  cmake --build --preset "$1" -j "$jobs"
}

mkdir -p build
for preset in native win64 win32 release; do
  stage "build $preset" build "$preset"
done

# The release's resources are read from the files, and the zip and installer made from
# it are listed, without Wine. Each check fails when the build it needs is missing.
stage "check win32" /usr/bin/python3 tests/release/check_pe_resources.py --bin build/win32/bin --machine i386
stage "package win32" bash scripts/package-win32.sh --no-build
stage "check package" /usr/bin/python3 tests/release/check_package.py --build build/win32 --arch win32

if [ -d build/native ]; then
  stage "test native" ctest --preset native -j "$jobs"
fi

# The operator's side, from the optimised build: the Debian packages (installed on
# this machine and removed again by the test), and two update-servers behind HAProxy.
if [[ ${took["build release"]:-FAILED} != *FAILED* ]]; then
  stage "packages" bash scripts/package-deb.sh --no-build
  stage "test packages" bash tests/packaging/deb_test.sh build/packages
  stage "test balance" bash tests/update_server/balance_test.sh build/release/bin
fi

# wine_tests <preset>: the preset's Windows tests in its own Wine prefix, with one Wine
# server for all of them instead of one started (and waited for) per test. The prefix
# stage also makes a prefix again that was made without 32-bit support.
wine_tests() {
  local preset=$1
  stage "wine prefix $preset" harness_wine_up "$root/build/$preset/wineprefix"
  stage "test $preset" ctest --preset "$preset" -j "$jobs"
}

if [ -d build/win64 ] || [ -d build/win32 ]; then
  # shellcheck source=scripts/harness.sh
  source scripts/harness.sh
  trap harness_stop EXIT
  if harness_start "$root/build/harness"; then
    [ -d build/win64 ] && wine_tests win64
    if [ -n "$no32" ]; then
      took["test win32"]="NOT RUN: $no32"
    elif [ -d build/win32 ]; then
      wine_tests win32
    fi
  else
    failed+=("harness")
  fi
  harness_stop
  trap - EXIT
fi

echo
echo "=== summary (seconds)"
for k in "build native" "build win64" "build win32" "build release" "check win32" "package win32" \
  "check package" "test native" "packages" "test packages" "test balance" "wine prefix win64" \
  "test win64" "wine prefix win32" "test win32"; do
  [ -n "${took[$k]:-}" ] && printf '  %-17s %s\n' "$k" "${took[$k]}"
done
if [ -n "$no32" ]; then
  echo
  echo "!!! The 32-bit programs, the ones players get, were NOT TESTED: $no32."
  echo "!!! They were built, and their resources and packages checked, but never run."
  echo "!!! Run this on a machine whose kernel runs 32-bit code (see README, \"The two commands\")."
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
