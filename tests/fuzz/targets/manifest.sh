# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091
# (the settings are read by run_fuzz.sh, which sets root; the printf formats hold
# the seeds' byte escapes on purpose)
# Fuzz target "manifest": the update run's manifest checks (updatelogic::ManifestProblem,
# ManifestNameProblem, DisplayName) over the text table.
FUZZ_SOURCES=(tests/fuzz/manifest_fuzz.cpp update/app/uUpdateLogic.cpp update/manifest/uTxtTable.cpp
              update/manifest/uInstallNames.cpp common/text/profile.cpp
              common/text/lines.cpp common/io/input_file.cpp)
FUZZ_INCLUDES=(update/app update/manifest common tests/fuzz)
FUZZ_OPTIONS=(-max_len=8192 -malloc_limit_mb=256 -timeout=5)
# shellcheck source=../seed_lib.sh
source "$root/tests/fuzz/seed_lib.sh"

# fuzz_seeds DIR: the asset pack's manifest, rows the checks refuse, and single names
# (GBK among them) next to each rule.
fuzz_seeds() {
  local d=$1 h='fPath\x15fFileName\x15fmd5\r\n' md5=0123456789abcdef0123456789abcdef
  manifest_of "$root/assets/gyrelot" >"$d/assets_manifest" || return 1
  manifest_of "$root/assets/update" >"$d/update_manifest" || return 1
  printf "$h"'\x15..\\evil.exe\x15%s\r\n' "$md5" >"$d/dotdot" || return 1
  printf "$h"'\x15update.EXE\x15%s\r\n' "$md5" >"$d/own_file" || return 1
  printf "$h"'\x15C:\\x\x15%s\r\n' "$md5" >"$d/drive" || return 1
  printf "$h"'\x15a.txt\x15xyz\r\n' >"$d/bad_digest" || return 1
  printf '\x15a.txt\x15%s\r\n' "$md5" >"$d/no_header" || return 1
  printf '<html><body>404</body></html>' >"$d/error_page" || return 1
  printf '\xb1\xb3\xbe\xb0\\\xd2\xf4\xc0\xd6.wav' >"$d/name_gbk" || return 1
  printf '\xc4\x5c\\a.txt' >"$d/name_trail_backslash" || return 1
  printf 'dir\\name. ' >"$d/name_trailing_dot" || return 1
}
