#!/usr/bin/env bash
# The cost of the metrics: spins per second (wheel-server, 200 players, database on a
# tmpfs) and download MB/s (update-server, 20 clients x 16 MiB) without and with
# --metrics-listen, scraped once a second while the load runs (Prometheus scrapes every
# 15 s by default: this is fifteen times that). Alternates the two, $1 rounds each
# (default 5), and prints each round and the medians side by side. Runs the optimised
# build in build/release (cmake --preset release && cmake --build --preset release);
# builds nothing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
case "${1:-}" in -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
rounds=${1:-5}
command -v curl >/dev/null || { echo "metrics_cost_bench: needs curl" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/gyrelot-metrics-bench-XXXXXX")
cleanup() {
  case "$work" in */gyrelot-metrics-bench-*) rm -rf "$work" ;; esac
}
trap cleanup EXIT

# scrape_while <log>: once the server's log names its metrics address, fetches
# /metrics once a second over one kept-alive connection, as Prometheus does, until
# killed.
scrape_while() {
  local log=$1 url=
  for _ in $(seq 200); do
    url=$(grep -o 'http://[^ ]*/metrics' "$log" 2>/dev/null | head -1) && [ -n "$url" ] && break
    sleep 0.05
  done
  [ -n "$url" ] || return 0
  exec python3 - "$url" "$work/scrapes" <<'PY'
import http.client, sys, time, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port, timeout=5)
pages = 0
while True:
    try:
        c.request("GET", u.path)
        r = c.getresponse()
        r.read()
        if r.status == 200:
            pages += 1
            with open(sys.argv[2], "a") as f:
                f.write("page\n")
    except Exception:
        c.close()
        c = http.client.HTTPConnection(u.hostname, u.port, timeout=5)
    time.sleep(1)
PY
}

# The server's log is the newest under the bench's temporary folders.
newest_log() { ls -t "$@" 2>/dev/null | head -1; }

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# load <name> <with|without> <server log glob> <command...>: runs one round of a load
# benchmark into $work/<name>.out, scraping its server while it runs when "with".
load() {
  local name=$1 mode=$2 glob=$3 status=0 load log scraper=
  shift 3
  "$@" >"$work/$name.out" 2>&1 &
  load=$!
  if [ "$mode" = with ]; then
    for _ in $(seq 100); do
      # shellcheck disable=SC2086
      log=$(newest_log $glob) && [ -n "$log" ] && break
      sleep 0.05
    done
    scrape_while "$log" &
    scraper=$!
  fi
  wait "$load" || status=$?
  if [ -n "$scraper" ]; then kill "$scraper" 2>/dev/null || true; wait "$scraper" 2>/dev/null || true; fi
  [ "$status" -eq 0 ] || { cat "$work/$name.out" >&2; exit 1; }
}

spins() {  # spins <with|without>: one round of the wheel load; prints spins/s
  local opts=
  [ "$1" = with ] && opts="--metrics-listen 127.0.0.1:0"
  WHEEL_SERVER_OPTS=$opts WHEEL_BENCH_TMPFS_ONLY=1 \
    load wheel "$1" "/dev/shm/gyrelot-wheel-bench-*/server.log" bash bench/wheel_server_load.sh "" 200 3 2
  sed -n 's/.*spins, request-reply: .* = \([0-9]*\)\/s.*/\1/p' "$work/wheel.out"
}

downloads() {  # downloads <with|without>: one round of the update load; prints MB/s
  local opts=
  [ "$1" = with ] && opts="--metrics-listen 127.0.0.1:0"
  UPDATE_SERVER_OPTS=$opts TMPDIR=$work \
    load update "$1" "$work/gyrelot-bench-*/server.log" bash bench/update_server_load.sh 20 16
  sed -n 's/^aggregate: .* = \([0-9.]*\) MB\/s/\1/p' "$work/update.out"
}

: >"$work/spins.without"; : >"$work/spins.with"; : >"$work/mbs.without"; : >"$work/mbs.with"
for r in $(seq "$rounds"); do
  # Alternating which goes first, so that neither always meets a warmer machine.
  order="without with"
  [ $((r % 2)) -eq 0 ] && order="with without"
  for mode in $order; do
    s=$(spins "$mode"); echo "$s" >>"$work/spins.$mode"
    m=$(downloads "$mode"); echo "$m" >>"$work/mbs.$mode"
    printf 'round %d %-7s metrics: %6s spins/s  %7s MB/s\n' "$r" "$mode" "$s" "$m"
  done
done
sw=$(median <"$work/spins.without"); sm=$(median <"$work/spins.with")
dw=$(median <"$work/mbs.without"); dm=$(median <"$work/mbs.with")
echo
printf '%-28s %12s %12s %8s\n' "median of $rounds rounds" "without" "with" "change"
awk -v a="$sw" -v b="$sm" 'BEGIN {printf "%-28s %12s %12s %+7.1f%%\n", "spins/s (200 players)", a, b, 100 * (b - a) / a}'
awk -v a="$dw" -v b="$dm" 'BEGIN {printf "%-28s %12s %12s %+7.1f%%\n", "download MB/s (20 x 16 MiB)", a, b, 100 * (b - a) / a}'
echo "(with: /metrics fetched once a second during each load: $(wc -l <"$work/scrapes" 2>/dev/null || echo 0) pages in all)"
