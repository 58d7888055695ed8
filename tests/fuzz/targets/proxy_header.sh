# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091
# (the settings are read by run_fuzz.sh, which sets root; the printf formats hold
# the seeds' byte escapes on purpose)
# Fuzz target "proxy_header": the balancer's PROXY header and the pairs of its ports
# and the players (ParseProxyHeader, ProxyPeers). Standalone Asio for the addresses.
FUZZ_SOURCES=(tests/fuzz/proxy_header_fuzz.cpp servers/wheel-server/proxy_header.cpp)
FUZZ_INCLUDES=(servers/wheel-server tests/fuzz)
FUZZ_CXXFLAGS=(-DASIO_STANDALONE -DASIO_NO_DEPRECATED)
FUZZ_OPTIONS=(-max_len=160 -timeout=5)

# fuzz_seeds DIR: headers as nginx writes them, with a game datagram after them, and
# a few broken ones.
fuzz_seeds() {
  local d=$1
  printf 'PROXY TCP4 127.0.5.10 127.0.5.1 38646 18501\r\n\x98\x75\0\0\xe9\x03\0\0\x2a\0\0\0' >"$d/tcp4" || return 1
  printf 'PROXY TCP6 ::1 ::1 49189 18503\r\nhi6' >"$d/tcp6" || return 1
  printf 'PROXY TCP6 ::ffff:10.0.0.7 ::ffff:10.0.0.1 5001 18001\r\n' >"$d/mapped" || return 1
  printf 'PROXY UNKNOWN\r\n\x98\x75\0\0' >"$d/unknown" || return 1
  printf 'PROXY TCP4 10.0.0.7 10.0.0.1 5001 18001\n' >"$d/no_cr" || return 1
  printf 'PROXY TCP4 10.0.0.7 10.0.0.1 99999 18001\r\n' >"$d/bad_port" || return 1
  printf '\x98\x75\0\0\xe9\x03\0\0\x2a\0\0\0' >"$d/bare" || return 1
}
