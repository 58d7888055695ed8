#!/usr/bin/env bash
# The cost of the metrics: spins per second (wheel-server, 200 players, database on a
# tmpfs) and download MB/s (update-server, 20 clients x 16 MiB) without and with
# --metrics-listen, scraped once a second while the load runs (Prometheus scrapes every
# 15 s by default: this is fifteen times that). Alternates the two, $1 rounds each
# (default 3), and prints each round and the medians side by side. Runs the optimised
# build in build/release (cmake --preset release && cmake --build --preset release);
# builds nothing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
case "${1:-}" in -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
rounds=${1:-3}
command -v curl >/dev/null || { echo "metrics_cost_bench: needs curl" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/gyrelot-metrics-bench-XXXXXX")
scraper=
cleanup() {
  [ -n "$scraper" ] && { kill "$scraper" 2>/dev/null || true; wait "$scraper" 2>/dev/null || true; }
  case "$work" in */gyrelot-metrics-bench-*) rm -rf "$work" ;; esac
}
trap cleanup EXIT

# scrape_while <log>: once the server's log names its metrics address, fetches
# /metrics once a second until killed; the number of pages goes to <log>.scrapes.
scrape_while() {
  local log=$1 url= n=0
  for _ in $(seq 200); do
    url=$(grep -o 'http://[^ ]*/metrics' "$log" 2>/dev/null | head -1) && [ -n "$url" ] && break
    sleep 0.05
  done
  [ -n "$url" ] || return 0
  while sleep 1; do
    curl -sf "$url" >/dev/null && n=$((n + 1)) && echo "$n" >"$log.scrapes"
  done
}

# The server's log is the newest under the bench's temporary folders.
newest_log() { ls -t "$@" 2>/dev/null | head -1; }

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

spins() {  # spins <with|without>: one round of the wheel load; prints spins/s
  local opts=
  [ "$1" = with ] && opts="--metrics-listen 127.0.0.1:0"
  (
    export WHEEL_SERVER_OPTS=$opts WHEEL_BENCH_TMPFS_ONLY=1
    bash bench/wheel_server_load.sh "" 200 3 2 >"$work/wheel.out" 2>&1 &
    load=$!
    if [ -n "$opts" ]; then
      for _ in $(seq 100); do log=$(newest_log /dev/shm/gyrelot-wheel-bench-*/server.log) && [ -n "$log" ] && break; sleep 0.05; done
      scrape_while "$log" &
      scraper=$!
    fi
    status=0
    wait "$load" || status=$?
    [ -n "$scraper" ] && { kill "$scraper" 2>/dev/null; wait "$scraper" 2>/dev/null || true; }
    [ "$status" -eq 0 ] || { cat "$work/wheel.out" >&2; exit 1; }
  )
  sed -n 's/.*spins, request-reply: .* = \([0-9]*\)\/s.*/\1/p' "$work/wheel.out"
}

downloads() {  # downloads <with|without>: one round of the update load; prints MB/s
  local opts=
  [ "$1" = with ] && opts="--metrics-listen 127.0.0.1:0"
  (
    export UPDATE_SERVER_OPTS=$opts TMPDIR=$work
    bash bench/update_server_load.sh 20 16 >"$work/update.out" 2>&1 &
    load=$!
    if [ -n "$opts" ]; then
      for _ in $(seq 100); do log=$(newest_log "$work"/gyrelot-bench-*/server.log) && [ -n "$log" ] && break; sleep 0.05; done
      scrape_while "$log" &
      scraper=$!
    fi
    status=0
    wait "$load" || status=$?
    [ -n "$scraper" ] && { kill "$scraper" 2>/dev/null; wait "$scraper" 2>/dev/null || true; }
    [ "$status" -eq 0 ] || { cat "$work/update.out" >&2; exit 1; }
  )
  sed -n 's/^aggregate: .* = \([0-9.]*\) MB\/s/\1/p' "$work/update.out"
}

: >"$work/spins.without"; : >"$work/spins.with"; : >"$work/mbs.without"; : >"$work/mbs.with"
for r in $(seq "$rounds"); do
  for mode in without with; do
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
echo "(with: /metrics fetched once a second during each load)"
