#!/usr/bin/env bash
# Makes the release of the Windows programs from the 32-bit build: the installation's
# folder as a zip (Gyrelot-<version>-win32.zip) and a per-user installer
# (Gyrelot-<version>-win32-setup.exe), both in build/win32/package/. Builds the
# programs first (installing the Debian packages if needed) unless --no-build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

preset=win32
build=1
usage() {
  sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
  cat <<'USAGE'
Usage: bash scripts/package-win32.sh [--no-build] [--preset win32|win64]
  --no-build        package what build/<preset>/bin holds (fails if it is not built)
  --preset win64    package the 64-bit test build instead (Gyrelot-<version>-win64*),
                    whose installer runs under Wine on this machine
USAGE
}
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --no-build) build=0 ;;
    --preset) preset=${2:?--preset needs win32 or win64}; shift ;;
    *) echo "package-win32: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
case "$preset" in
  win32) arch=win32 target=x86-unicode triplet=i686-w64-mingw32 ;;
  win64) arch=win64 target=amd64-unicode triplet=x86_64-w64-mingw32 ;;
  *) echo "package-win32: --preset is win32 or win64, not $preset" >&2; exit 2 ;;
esac

bin="build/$preset/bin"
if [ "$build" = 1 ]; then
  bash scripts/install-deps.sh
  mkdir -p build
  log="build/$preset.package-configure.log"
  cmake --preset "$preset" >"$log" 2>&1 || { cat "$log"; exit 1; }
  rm -f "$log"
  cmake --build --preset "$preset" -j "$(nproc 2>/dev/null || echo 2)" \
    --target Gyrelot update corvane peltrix durnix gyrelot_asset_pack
fi

files=(Gyrelot.exe update.exe Corvane.dll Peltrix.dll Durnix.dll)
for f in "${files[@]}" GameSkin; do
  if [ ! -e "$bin/$f" ]; then
    echo "package-win32: $bin/$f is missing: build the $preset preset first (or drop --no-build)" >&2
    exit 1
  fi
done
version=$(tr -d '[:space:]' <"build/$preset/gyrelot-version.txt")
name="Gyrelot-$version-$arch"
out="build/$preset/package"
mkdir -p "$out"
# Only our own staging folder and archives are removed.
rm -rf "${out:?}/$name" "$out/$name.zip" "$out/$name-setup.exe"

stage="$out/$name"
mkdir -p "$stage"
# Without their symbols and debug information: a player needs neither, and the
# test build's debug information is most of its size.
for f in "${files[@]}"; do "$triplet-strip" --strip-unneeded -o "$stage/$f" "$bin/$f"; done
cp -r "$bin/GameSkin" "$stage/"
# The updater reads update.ini beside itself: the server to ask and the lobby program
# to start once the installation is current. No lastVer.txt: without one the
# installation counts as version 0, so the first run of the updater fetches what the
# server publishes (the lobby program first of all) instead of believing it is current.
cp packaging/update.ini "$stage/update.ini"

(cd "$out" && 7z a -tzip -mx=7 "$name.zip" "$name" >/dev/null)
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$root/$stage" -DOUTFILE="$root/$out/$name-setup.exe" \
  -DICON="$root/assets/icons/Gyrelot.ico" -DSIDE="$root/assets/icons/installer-side.bmp" -DTARGET="$target" packaging/gyrelot.nsi

echo "package-win32: $out/$name.zip"
echo "package-win32: $out/$name-setup.exe"
