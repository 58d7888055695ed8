# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091,SC2016
# (the settings are read by run_fuzz.sh, which sets root)
# Fuzz target "key_rotation": the reader of "Versions.keys" (ParseChain) and the chain
# the updater follows from its key (FollowChain), with a fixed key.
FUZZ_SOURCES=(tests/fuzz/key_rotation_fuzz.cpp update/manifest/uKeyRotation.cpp
              update/manifest/uSignedStatement.cpp update/transport/uSigning.cpp update/transport/uGcryptStart.cpp common/text/hex.cpp common/io/input_file.cpp)
FUZZ_INCLUDES=(update/manifest update/transport common tests/fuzz)
FUZZ_OPTIONS=(-max_len=5200 -timeout=5)
FUZZ_LIBS=(-lgcrypt)

# fuzz_seeds DIR: chains laid out as publish writes them (with signatures that do not
# verify), and near misses.
fuzz_seeds() {
  local d=$1 sig a b c
  sig=$(printf '%0128d' 0)
  a=10cbc2bdd16916c3589d687f744bf747ad650ae37d952ee7dc72526710cc37b1
  b=cccf4307015d409d1b94aac1225a12eaad70253d1542b71493ea5c0c6118a8bb
  c=5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a
  printf 'gyrelot key rotation 1\nold=%s\nnew=%s\nsignature=%s\n' "$a" "$b" "$sig" >"$d/one_link" || return 1
  printf 'gyrelot key rotation 1\nold=%s\nnew=%s\nsignature=%s\ngyrelot key rotation 1\nold=%s\nnew=%s\nsignature=%s\n' \
    "$c" "$a" "$sig" "$a" "$b" "$sig" >"$d/two_links" || return 1
  printf 'gyrelot key rotation 1\nold=%s\nnew=%s\nsignature=%s\ngyrelot key rotation 1\nold=%s\nnew=%s\nsignature=%s\n' \
    "$a" "$b" "$sig" "$b" "$a" "$sig" >"$d/loop" || return 1
  printf 'gyrelot key rotation 1\r\nold=%s\r\nnew=%s\r\n' "$a" "$b" >"$d/crlf_cut" || return 1
}
