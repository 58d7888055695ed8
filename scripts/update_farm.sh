# Several update-servers side by side with HAProxy (TCP mode) in front, for
# tests/update_server/balance_test.sh and bench/update_server_balance.sh; source it.
# Everything listens on a loopback address of the caller's choosing (127.0.2.1,
# say, so as not to meet the tests and programs that use 127.0.0.1) on free ports.
# farm_stop ends exactly the processes it started.
#
#   farm_begin <work-dir> <update-server> <address>
#   farm_server <name> <root>       an update-server; its port in farm_port[<name>]
#   farm_haproxy <name>...          HAProxy in front of those servers; its port in farm_front
#   farm_state <name>               the server's state as HAProxy's health checks see it (UP, DOWN, ...)
#   farm_wait_state <name> <state>  waits (up to 15 s) for it
#   farm_kill <name> <signal>       stops one server (and reaps it)
#   farm_stop

declare -A farm_port=() farm_pids=()
farm_all_pids=()
farm_dir=
farm_exe=
farm_addr=

farm_begin() {
  farm_dir=$1
  farm_exe=$2
  farm_addr=$3
  mkdir -p "$farm_dir"
}

# shellcheck source=scripts/wait_line.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait_line.sh"

# farm_wait_line <file> <pid> <pattern>: waits (up to 15 s) for a line on a program's
# output; fails when the program ended first.
farm_wait_line() {
  wait_line update_farm 15 "$@"
}

farm_server() {
  local name=$1 root=$2 log="$farm_dir/$1.log"
  # Behind the balancer every connection comes from its address: no cap per address.
  "$farm_exe" --root "$root" --listen "$farm_addr" --port 0 --max-connections-per-ip 0 >"$log" 2>&1 &
  local pid=$!
  farm_pids[$name]=$pid
  farm_all_pids+=("$pid")
  farm_wait_line "$log" "$pid" serving || return 1
  farm_port[$name]=$(sed -n '1s/.*:\([0-9]*\)$/\1/p' "$log")
}

farm_kill() {
  local pid=${farm_pids[$1]}
  kill -"$2" "$pid"
  # Reaped here, quietly: the shell would otherwise report the signal later.
  { wait "$pid"; } 2>/dev/null
}

# A free TCP port on the farm's address (taken by the caller right after; another
# program could take it in between, so farm_haproxy tries a few).
farm_free_port() {
  /usr/bin/python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$farm_addr"
}

# The sample configuration of the README, with short check intervals: a stopped
# server is out after two failed checks (under a second), and a connection that
# finds its server gone is tried again on another (redispatch).
farm_haproxy() {
  local try port name pid
  for try in 1 2 3; do
    port=$(farm_free_port)
    {
      cat <<CONF
global
  maxconn 4096
  stats socket $farm_dir/haproxy.sock mode 600 level admin
defaults
  mode tcp
  timeout connect 2s
  timeout client 60s
  timeout server 60s
  retries 3
  option redispatch
frontend updates
  bind $farm_addr:$port
  default_backend update_servers
backend update_servers
  balance roundrobin
CONF
      for name in "$@"; do
        echo "  server $name $farm_addr:${farm_port[$name]} check inter 300ms fall 2 rise 2"
      done
    } >"$farm_dir/haproxy.cfg"
    /usr/sbin/haproxy -db -f "$farm_dir/haproxy.cfg" >"$farm_dir/haproxy.log" 2>&1 &
    pid=$!
    local _
    for _ in $(seq 200); do
      [ -S "$farm_dir/haproxy.sock" ] && /usr/bin/python3 - "$farm_addr" "$port" <<'PY' && break
import socket, sys
s = socket.socket()
s.settimeout(1)
s.connect((sys.argv[1], int(sys.argv[2])))
PY
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
      farm_all_pids+=("$pid")
      farm_front=$port
      return 0
    fi
    wait "$pid" 2>/dev/null
    rm -f "$farm_dir/haproxy.sock"
  done
  echo "update_farm: haproxy did not start:" >&2
  cat "$farm_dir/haproxy.log" >&2
  return 1
}

# The status column of HAProxy's statistics for one server of the backend.
farm_state() {
  /usr/bin/python3 - "$farm_dir/haproxy.sock" "$1" <<'PY'
import csv, socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect(sys.argv[1])
s.sendall(b"show stat\n")
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
rows = csv.reader(data.decode().lstrip("# ").splitlines())
header = next(rows)
for row in rows:
    if len(row) == len(header):
        r = dict(zip(header, row))
        if r["pxname"] == "update_servers" and r["svname"] == sys.argv[2]:
            print(r["status"].split()[0])
PY
}

farm_wait_state() {
  local _ state
  for _ in $(seq 150); do
    state=$(farm_state "$1")
    [ "$state" = "$2" ] && return 0
    sleep 0.1
  done
  echo "update_farm: $1 is $state, not $2, after 15 s" >&2
  return 1
}

farm_stop() {
  local pid
  for pid in "${farm_all_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  farm_all_pids=()
}
