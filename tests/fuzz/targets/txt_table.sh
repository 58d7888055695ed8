# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091
# (the settings are read by run_fuzz.sh, which sets root; the printf formats hold
# the seeds' byte escapes on purpose)
# Fuzz target "txt_table": the text table of the manifest (TTxtTable::LoadFromText).
FUZZ_SOURCES=(tests/fuzz/txt_table_fuzz.cpp update/manifest/uTxtTable.cpp common/text/lines.cpp
              common/io/input_file.cpp)
FUZZ_INCLUDES=(update/manifest common tests/fuzz)
FUZZ_OPTIONS=(-max_len=8192 -malloc_limit_mb=256 -timeout=5)
# shellcheck source=../seed_lib.sh
source "$root/tests/fuzz/seed_lib.sh"

# fuzz_seeds DIR: the manifest of the asset pack as publish writes it, the same with
# LF line ends, with a NUL and with blanks around it, and a header alone.
fuzz_seeds() {
  local d=$1
  manifest_of "$root/assets/gyrelot" >"$d/assets_manifest" || return 1
  tr -d '\r' <"$d/assets_manifest" >"$d/assets_manifest_lf" || return 1
  { head -c 200 "$d/assets_manifest"; printf '\0tail'; } >"$d/nul_inside" || return 1
  { printf '\r\n \t'; cat "$d/assets_manifest"; printf '\r\n\r\n'; } >"$d/blank_around" || return 1
  printf 'fPath\x15fFileName\x15fmd5\x15' >"$d/header_only" || return 1
  printf 'a\x15b\r\n\r\n\x15\x15\r\nc' >"$d/empty_rows" || return 1
}
