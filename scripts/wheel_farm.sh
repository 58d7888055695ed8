#!/usr/bin/env bash
# A wheel farm on one machine: a private PostgreSQL, wheel-server instances sharing
# it, and nginx in front of them over UDP. nginx runs the shipped stream block
# (packaging/nginx/gyrelot-wheel.conf) with this farm's listen address and instances
# put in, so what is tried here is what operators install. Everything listens on a
# loopback address of the caller's choosing (127.0.3.1, say, away from the tests on
# 127.0.0.1) on free ports; nothing of the system's nginx or PostgreSQL is touched.
#
# As a command, for trying it:
#   scripts/wheel_farm.sh up [--work DIR] [--server PATH] [--address ADDR]
#                            [--instances N] [--front-port PORT] [--follow]
#   starts it all, prints where everything is (also in DIR/farm.env) and stops it all
#   on Ctrl-C or SIGTERM; --follow then prints the instances' logs as they grow, each
#   line after its instance's name ("wheel1| ...").
#
# Sourced, for benches and tests (wfarm_stop ends exactly what the farm started):
#   wfarm_begin <work-dir> <wheel-server> <address>
#   wfarm_postgres                 a private PostgreSQL; its URL in wfarm_db
#   wfarm_instance <name>          a wheel-server with --proxy-protocol on a free port,
#                                  or on its earlier port when it ran before (nginx
#                                  names the port); the port in wfarm_port[<name>]
#   wfarm_nginx <name>...          nginx in front of those instances; its port in
#                                  wfarm_front, its master in wfarm_nginx_pid
#   wfarm_kill <name> [signal]     signals one instance (TERM unless told) and reaps it;
#                                  STOP leaves it hung (nginx does not notice), CONT
#                                  wakes it
#   wfarm_reload [<name>...]       reloads nginx (in front of those instances when
#                                  given) and waits until its new workers took over
#   wfarm_stop                     ends nginx, the instances, then PostgreSQL
#
# Settings from the environment: WFARM_PROXY_TIMEOUT (nginx's proxy_timeout, e.g. 5s;
# the shipped 30s unless set), WFARM_NGINX_WORKERS (2), WFARM_NGINX_CONNECTIONS (8192
# per worker; a client session takes two), WFARM_SERVER_ARGS (more wheel-server
# options), WFARM_NGINX_CONF (the stream block), WFARM_PG_BIN (PostgreSQL's programs).
#
# As root, PostgreSQL runs as the postgres user (it refuses root): the work folder's
# parents must let others pass (/tmp does; a folder made by mktemp -d does not until
# chmod o+x).

wfarm_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
declare -A wfarm_port=() wfarm_pids=()
wfarm_all_pids=()
wfarm_members=()
wfarm_dir=
wfarm_exe=
wfarm_addr=
wfarm_db=
wfarm_front=
wfarm_nginx_pid=
wfarm_pg_pid=

wfarm_begin() {
  wfarm_dir=$1
  wfarm_exe=$2
  wfarm_addr=$3
  mkdir -p "$wfarm_dir" || return 1
}

wfarm_fail() {
  echo "wheel_farm: $*" >&2
  return 1
}

# shellcheck source=scripts/wait_line.sh
source "$wfarm_here/wait_line.sh"

# wfarm_wait_line <file> <pid> <pattern>: waits (up to 15 s) for a line of a program's
# output; fails when the program ended first.
wfarm_wait_line() {
  wait_line wheel_farm 15 "$@"
}

# A free port on the farm's address (taken by the caller right after; another program
# could take it in between, so the callers try a few).
wfarm_free_port() {
  /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM if sys.argv[2] == "udp" else socket.SOCK_STREAM)
s.bind((sys.argv[1], 0))
print(s.getsockname()[1])' "$wfarm_addr" "$1"
}

