# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091
# (the settings are read by run_fuzz.sh, which sets root; the printf formats hold
# the seeds' byte escapes on purpose)
# Fuzz target "filetrans_records": the update protocol's records (filetrans::Decode*).
FUZZ_SOURCES=(tests/fuzz/filetrans_records_fuzz.cpp common/wire/uFileTrans_Struc.cpp)
FUZZ_INCLUDES=(common/wire tests/fuzz)
FUZZ_OPTIONS=(-max_len=1024 -timeout=5)

# zeros N: N zero bytes.
zeros() { head -c "$1" /dev/zero; }
# fuzz_seeds DIR: each message of a transfer of "Versions.txt" (1000 bytes), a block
# claiming more than its room and messages a byte short.
fuzz_seeds() {
  local d=$1
  { printf '\x0b\x0cVersions.txt'; zeros 88; } >"$d/file_request" || return 1
  { printf '\x0b\xffGameSkin\\Wheel\\png\\1.png'; zeros 77; } >"$d/file_request_long_length" || return 1
  printf '\x0c\0\0\0\xe8\x03\0\0\0\0\0\0' >"$d/file_info" || return 1
  printf '\x0c\0\0\0\0\0\0\0\x01\0\0\0' >"$d/file_info_missing" || return 1
  { printf '\x0e\0\0\0\x70\x03\0\0'; head -c 880 /dev/zero | tr '\0' 'x'; } >"$d/block_full" || return 1
  { printf '\x0e\0\0\0\x78\0\0\0'; printf 'fPath\x15fFileName\x15fmd5\r\n'; zeros 857; } >"$d/block_last" || return 1
  { printf '\x0e\0\0\0\x71\x03\0\0'; zeros 880; } >"$d/block_over" || return 1
  printf '\x0d' >"$d/block_request" || return 1
  printf '\x0f' >"$d/cancel" || return 1
  printf '\x10' >"$d/done" || return 1
  head -c 11 "$d/file_info" >"$d/file_info_short" || return 1
}
