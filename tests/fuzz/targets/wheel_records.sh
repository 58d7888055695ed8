# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091
# (the settings are read by run_fuzz.sh, which sets root; the printf formats hold
# the seeds' byte escapes on purpose)
# Fuzz target "wheel_records": the wheel game's records (wheel::Decode and friends).
FUZZ_SOURCES=(tests/fuzz/wheel_records_fuzz.cpp common/wire/uGyrelot_Struc.cpp)
FUZZ_INCLUDES=(common/wire tests/fuzz)
FUZZ_OPTIONS=(-max_len=64 -timeout=5)

# fuzz_seeds DIR: one datagram of each record, as the game and the server send them,
# and a few a byte short or long.
fuzz_seeds() {
  local d=$1
  # Login of user 1001 named "玩家一" (GBK), then the three plain requests.
  printf '\x95\x75\0\0\xe9\x03\0\0\x06\xcd\xe6\xbc\xd2\xd2\xbb\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$d/login" || return 1
  printf '\x97\x75\0\0\xe9\x03\0\0\x2a\0\0\0' >"$d/logout" || return 1
  printf '\x98\x75\0\0\xe9\x03\0\0\x2a\0\0\0' >"$d/heartbeat" || return 1
  printf '\x9f\x75\0\0\xe9\x03\0\0\x2a\0\0\0' >"$d/start" || return 1
  printf '\x96\x75\0\0\xe9\x03\0\0\x2a\0\0\0\xe8\x03\0\0\x0a\0\0\0\x02\0\0\0\0\0\0\0' >"$d/login_reply" || return 1
  printf '\xa0\x75\0\0\0\0\0\0\x03\0\0\0\x0a\0\0\0\xe8\x03\0\0\0\0\0\0' >"$d/start_reply" || return 1
  printf '\xa1\x75\0\0\xe9\x03\0\0\x06\xcd\xe6\xbc\xd2\xd2\xbb\0\0\0\0\0\0\0\0\0\0\0\0\0\x0a\0\0\0' >"$d/result" || return 1
  printf '\x95\x75\0\0\xe9\x03\0\0\xff0123456789abcdef\0\0\0' >"$d/login_long_name" || return 1
  head -c 11 "$d/start" >"$d/start_short" || return 1
  { cat "$d/start"; printf '\0'; } >"$d/start_long" || return 1
  printf '\x95\x75\0' >"$d/id_short" || return 1
}
