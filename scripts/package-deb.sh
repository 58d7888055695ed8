#!/usr/bin/env bash
# Builds the release preset and makes the Debian packages of the servers and the
# publish tool from it: gyrelot-update-server, gyrelot-wheel-server and
# gyrelot-publish, in build/packages/. Prints the packages' paths.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
case "${1:-}" in
  -h|--help)
    sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//'
    echo "Usage: bash scripts/package-deb.sh [--no-build]"
    echo "  --no-build  package the release build as it is (it must exist)"
    exit 0 ;;
  --no-build) build=0 ;;
  "") build=1 ;;
  *) echo "package-deb: unknown option $1 (--help)" >&2; exit 2 ;;
esac

if [ "$build" = 1 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)"
fi
[ -f build/release/CPackConfig.cmake ] || {
  echo "package-deb: build/release is not configured; run without --no-build" >&2; exit 1; }

# The stale files of an earlier run would otherwise be listed as made by this one.
rm -rf build/packages
cpack --config build/release/CPackConfig.cmake -G DEB -B build/packages >build/packages.log 2>&1 || {
  cat build/packages.log >&2; exit 1; }
rm -f build/packages.log
rm -rf build/packages/_CPack_Packages
ls -1 build/packages/*.deb
