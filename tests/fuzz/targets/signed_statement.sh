# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091,SC2016
# (the settings are read by run_fuzz.sh, which sets root)
# Fuzz target "signed_statement": the reader of "Versions.sig" (ParseStatement) and
# the checks the updater makes of a statement, with a fixed key.
FUZZ_SOURCES=(tests/fuzz/signed_statement_fuzz.cpp update/manifest/uSignedStatement.cpp
              update/transport/uSigning.cpp update/transport/uGcryptStart.cpp common/text/hex.cpp common/io/input_file.cpp)
FUZZ_INCLUDES=(update/manifest update/transport common tests/fuzz)
FUZZ_OPTIONS=(-max_len=4200 -timeout=5)
FUZZ_LIBS=(-lgcrypt)

# fuzz_seeds DIR: statements as publish writes them, and near misses.
fuzz_seeds() {
  local d=$1 sig
  sig=$(printf '%0128d' 0)
  printf 'gyrelot signed manifest 1\nversion=7\nmanifest-sha256=%s\nexpires=1767225600\nsignature=%s\n' \
    3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b "$sig" >"$d/statement" || return 1
  printf 'gyrelot signed manifest 1\r\nversion=-1\r\nmanifest-sha256=00\r\nexpires=99999999999999999999\r\nsignature=zz\r\n' \
    >"$d/crlf_bad_values" || return 1
  printf 'gyrelot signed manifest 1\nversion=7\nversion=8\n' >"$d/repeated" || return 1
}
