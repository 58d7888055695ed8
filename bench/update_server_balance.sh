#!/usr/bin/env bash
# 200 updaters at once (count as $1, MiB per file as $2, rounds as $3, default 3),
# each fetching a 1 MiB file: from one update-server alone, and through HAProxy
# (TCP mode) in front of two update-servers serving the same folder. The two set-ups
# take turns, round by round, and the script prints each round's aggregate MB/s
# and the best of each. Everything on 127.0.2.1, free ports. Runs the optimised
# build in build/release (cmake --preset release && cmake --build --preset release)
# and Debian's haproxy. Builds nothing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
case "${1:-}" in -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
clients=${1:-200}
mib=${2:-1}
rounds=${3:-3}

bin=build/release/bin
for exe in "$bin/update-server" "$bin/update_server_load"; do
  [ -x "$exe" ] || { echo "update_server_balance: $exe is missing; build the release preset first:" \
    "cmake --preset release && cmake --build --preset release" >&2; exit 1; }
done
[ -x /usr/sbin/haproxy ] || { echo "update_server_balance: needs Debian's haproxy (apt-get install haproxy)" >&2; exit 1; }
# shellcheck source=scripts/update_farm.sh
source scripts/update_farm.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/gyrelot-bench-XXXXXX")
cleanup() {
  farm_stop
  case "$work" in */gyrelot-bench-*) rm -rf "$work" ;; esac
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/www"
head -c $((mib * 1048576)) /dev/urandom >"$work/www/file.bin"

farm_begin "$work" "$bin/update-server" 127.0.2.1
farm_server alone "$work/www"
farm_server s1 "$work/www"
farm_server s2 "$work/www"
farm_haproxy s1 s2
farm_wait_state s1 UP
farm_wait_state s2 UP

# run <port> <label> <set-up>: one round; prints its line and keeps its MB/s in
# $work/<set-up>.rates
run() {
  local out rate
  out=$("$bin/update_server_load" --host 127.0.2.1 "$1" file.bin "$work/www/file.bin" "$clients") || {
    echo "update_server_balance: a round failed:" >&2; echo "$out" >&2; exit 1; }
  rate=$(sed -n 's/^aggregate:.* = \([0-9.]*\) MB\/s/\1/p' <<<"$out")
  printf '  %-34s %8s MB/s   slowest %s\n' "$2" "$rate" "$(sed -n 's/^slowest transfer: //p' <<<"$out")"
  echo "$rate" >>"$work/$3.rates"
}

echo "$clients clients x $mib MiB, $(nproc) cores, $rounds rounds:"
for r in $(seq "$rounds"); do
  run "${farm_port[alone]}" "round $r: one server alone" alone
  run "$farm_front" "round $r: HAProxy + two servers" balanced
done
best() { sort -g "$work/$1.rates" | tail -1; }
a=$(best alone)
b=$(best balanced)
echo "best: one server alone $a MB/s, HAProxy in front of two servers $b MB/s" \
  "(ratio $(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.2f", b/a}'))"
