#!/usr/bin/env bash
# Two update-servers on one published folder behind HAProxy (TCP mode, health
# checks): 200 updaters fetch a 1 MiB file through it, each paced so that a
# transfer takes at least about 4.8 s, and one server is killed (SIGKILL) a second
# after they start. Every client on the other server must complete with the file's
# bytes; every client on the killed one must fail cleanly: its connection closed
# (no silence, no hang), the bytes it had a true prefix of the file, none reported
# complete with wrong bytes. Then HAProxy's checks must mark the killed server
# DOWN, and 40 more updaters must all complete through the survivor.
# Listens on 127.0.2.1 only, on free ports.
#
#   tests/update_server/balance_test.sh [bin folder]   (default build/release/bin)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
case "${1:-}" in -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
bin=${1:-$root/build/release/bin}
for exe in "$bin/update-server" "$bin/update_server_load" /usr/sbin/haproxy; do
  [ -x "$exe" ] || { echo "balance_test: $exe is missing"; exit 1; }
done
# shellcheck source=scripts/update_farm.sh
source "$root/scripts/update_farm.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/gyrelot-balance-XXXXXX")
load_pid=
cleanup() {
  [ -n "$load_pid" ] && { kill "$load_pid" 2>/dev/null; wait "$load_pid" 2>/dev/null; }
  farm_stop
  case "$work" in */gyrelot-balance-*) rm -rf "$work" ;; esac
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# field <log> <name>: the number after "<name>: " on the summary line
field() { sed -n "s/^clients:.* $2: \([0-9]*\).*/\1/p" "$1"; }

mkdir -p "$work/www"
head -c 1048576 /dev/urandom >"$work/www/file.bin"

farm_begin "$work" "$bin/update-server" 127.0.2.1
farm_server s1 "$work/www" && farm_server s2 "$work/www" || exit 1
farm_haproxy s1 s2 || exit 1
farm_wait_state s1 UP && farm_wait_state s2 UP || exit 1
ok "two servers behind HAProxy on 127.0.2.1:$farm_front, both UP"

# --- 200 clients, s1 killed in the middle
t0=$SECONDS
timeout 120 "$bin/update_server_load" --host 127.0.2.1 --pace 40 "$farm_front" file.bin "$work/www/file.bin" 200 \
  >"$work/load1.log" 2>&1 &
load_pid=$!
if farm_wait_line "$work/load1.log" "$load_pid" '^started'; then
  sleep 1
  farm_kill s1 KILL
  echo "killed s1 one second after the start"
fi
status=0
wait "$load_pid" || status=$?
load_pid=
took=$((SECONDS - t0))
grep -v '^client ' "$work/load1.log"
[ "$status" -ne 124 ] || fail "the clients did not finish within 120 s"
complete=$(field "$work/load1.log" complete)
cut=$(field "$work/load1.log" 'cut off')
wrong=$(field "$work/load1.log" 'wrong bytes')
unconnected=$(field "$work/load1.log" 'not connected')
if [ -z "$complete" ]; then
  fail "no summary from update_server_load (status $status):"; cat "$work/load1.log"
else
  [ "$wrong" -eq 0 ] && ok "no client got wrong bytes" || { fail "$wrong clients got wrong bytes"; grep WRONG "$work/load1.log"; }
  [ "$unconnected" -eq 0 ] || fail "$unconnected clients could not connect to HAProxy"
  [ $((complete + cut)) -eq 200 ] || fail "complete $complete + cut off $cut is not 200"
  # Round robin gives each server about half; the kill came before any paced
  # transfer could end, so it cut every client of s1.
  [ "$cut" -ge 1 ] && ok "$cut clients of the killed server cut off" || fail "the kill cut no client off"
  [ "$complete" -ge 50 ] && ok "$complete clients completed on the survivor" || fail "only $complete clients completed"
  survivor_done=$(grep -c ' done$' "$work/s2.log")
  [ "$survivor_done" -eq "$complete" ] && ok "the survivor logged $survivor_done transfers done" ||
    fail "the survivor logged $survivor_done transfers done, the clients $complete complete"
  unclean=$(grep '^client .*cut off' "$work/load1.log" | grep -vc 'connection closed')
  [ "$unclean" -eq 0 ] && ok "every cut-off client saw its connection closed" ||
    { fail "$unclean cut-off clients were left waiting:"; grep '^client ' "$work/load1.log" | grep -v 'connection closed' | head; }
  [ "$status" -eq 1 ] || fail "update_server_load exit status $status with clients cut off (expected 1)"
fi
echo "first round took ${took} s"

# --- HAProxy's checks take s1 out; new clients all reach s2
farm_wait_state s1 DOWN && ok "HAProxy marked the killed server DOWN" || fail "s1 not marked DOWN"
status=0
timeout 60 "$bin/update_server_load" --host 127.0.2.1 "$farm_front" file.bin "$work/www/file.bin" 40 \
  >"$work/load2.log" 2>&1 || status=$?
grep -v '^client ' "$work/load2.log"
[ "$status" -eq 0 ] && [ "$(field "$work/load2.log" complete)" = 40 ] &&
  ok "40 clients after the kill all completed" || { fail "after the kill: status $status"; cat "$work/load2.log"; }

if [ "$failures" -gt 0 ]; then
  echo "balance_test: $failures failures; HAProxy's log:"
  cat "$work/haproxy.log"
  exit 1
fi
echo "balance_test: all checks passed"
