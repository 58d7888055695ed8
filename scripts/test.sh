#!/usr/bin/env bash
# Sets up and runs every test: installs the Debian packages, builds the four
# presets (native, win64, win32, release; warnings are errors), runs the native tests
# with the sanitizers, checks and packages the 32-bit build without running it, makes
# and tests the servers' Debian packages and the update servers behind HAProxy, then
# the Windows tests under Wine with a test display and sound device that this script
# starts and stops. Exits non-zero if anything failed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

case "${1:-}" in
  -h|--help)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    echo "Usage: bash scripts/test.sh"
    exit 0 ;;
esac

bash scripts/install-deps.sh || exit 1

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

# The 32-bit release cannot run here: its programs' resources are read from the files,
# and the zip and installer made from it are listed. Each check fails when the build
# it needs is missing.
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

if [ -d build/win64 ]; then
  # shellcheck source=scripts/harness.sh
  source scripts/harness.sh
  export WINEPREFIX="$root/build/win64/wineprefix"
  trap harness_stop EXIT
  if harness_start "$root/build/win64/harness"; then
    # One Wine server for all the tests instead of one started (and waited for) per test.
    stage "wine prefix" harness_wine_up "$WINEPREFIX"
    stage "test win64" ctest --preset win64 -j "$jobs"
  else
    failed+=("harness")
  fi
  harness_stop
  trap - EXIT
fi

echo
echo "=== summary (seconds)"
for k in "build native" "build win64" "build win32" "build release" "check win32" "package win32" \
  "check package" "test native" "packages" "test packages" "test balance" "wine prefix" "test win64"; do
  [ -n "${took[$k]:-}" ] && printf '  %-13s %s\n' "$k" "${took[$k]}"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
