# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091,SC2016
# (the settings are read by run_fuzz.sh, which sets root; the printf formats hold
# the seeds' byte escapes on purpose)
# Fuzz target "version_file": the version files' reader and writer (the portable
# version::ReadVersionFile and WriteVersionFile over the profile reader).
FUZZ_SOURCES=(tests/fuzz/version_file_fuzz.cpp update/manifest/uVersionFile.cpp common/text/profile.cpp
              common/text/lines.cpp common/io/input_file.cpp)
FUZZ_INCLUDES=(update/manifest common tests/fuzz)
FUZZ_OPTIONS=(-max_len=4096 -timeout=5)

# fuzz_seeds DIR: the files publish and the updater write, the skin description (a
# real profile file of the repository), and the spellings the reader must take.
fuzz_seeds() {
  local d=$1
  printf '[ver]\r\nLastVer=7\r\n' >"$d/published" || return 1
  printf '[ver]\r\nlastVer=6\r\n' >"$d/installed" || return 1
  cp "$root/assets/gyrelot/GameSkin/Wheel/FormSkin/skin.ini" "$d/skin_ini" || return 1
  printf '; made by hand\n[other]\nLastVer=3\n\n[ VER ]\n  LASTVER = "0x2A" \n' >"$d/spelled" || return 1
  printf '[ver]\rLastVer=$FFFFFFFF\r[ver]\rLastVer=2\r' >"$d/cr_hex" || return 1
  printf '[ver]\nLastVer=2147483648\n' >"$d/too_big" || return 1
  printf '[ver]\nLastVer=-2147483648\n' >"$d/smallest" || return 1
  printf 'LastVer=5\n[ver\n' >"$d/no_section" || return 1
}
