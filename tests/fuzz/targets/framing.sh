# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091
# (the settings are read by run_fuzz.sh, which sets root; the printf formats hold
# the seeds' byte escapes on purpose)
# Fuzz target "framing": the frame reader of the update connection (frame::Reader).
FUZZ_SOURCES=(tests/fuzz/framing_fuzz.cpp common/wire/framing.cpp)
FUZZ_INCLUDES=(common/wire tests/fuzz)
FUZZ_OPTIONS=(-max_len=4096 -malloc_limit_mb=64 -timeout=5)

# fuzz_seeds DIR: the frames of a real exchange (a FileInfo of 1000 bytes, a file
# request for "Versions.txt", a block request), under a few limits and cuts, and the
# broken headers the reader must refuse.
fuzz_seeds() {
  local d=$1
  local info='\x0c\0\0\0\x0c\0\0\0\xe8\x03\0\0\0\0\0\0'
  local req
  req="\\x66\\0\\0\\0\\x0b\\x0cVersions.txt$(printf '\\0%.0s' $(seq 88))"
  local sig='\x01\0\0\0\x0d'
  printf "\\x40\\x00$info$req$sig" >"$d/exchange_whole" || return 1
  printf "\\x40\\x03\\x00\\x04\\x0b$info$req$sig" >"$d/exchange_cut" || return 1
  printf "\\x02\\x01\\x02$info" >"$d/over_limit" || return 1
  printf '\x40\x00\0\0\0\0\x0d' >"$d/zero_length" || return 1
  printf "\\x40\\x00$info\\x0c\\0\\0\\0\\x0c" >"$d/truncated" || return 1
}
