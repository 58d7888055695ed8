# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091
# (the settings are read by run_fuzz.sh, which sets root; the printf formats hold
# the seeds' byte escapes on purpose)
# Fuzz target "wheel_game": the game server's datagram handling (WheelGame::Handle),
# with the store in memory. Standalone Asio (Debian's libasio-dev) for the addresses.
FUZZ_SOURCES=(tests/fuzz/wheel_game_fuzz.cpp servers/wheel-server/wheel_game.cpp servers/wheel-server/prize_table.cpp
              servers/wheel-server/random_source.cpp servers/wheel-server/log.cpp servers/wheel-server/address_book.cpp
              servers/wheel-server/player_store.cpp servers/wheel-server/wheel_db.cpp
              servers/common/server_log.cpp servers/common/log_limiter.cpp
              common/wire/uGyrelot_Struc.cpp common/host/gbk_iconv.cpp)
FUZZ_INCLUDES=(servers/wheel-server servers/common common tests/fuzz)
FUZZ_CXXFLAGS=(-DASIO_STANDALONE -DASIO_NO_DEPRECATED)
FUZZ_LIBS=(-lsqlite3)
FUZZ_OPTIONS=(-max_len=2048 -timeout=5)

# step CONTROL DATAGRAM-FILE: one step of the input (control byte, length, datagram).
step() {
  printf "\\x$(printf %02x "$1")\\x$(printf %02x "$(stat -c %s "$2")")"
  cat "$2"
}
# fuzz_seeds DIR: sessions as the game plays them (login, spins at the client's pace,
# heartbeats, logout), two players seeing each other's results, a session expiring, a
# player too rich for the balance limit, failing stores, and stray datagrams.
fuzz_seeds() {
  local d=$1 t
  t=$(mktemp -d "${TMPDIR:-/tmp}/gyrelot-fuzz-XXXXXX")
  # Logins: 1001 "玩家一" (GBK), 1002, a rich one (-5), one the store refuses (9001),
  # one whose spins it refuses (9011).
  login() { printf "\\x95\\x75\\0\\0$1\\x06\\xcd\\xe6\\xbc\\xd2\\xd2\\xbb$(printf '\\0%.0s' $(seq 13))"; }
  req() { printf "$1\\x75\\0\\0$2\\0\\0\\0\\0"; }
  login '\xe9\x03\0\0' >"$t/login1"; login '\xea\x03\0\0' >"$t/login2"
  login '\xfb\xff\xff\xff' >"$t/login_rich"; login '\x29\x23\0\0' >"$t/login_nostore"
  login '\x33\x23\0\0' >"$t/login_nosave"
  req '\x9f' '\xe9\x03\0\0' >"$t/start1"; req '\x98' '\xe9\x03\0\0' >"$t/beat1"
  req '\x97' '\xe9\x03\0\0' >"$t/logout1"; req '\x9f' '\xea\x03\0\0' >"$t/start2"
  req '\x9f' '\xfb\xff\xff\xff' >"$t/start_rich"; req '\x9f' '\x33\x23\0\0' >"$t/start_nosave"
  printf '\xa1\x75\0\0' >"$t/reply_id"; printf '\x01\x02' >"$t/short"
  { step 0 "$t/login1"; step $((4 | 7 << 3)) "$t/start1"; step $((4 | 7 << 3)) "$t/start1"
    step $((4 | 1 << 3)) "$t/start1"; step $((4 | 20 << 3)) "$t/beat1"; step $((4 | 7 << 3)) "$t/start1"
    step 4 "$t/logout1"; step 4 "$t/logout1"; } >"$d/one_session" || return 1
  { step 0 "$t/login1"; step 1 "$t/login2"; step $((4 | 7 << 3)) "$t/start1"; step $((5 | 7 << 3)) "$t/start2"
    step $((6 | 7 << 3)) "$t/start1"; step 0 "$t/login1"; step $((4 | 7 << 3)) "$t/start1"; } >"$d/two_players" || return 1
  { step 0 "$t/login1"; step $((4 | 31 << 3)) "$t/beat1"; step 4 "$t/start1"; } >"$d/expired" || return 1
  { step 2 "$t/login_rich"; step $((6 | 7 << 3)) "$t/start_rich"; } >"$d/balance_limit" || return 1
  { step 3 "$t/login_nostore"; step 3 "$t/login_nosave"; step $((7 | 7 << 3)) "$t/start_nosave"; } \
    >"$d/store_fails" || return 1
  { step 0 "$t/reply_id"; step 0 "$t/short"; step 0 "$t/login1"; head -c 11 "$t/start1" >"$t/cut"
    step 4 "$t/cut"; } >"$d/stray" || return 1
  case "$t" in */gyrelot-fuzz-*) rm -rf "$t" ;; esac
}