wfarm_pg_bin() {
  if [ -n "${WFARM_PG_BIN:-}" ]; then
    echo "$WFARM_PG_BIN"
  else
    # The newest installed major version.
    local dirs=(/usr/lib/postgresql/*/bin)
    [ -d "${dirs[0]}" ] && printf '%s\n' "${dirs[@]}" | sort -V | tail -n 1
  fi
}

# Becomes a PostgreSQL program, as the postgres user when we are root, in the folder
# given. It replaces the shell it runs in: call it in ( ) or with &, and $! is then the
# program itself, which wfarm_stop can signal.
wfarm_pg_exec() {
  local dir=$1
  shift
  cd "$dir" || exit 1
  if [ "$(id -u)" -eq 0 ]; then
    exec setpriv --reuid=postgres --regid=postgres --init-groups -- "$@"
  fi
  exec "$@"
}

wfarm_postgres() {
  local bin pg="$wfarm_dir/pg" port attempt pid _
  bin=$(wfarm_pg_bin)
  [ -x "$bin/initdb" ] || wfarm_fail "no PostgreSQL found (set WFARM_PG_BIN)" || return 1
  mkdir -p "$pg/sock" || return 1
  if [ "$(id -u)" -eq 0 ]; then
    chown -R postgres: "$pg"
    (wfarm_pg_exec / test -w "$pg") ||
      wfarm_fail "the postgres user cannot reach $pg (let others pass the folders above it: chmod o+x)" || return 1
  fi
  if [ ! -e "$pg/data/PG_VERSION" ]; then
    # trust: only this machine's loopback address and the farm's own socket folder.
    (wfarm_pg_exec "$pg" "$bin/initdb" -D "$pg/data" -U wheel -A trust -E UTF8 --no-locale) \
      >"$pg/initdb.log" 2>&1 || { cat "$pg/initdb.log" >&2; wfarm_fail "initdb failed"; return 1; }
    # initdb trusts 127.0.0.1 only; the farm's address may be another.
    # shellcheck disable=SC2016 # expanded by that sh
    (wfarm_pg_exec "$pg" sh -c 'echo "host all all $1/32 trust" >>"$2"' sh "$wfarm_addr" "$pg/data/pg_hba.conf") ||
      return 1
  fi
  for attempt in 1 2 3; do
    [ "$attempt" -gt 1 ] && echo "wheel_farm: PostgreSQL's port was taken; again" >&2
    port=$(wfarm_free_port tcp)
    wfarm_pg_exec "$pg" "$bin/postgres" -D "$pg/data" -c listen_addresses="$wfarm_addr" -c port="$port" \
      -c unix_socket_directories="$pg/sock" >"$wfarm_dir/postgres.log" 2>&1 &
    pid=$!
    for _ in $(seq 300); do
      "$bin/pg_isready" -q -h "$wfarm_addr" -p "$port" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null && "$bin/pg_isready" -q -h "$wfarm_addr" -p "$port"; then
      wfarm_pg_pid=$pid
      wfarm_all_pids+=("$pid")
      "$bin/psql" -q -h "$wfarm_addr" -p "$port" -U wheel -d postgres -c 'CREATE DATABASE wheel' >/dev/null 2>&1 ||
        "$bin/psql" -q -h "$wfarm_addr" -p "$port" -U wheel -d wheel -c 'SELECT 1' >/dev/null ||
        wfarm_fail "cannot make the database wheel" || return 1
      wfarm_db="postgresql://wheel@$wfarm_addr:$port/wheel"
      return 0
    fi
    kill "$pid" 2>/dev/null
    { wait "$pid"; } 2>/dev/null
    grep -q "could not bind" "$wfarm_dir/postgres.log" || break
  done
  cat "$wfarm_dir/postgres.log" >&2
  wfarm_fail "PostgreSQL did not start"
}

wfarm_instance() {
  local name=$1 port=${wfarm_port[$1]:-0} log="$wfarm_dir/$1.log" pid
  [ -n "$wfarm_db" ] || wfarm_fail "start PostgreSQL first (wfarm_postgres)" || return 1
  # A restart keeps the previous run's output beside the new one.
  [ -e "$log" ] && mv -f "$log" "$log.prev"
  # shellcheck disable=SC2086 # WFARM_SERVER_ARGS is a list of options
  "$wfarm_exe" --listen "$wfarm_addr" --port "$port" --db "$wfarm_db" --instance "$name" --proxy-protocol \
    ${WFARM_SERVER_ARGS:-} >"$log" 2>&1 &
  pid=$!
  wfarm_pids[$name]=$pid
  wfarm_all_pids+=("$pid")
  wfarm_wait_line "$log" "$pid" "^wheel-server: listening on " || return 1
  wfarm_port[$name]=$(sed -n '1s/^wheel-server: listening on .*:\([0-9]*\) (db .*/\1/p' "$log")
  [ -n "${wfarm_port[$name]}" ] || wfarm_fail "no port in $name's first line: $(head -n 1 "$log")"
}

wfarm_kill() {
  local pid=${wfarm_pids[$1]:-} sig=${2:-TERM}
  [ -n "$pid" ] || wfarm_fail "no instance $1" || return 1
  kill -"$sig" "$pid" || return 1
  case ${sig#SIG} in
    STOP | TSTP | CONT | 19 | 20 | 18) return 0 ;;  # still running: nothing to reap
  esac
  # Reaped here, quietly: the shell would otherwise report the signal later.
  { wait "$pid"; } 2>/dev/null
  return 0
}

# The nginx configuration: the shipped stream block with the listen address and the
# instances replaced (the same rewriting as tests/wheel_server/private_nginx.h).
wfarm_nginx_conf() {
  local front=$1 conf=${WFARM_NGINX_CONF:-$wfarm_here/../packaging/nginx/gyrelot-wheel.conf}
  local dir="$wfarm_dir/nginx" line name listens=0 servers=0 timeouts=0
  local re_listen='^([[:space:]]*listen[[:space:]]+)([^[:space:];]+)(.*)$'
  local re_server='^([[:space:]]*server[[:space:]]+)([^[:space:]{;]+)([^;]*;.*)$'
  local re_timeout='^([[:space:]]*proxy_timeout[[:space:]]+)([^;]+)(;.*)$'
  [ -r "$conf" ] || wfarm_fail "cannot read $conf" || return 1
  {
    echo "# Written by wheel_farm.sh from $conf"
    echo "load_module ${WFARM_NGINX_MODULE:-/usr/lib/nginx/modules/ngx_stream_module.so};"
    echo "worker_processes ${WFARM_NGINX_WORKERS:-2};"
    echo "daemon off;"
    echo "pid $dir/nginx.pid;"
    echo "error_log $dir/error.log info;"
    echo "events { worker_connections ${WFARM_NGINX_CONNECTIONS:-8192}; }"
    while IFS= read -r line || [ -n "$line" ]; do
      if [[ $line =~ $re_listen ]]; then
        listens=$((listens + 1))
        printf '%s%s:%s%s\n' "${BASH_REMATCH[1]}" "$wfarm_addr" "$front" "${BASH_REMATCH[3]}"
      elif [[ $line =~ $re_server ]]; then
        # The first server line stands for all instances; the others go.
        if [ "$servers" -eq 0 ]; then
          for name in "${wfarm_members[@]}"; do
            printf '%s%s:%s%s\n' "${BASH_REMATCH[1]}" "$wfarm_addr" "${wfarm_port[$name]}" "${BASH_REMATCH[3]}"
          done
        fi
        servers=$((servers + 1))
      elif [ -n "${WFARM_PROXY_TIMEOUT:-}" ] && [[ $line =~ $re_timeout ]]; then
        timeouts=$((timeouts + 1))
        printf '%s%s%s\n' "${BASH_REMATCH[1]}" "$WFARM_PROXY_TIMEOUT" "${BASH_REMATCH[3]}"
      else
        printf '%s\n' "$line"
      fi
    done <"$conf"
  } >"$dir/nginx.conf.new"
  if [ "$listens" -ne 1 ] || [ "$servers" -eq 0 ] || { [ -n "${WFARM_PROXY_TIMEOUT:-}" ] && [ "$timeouts" -ne 1 ]; }; then
    wfarm_fail "$conf: expected one listen line, server lines and one proxy_timeout; found $listens, $servers, $timeouts"
    return 1
  fi
  mv -f "$dir/nginx.conf.new" "$dir/nginx.conf"
}

# nginx's live children: its workers (old ones still shutting down among them).
wfarm_nginx_workers() {
  ps -o pid=,stat= --ppid "$wfarm_nginx_pid" 2>/dev/null | awk '$2 !~ /^Z/ { print $1 }'
}

wfarm_nginx() {
  local dir="$wfarm_dir/nginx" attempt front pid _ name
  local workers=${WFARM_NGINX_WORKERS:-2}
  [ $# -gt 0 ] || wfarm_fail "wfarm_nginx: name the instances" || return 1
  for name in "$@"; do
    [ -n "${wfarm_port[$name]:-}" ] || wfarm_fail "no instance $name" || return 1
  done
  wfarm_members=("$@")
  mkdir -p "$dir" || return 1
  for attempt in 1 2 3; do
    [ "$attempt" -gt 1 ] && echo "wheel_farm: nginx's port was taken; again" >&2
    front=${WFARM_FRONT_PORT:-$(wfarm_free_port udp)}
    wfarm_nginx_conf "$front" || return 1
    /usr/sbin/nginx -p "$dir/" -c "$dir/nginx.conf" >"$dir/nginx.out" 2>&1 &
    pid=$!
    wfarm_nginx_pid=$pid
    # With reuseport the master binds every worker's socket before it starts them.
    for _ in $(seq 300); do
      [ "$(wfarm_nginx_workers | wc -l)" -ge "$workers" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null && [ "$(wfarm_nginx_workers | wc -l)" -ge "$workers" ]; then
      wfarm_all_pids+=("$pid")
      wfarm_front=$front
      return 0
    fi
    kill "$pid" 2>/dev/null
    { wait "$pid"; } 2>/dev/null
    wfarm_nginx_pid=
    if [ -n "${WFARM_FRONT_PORT:-}" ] || ! grep -q "Address already in use" "$dir/nginx.out"; then
      break
    fi
  done
  cat "$dir/nginx.out" "$dir/error.log" >&2 2>/dev/null
  wfarm_fail "nginx did not start"
}

# Reload: every client gets a new nginx port on its next datagram. Done when the new
# workers run and every old one has ended or logged "gracefully shutting down" (just
# before it closes its sockets); old workers with sessions linger up to proxy_timeout.
wfarm_reload() {
  local dir="$wfarm_dir/nginx" old size new p _ done_old
  local workers=${WFARM_NGINX_WORKERS:-2}
  [ -n "$wfarm_nginx_pid" ] || wfarm_fail "nginx is not running" || return 1
  if [ $# -gt 0 ]; then
    wfarm_members=("$@")
  fi
  wfarm_nginx_conf "$wfarm_front" || return 1
  old=$(wfarm_nginx_workers)
  size=$(stat -c %s "$dir/error.log" 2>/dev/null || echo 0)
  kill -HUP "$wfarm_nginx_pid" || return 1
  for _ in $(seq 200); do
    if tail -c +$((size + 1)) "$dir/error.log" | grep -q '\[emerg\]'; then
      tail -c +$((size + 1)) "$dir/error.log" >&2
      wfarm_fail "nginx refused the configuration (it runs on with the old one)"
      return 1
    fi
    new=0
    for p in $(wfarm_nginx_workers); do
      grep -qx "$p" <<<"$old" || new=$((new + 1))
    done
    done_old=1
    for p in $old; do
      if kill -0 "$p" 2>/dev/null && ! tail -c +$((size + 1)) "$dir/error.log" | grep -q "$p#$p: gracefully shutting down"; then
        done_old=0
      fi
    done
    if [ "$new" -ge "$workers" ] && [ "$done_old" -eq 1 ]; then
      sleep 0.05
      return 0
    fi
    sleep 0.05
  done
  wfarm_fail "the reload did not finish in 10 s"
}

# Whether a process the farm started still runs as this shell's child: a pid reaped
# earlier may belong to another program by now, and is left alone.
wfarm_ours() {
  local ppid stat
  read -r ppid stat < <(ps -o ppid=,stat= -p "$1" 2>/dev/null) || return 1
  [ "$ppid" = "$BASHPID" ] && [[ $stat != Z* ]]
}

# Ends one process the farm started: its signal, then SIGKILL after 10 s; reaps it.
wfarm_end() {
  local pid=$1 sig=$2 _
  if wfarm_ours "$pid"; then
    kill -"$sig" "$pid" 2>/dev/null
    kill -CONT "$pid" 2>/dev/null  # a hung (stopped) instance must run to end
    for _ in $(seq 200); do
      wfarm_ours "$pid" || break
      sleep 0.05
    done
    wfarm_ours "$pid" && kill -KILL "$pid" 2>/dev/null
  fi
  { wait "$pid"; } 2>/dev/null
  return 0
}

wfarm_stop() {
  local pid
  # nginx first (fast shutdown: SIGQUIT would wait up to proxy_timeout for its UDP
  # sessions), then the instances, then the database they write to (fast shutdown:
  # no one is left to wait for).
  [ -n "$wfarm_nginx_pid" ] && wfarm_end "$wfarm_nginx_pid" TERM
  for pid in "${wfarm_all_pids[@]}"; do
    [ "$pid" = "$wfarm_pg_pid" ] || wfarm_end "$pid" TERM
  done
  [ -n "$wfarm_pg_pid" ] && wfarm_end "$wfarm_pg_pid" INT
  wfarm_all_pids=()
  wfarm_nginx_pid=
  wfarm_pg_pid=
  return 0
}

wfarm_usage() {
  cat <<'USAGE'
Usage: scripts/wheel_farm.sh up [options]
       source scripts/wheel_farm.sh   (functions wfarm_*; see the comment at its top)

Starts a private PostgreSQL, wheel-server instances sharing it (--proxy-protocol) and
nginx in front of them over UDP with the shipped configuration, prints where each is,
and stops them all on Ctrl-C or SIGTERM.

Options:
  --work DIR        the farm's folder (default: a new one under /tmp)
  --server PATH     wheel-server (default: build/native/bin/wheel-server)
  --address ADDR    loopback address for everything (default 127.0.3.1)
  --instances N     how many instances (default 2)
  --front-port P    nginx's UDP port (default: a free one)
  --follow          print the instances' logs as they grow, each line after its
                    instance's name ("wheel1| login user ...")
  --help            this text

Environment: WFARM_PROXY_TIMEOUT, WFARM_NGINX_WORKERS, WFARM_NGINX_CONNECTIONS,
WFARM_SERVER_ARGS, WFARM_NGINX_CONF, WFARM_PG_BIN (see the script's top).
USAGE
}

# Ends the log followers of `up --follow`, once what the instances wrote last is shown.
wfarm_unfollow() {
  local p
  [ ${#followers[@]} -gt 0 ] || return 0
  sleep 0.3
  for p in "${followers[@]}"; do
    pkill -P "$p" 2>/dev/null
    kill "$p" 2>/dev/null
  done
  followers=()
}

wfarm_main() {
  local work='' server="$wfarm_here/../build/native/bin/wheel-server" address=127.0.3.1 count=2 i names=()
  local follow=0 followers=()
  case ${1:-} in
    up) shift ;;
    -h | --help) wfarm_usage; return 0 ;;
    *) wfarm_usage >&2; return 2 ;;
  esac
  while [ $# -gt 0 ]; do
    case $1 in
      --work) work=$2; shift 2 ;;
      --server) server=$2; shift 2 ;;
      --address) address=$2; shift 2 ;;
      --instances) count=$2; shift 2 ;;
      --front-port) export WFARM_FRONT_PORT=$2; shift 2 ;;
      --follow) follow=1; shift ;;
      -h | --help) wfarm_usage; return 0 ;;
      *) echo "wheel_farm: unknown option $1" >&2; wfarm_usage >&2; return 2 ;;
    esac
  done
  [[ $count =~ ^[1-9][0-9]*$ ]] || wfarm_fail "--instances wants a number of at least 1" || return 2
  [ -x "$server" ] || wfarm_fail "no wheel-server at $server (--server)" || return 2
  if [ -z "$work" ]; then
    work=$(mktemp -d /tmp/wheel-farm.XXXXXX) || return 1
    chmod 755 "$work"  # the postgres user must pass it
  fi
  # The followers go last: the instances' last lines (their counters) are shown too.
  trap 'wfarm_stop; wfarm_unfollow; trap - EXIT; exit 0' INT TERM
  trap 'wfarm_stop; wfarm_unfollow' EXIT
  wfarm_begin "$work" "$server" "$address" || return 1
  wfarm_postgres || return 1
  for i in $(seq "$count"); do
    names+=("wheel$i")
    wfarm_instance "wheel$i" || return 1
  done
  wfarm_nginx "${names[@]}" || return 1
  {
    echo "WFARM_DIR=$wfarm_dir"
    echo "WFARM_DB=$wfarm_db"
    echo "WFARM_FRONT=$wfarm_addr:$wfarm_front"
    echo "WFARM_NGINX_PID=$wfarm_nginx_pid"
    echo "WFARM_PG_PID=$wfarm_pg_pid"
    for i in "${names[@]}"; do
      echo "WFARM_INSTANCE_${i}=$wfarm_addr:${wfarm_port[$i]} pid ${wfarm_pids[$i]}"
    done
  } >"$wfarm_dir/farm.env"
  echo "wheel_farm: players send to $wfarm_addr:$wfarm_front (UDP)"
  echo "wheel_farm: PostgreSQL $wfarm_db (pid $wfarm_pg_pid)"
  for i in "${names[@]}"; do
    echo "wheel_farm: $i on $wfarm_addr:${wfarm_port[$i]} (pid ${wfarm_pids[$i]}, log $wfarm_dir/$i.log)"
  done
  echo "wheel_farm: nginx pid $wfarm_nginx_pid (kill -HUP reloads; log $wfarm_dir/nginx/error.log)"
  echo "wheel_farm: the same in $wfarm_dir/farm.env; Ctrl-C stops everything"
  if [ "$follow" -eq 1 ]; then
    for i in "${names[@]}"; do
      (tail -n +1 -F "$wfarm_dir/$i.log" 2>/dev/null | sed -u "s/^/$i| /") &
      followers+=("$!")
    done
  fi
  while kill -0 "$wfarm_nginx_pid" 2>/dev/null && kill -0 "$wfarm_pg_pid" 2>/dev/null; do
    sleep 1
  done
  wfarm_fail "nginx or PostgreSQL ended by itself; stopping the rest"
  return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  wfarm_main "$@"
  exit $?
fi
