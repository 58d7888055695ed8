# Shared by the transfer benchmarks (download_bench.sh, update_bench.sh,
# long_link_bench.sh); source it from the repository root. It finds the servers,
# starts them and the relay on free loopback ports, and stops exactly what it started.
#
# The Linux programs are taken from one build folder, GYRELOT_SERVER_BIN (default
# build/release/bin): a Release build without sanitizers, so that the server side is
# not what is measured. A Debug build with sanitizers (build/native/bin) works too but
# its server is several times slower.

bench_pids=()
bench_work=
bench_harness=

# bench_need_linux <program>...: sets SERVER_BIN and checks it holds the programs.
bench_need_linux() {
  SERVER_BIN=${GYRELOT_SERVER_BIN:-build/release/bin}
  local p
  for p in "$@"; do
    if [ ! -x "$SERVER_BIN/$p" ]; then
      if [ -z "${GYRELOT_SERVER_BIN:-}" ]; then
        echo "$bench_name: $SERVER_BIN/$p is missing; build the release preset first:" >&2
        echo "  cmake --preset release && cmake --build --preset release" >&2
        echo "(or set GYRELOT_SERVER_BIN to another build's bin folder, e.g. build/native/bin:" >&2
        echo " a Debug build with sanitizers, whose figures are lower)" >&2
      else
        echo "$bench_name: $SERVER_BIN/$p is missing (GYRELOT_SERVER_BIN=$GYRELOT_SERVER_BIN)" >&2
      fi
      exit 1
    fi
  done
}

# bench_need_win <file>...: checks the win64 build holds the files.
bench_need_win() {
  local f
  for f in "$@"; do
    [ -e "build/win64/bin/$f" ] || {
      echo "$bench_name: build/win64/bin/$f is missing; build the win64 preset first:" >&2
      echo "  cmake --preset win64 && cmake --build --preset win64" >&2
      exit 1
    }
  done
}

bench_need_nginx_curl() {
  local p
  for p in nginx curl; do
    if ! command -v "$p" >/dev/null && ! [ -x /usr/sbin/$p ]; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$p" >/dev/null
    fi
  done
}

bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  bench_pids=()
  if [ -n "$bench_harness" ]; then harness_stop; bench_harness=; fi
  case "$bench_work" in */gyrelot-bench-*) rm -rf "$bench_work" ;; esac
}

# bench_begin: a work folder in $bench_work, removed at exit with all that was started.
bench_begin() {
  bench_work=$(mktemp -d "${TMPDIR:-/tmp}/gyrelot-bench-XXXXXX")
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

# bench_wait_line <file> <pid> <pattern>: waits (up to 10 s) for a line on a program's
# output; fails when the program ended first.
# The file both servers serve: $1 MiB of random bytes as $bench_work/www/big.bin
# (nginx's root), with a folder local/ for what clients write. Sets `bytes` and `crc`
# (its CRC-32, which the clients that keep no file report).
bench_served_file() {
  mkdir -p "$bench_work/www" "$bench_work/local"
  head -c $(($1 * 1048576)) /dev/urandom >"$bench_work/www/big.bin"
  chmod 644 "$bench_work/www/big.bin"
  bytes=$(stat -c %s "$bench_work/www/big.bin")
  crc=$(bench_crc32 "$bench_work/www/big.bin")
}

# shellcheck source=scripts/wait_line.sh
source scripts/wait_line.sh

bench_wait_line() {
  wait_line "$bench_name" 10 "$@" || exit 1
}

# bench_update_server <log> <args>...: starts update-server; its port in $bench_port.
bench_update_server() {
  local log=$1
  shift
  "$SERVER_BIN/update-server" "$@" >"$log" 2>&1 &
  bench_pids+=($!)
  bench_wait_line "$log" $! serving
  bench_port=$(sed -n '1s/.*:\([0-9]*\)$/\1/p' "$log")
}

# True when this update-server knows --send-ahead.
bench_has_send_ahead() {
  "$SERVER_BIN/update-server" --help 2>&1 | grep -q -- --send-ahead
}

# bench_relay <log> <target-port> <one-way-ms>: starts delay_relay; its port in $bench_port.
bench_relay() {
  "$SERVER_BIN/delay_relay" --target "127.0.0.1:$2" --delay-ms "$3" >"$1" 2>&1 &
  bench_pids+=($!)
  bench_wait_line "$1" $! listening
  bench_port=$(sed -n '1s/.*:\([0-9]*\)$/\1/p' "$1")
}

# bench_nginx <www> <dir>: nginx serving <www> on a free port, in $bench_port.
bench_nginx() {
  local www=$1 dir=$2 port
  mkdir -p "$dir"
  # nginx workers run as an unprivileged user: they must be able to read the files.
  chmod 755 "$bench_work" "$www"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $dir;
  proxy_temp_path $dir;
  fastcgi_temp_path $dir;
  uwsgi_temp_path $dir;
  scgi_temp_path $dir;
  server { listen 127.0.0.1:$port; root $www; }
}
CONF
  /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" &
  bench_pids+=($!)
  local _
  # Any answer at all (a 403 for the folder) says it listens.
  for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
  bench_port=$port
}

# The display and the Wine server for the Windows programs, stopped at exit.
bench_wine_up() {
  source scripts/harness.sh
  harness_start "$bench_work/harness" >/dev/null
  bench_harness=1
  harness_wine_up "$PWD/build/win64/wineprefix"
}

# A Linux path as the Windows programs see it (drive Z:).
bench_winpath() { local p=$1; echo "Z:${p//\//\\}"; }

# CRC-32 (as zlib computes it) of a file, 8 hex digits.
bench_crc32() {
  python3 - "$1" <<'PY'
import sys, zlib
c = 0
with open(sys.argv[1], 'rb') as f:
    while True:
        b = f.read(1 << 20)
        if not b:
            break
        c = zlib.crc32(b, c)
print('%08x' % c)
PY
}

# bench_best <file of "ok <bytes> <ms> ..." lines>: the smallest ms.
bench_best_ms() { awk '$1=="ok"{print $3}' "$1" | sort -g | head -1; }

# The median of the numbers on standard input (separated by blanks or lines).
bench_median() {
  tr -s ' \t' '\n' | grep . | sort -g |
    awk '{v[NR] = $1} END{print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# bench_median_ms <file of "ok <bytes> <ms> ..." lines>: the median ms.
bench_median_ms() { awk '$1=="ok"{print $3}' "$1" | bench_median; }
