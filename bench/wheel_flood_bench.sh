#!/usr/bin/env bash
# A flood of logins with fresh ids (5,000 a second for 5 s by default, as $2 and $3)
# from 127.0.0.77 against wheel-server on 127.0.0.1, its database on disk, while a
# player on 127.0.0.1 spins every 700 ms. Prints the amplification factor (bytes the
# flooding address got back per byte sent in its name), the player's reply times, the
# player rows the flood left in the database, and the length of the server's log.
# Takes the programs from the build folder in $1 (build/release by default; made with
# `cmake --preset release && cmake --build --preset release`); WHEEL_SERVER=path runs
# another wheel-server (an older one, to compare).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case "${1:-}" in -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
build=${1:-$root/build/release}
rate=${2:-5000}
seconds=${3:-5}
[ -d "$build" ] || { echo "wheel_flood_bench: no build folder $build; build the release preset first:" \
  "cmake --preset release && cmake --build --preset release" >&2; exit 1; }
build=$(cd "$build" && pwd)
server_exe=${WHEEL_SERVER:-$build/bin/wheel-server}
flood_exe=$build/bin/wheel_flood
for exe in "$server_exe" "$flood_exe"; do
  [ -x "$exe" ] || { echo "wheel_flood_bench: $exe is missing; build the release preset first" >&2; exit 1; }
done

work=$(mktemp -d "$build/gyrelot-wheel-flood-XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  case "$work" in */gyrelot-wheel-flood-*) rm -rf "$work" ;; esac
}
trap cleanup EXIT

echo "=== $server_exe, database $work/wheel.db; $rate logins a second for $seconds s"
"$server_exe" --port 0 --db "$work/wheel.db" --stats-interval 0 >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.log" 2>/dev/null && break; sleep 0.05; done
port=$(sed -n '1s/.*:\([0-9][0-9]*\) (db.*/\1/p' "$work/server.log")
[ -n "$port" ] || { echo "wheel-server did not start:"; cat "$work/server.log"; exit 1; }
"$flood_exe" "$port" "$rate" "$seconds"
echo "  server peak memory (VmHWM): $(awk '/VmHWM/{print $2, $3}' /proc/$server_pid/status)"
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=
rows=$(/usr/bin/python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM players").fetchone()[0])' "$work/wheel.db")
echo "  player rows in the database: $rows (the player's own: 1 once it has spun)"
echo "  server log: $(wc -l <"$work/server.log") lines, $(wc -c <"$work/server.log") bytes"
grep ' counters: ' "$work/server.log" | tail -1 | sed 's/^[^ ]* counters: /  counters: /'
