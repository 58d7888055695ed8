#!/usr/bin/env bash
# The wheel game with 200 and 1,000 players online: one wheel-server on SQLite (the
# main job's set-up, no balancer), then one and two instances on a private PostgreSQL
# behind nginx (scripts/wheel_farm.sh), and last the cost per result datagram with
# one system call per datagram against batches of 64 (--send-batch 1 and 64).
# Prints spins/s, result datagrams/s and the servers' CPU time per result for each.
#
#   bench/wheel_cluster_bench.sh [build-dir] [seconds] [spinners]
#
# build-dir: build/release unless given (built beforehand with `cmake --preset release
# && cmake --build --preset release`; this script builds nothing); seconds per run (5);
# spinners: players who keep a spin in flight (50; every player online hears each
# spin). WHEEL_SERVER_BEFORE=path adds a run of another wheel-server (an older build,
# without --send-batch) at 1,000 players on SQLite: the cost per result before. The
# batch comparison runs in WHEEL_BENCH_ROUNDS (3) alternating rounds, since one run on
# a shared machine can be 20 % off; WHEEL_BENCH_PART=batch runs only it.
# Figures only: nothing here passes or fails. On a machine with two cores the
# load program, nginx, PostgreSQL and the instances share them: a second instance
# shows what the shared store costs, not what a second machine would add.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case "${1:-}" in -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
build=${1:-$root/build/release}
seconds=${2:-5}
spinners=${3:-50}
server_exe=$build/bin/wheel-server
load_exe=$build/bin/wheel_cluster_load
for exe in "$server_exe" "$load_exe"; do
  [ -x "$exe" ] || { echo "wheel_cluster_bench: $exe is missing; build the release preset first:" \
    "cmake --preset release && cmake --build --preset release" >&2; exit 1; }
done
# shellcheck source=scripts/wheel_farm.sh
source "$root/scripts/wheel_farm.sh"

address=127.0.4.1
# Room for a thousand players from one address, back-to-back spins, coins for all.
common=(--min-start-interval-ms 0 --initial-coins 1000000000 --stats-interval 0
  --logins-per-ip-per-second 100000 --new-players-per-second 100000 --max-sessions-per-ip 100000)
work=$(mktemp -d /tmp/gyrelot-wheel-cluster-bench-XXXXXX)
chmod o+x "$work"  # PostgreSQL runs as its own user below it
sqlite_pid=
cleanup() {
  wfarm_stop 2>/dev/null || true
  if [ -n "$sqlite_pid" ]; then kill "$sqlite_pid" 2>/dev/null || true; wait "$sqlite_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

load() {  # <port> <players> <pids>
  "$load_exe" "$address" "$1" "$2" "$seconds" "$(( spinners < $2 ? spinners : $2 ))" "$3"
}

sqlite_run() {  # <players> <send-batch, or "before" for $WHEEL_SERVER_BEFORE>
  local db="$work/sqlite-$1-$2" port exe=$server_exe batch=(--send-batch "$2")
  [ "$2" = before ] && exe=$WHEEL_SERVER_BEFORE batch=()
  mkdir -p "$db"
  "$exe" --listen "$address" --port 0 --db "$db/wheel.db" "${batch[@]}" "${common[@]}" \
    >"$db/server.log" 2>&1 &
  sqlite_pid=$!
  for _ in $(seq 100); do grep -q listening "$db/server.log" 2>/dev/null && break; sleep 0.05; done
  port=$(sed -n '1s/.*:\([0-9][0-9]*\) (db.*/\1/p' "$db/server.log")
  [ -n "$port" ] || { echo "wheel-server did not start:"; cat "$db/server.log"; exit 1; }
  load "$port" "$1" "$sqlite_pid"
  kill -TERM "$sqlite_pid"
  wait "$sqlite_pid" || true
  sqlite_pid=
}

farm_run() {  # <instances> <players>
  local names=() pids=() i
  wfarm_begin "$work/farm-$1-$2" "$server_exe" "$address"
  wfarm_postgres
  for i in $(seq "$1"); do
    WFARM_SERVER_ARGS="${common[*]}" wfarm_instance "i$i"
    names+=("i$i")
    pids+=("${wfarm_pids[i$i]}")
  done
  wfarm_nginx "${names[@]}"
  load "$wfarm_front" "$2" "$(IFS=,; echo "${pids[*]}")"
  wfarm_stop
}

echo "wheel-server $(basename "$build"), $seconds s per run, $spinners players spinning, $(nproc) cores"
[ "${WHEEL_BENCH_PART:-all}" = batch ] || for players in 200 1000; do
  echo "=== $players players: one wheel-server, SQLite in /tmp ($(df -T /tmp | awk 'NR==2{print $2}')), no balancer"
  sqlite_run "$players" 64
  for instances in 1 2; do
    echo "=== $players players: $instances instance(s) on PostgreSQL behind nginx"
    farm_run "$instances" "$players"
  done
done
batches=(1 64)
[ -n "${WHEEL_SERVER_BEFORE:-}" ] && batches=(before 1 64)
for round in $(seq "${WHEEL_BENCH_ROUNDS:-3}"); do for batch in "${batches[@]}"; do
  if [ "$batch" = before ]; then
    echo "=== round $round: 1000 players, one wheel-server on SQLite: $WHEEL_SERVER_BEFORE"
  else
    echo "=== round $round: 1000 players, one wheel-server on SQLite, --send-batch $batch (datagrams per call)"
  fi
  sqlite_run 1000 "$batch"
done; done
