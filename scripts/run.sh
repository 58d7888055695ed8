#!/usr/bin/env bash
# The main job: installs what is needed, builds the servers and tools (preset release,
# optimised) and the Windows programs (win32, or win64 where 32-bit code cannot run),
# and runs the updater for real: publishes a demo installation with `publish`, serves
# it with `update-server` on 127.0.0.1:6001, prepares a local installation one version
# behind (with its update.ini and a running target program), and runs update.exe under
# Wine (on your display if there is one, else on a private Xvfb, saving screenshots).
# It answers the question box for you, then shows what changed. Then the game:
# `wheel-server` on 127.0.0.1:18001 and two players, each a Gyrelot.exe window (the
# second in a second Wine prefix, build/<preset>/wineprefix2, made on first use),
# played through ui_driver.exe as a person would: a few spins each (start, stop,
# result). It prints both message panes, the labels and the server's log, saves
# screenshots in build/demo/shots/, and closes both windows. The Windows programs are
# the 32-bit ones that players get (build/win32); only where the kernel cannot run
# 32-bit code are they the 64-bit ones, and it says so. The programs use fixed ports,
# so TCP 6001 and UDP 18001 on 127.0.0.1 must be free; that is checked before anything
# is built. On your own display, the Wine servers of the two prefixes are stopped at
# the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

case "${1:-}" in
  -h|--help)
    sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
    echo "Usage: bash scripts/run.sh"
    exit 0 ;;
esac

# port_free <tcp|udp> <port>: whether 127.0.0.1:<port> can be taken the way the server
# takes it (update-server: TCP with address reuse, so a closing connection of an
# earlier run does not count; wheel-server: UDP without).
port_free() {
  python3 - "$1" "$2" <<'EOF'
import errno, socket, sys
proto, port = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM if proto == "tcp" else socket.SOCK_DGRAM)
try:
    if proto == "tcp":
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    if proto == "tcp":
        s.listen(1)
except OSError as e:
    if e.errno == errno.EADDRINUSE:
        sys.exit(1)
    print(f"cannot try {proto} port {port}: {e}", file=sys.stderr)
    sys.exit(2)
EOF
}

# check_ports: update.exe always connects to 6001 and Gyrelot.exe always sends to
# 18001, so the servers cannot move to other ports; says which one is taken and how to
# find its holder.
check_ports() {
  local busy=0 spec proto port who flags rc
  for spec in "tcp 6001 update-server" "udp 18001 wheel-server"; do
    read -r proto port who <<<"$spec"
    rc=0
    port_free "$proto" "$port" || rc=$?
    if [ "$rc" -gt 1 ]; then
      echo "run.sh: could not check ${proto^^} port $port on 127.0.0.1" >&2
      busy=1
    elif [ "$rc" -eq 1 ]; then
      busy=1
      flags=-ltnp
      [ "$proto" = udp ] && flags=-lunp
      echo "run.sh: ${proto^^} port $port on 127.0.0.1 is taken; $who needs it (the programs use that fixed port)." >&2
      echo "  what holds it: ss $flags 'sport = :$port'   (as root it names the process)" >&2
      if command -v ss >/dev/null 2>&1; then
        ss "$flags" "sport = :$port" 2>/dev/null | sed 's/^/    /' >&2 || true
      fi
    fi
  done
  if [ "$busy" -ne 0 ]; then
    echo "run.sh: stop what holds the port and run again." >&2
    return 1
  fi
}

# build_preset <preset>: configures and builds quietly; a failing build shows its whole
# output (also kept in build/<preset>.run.log).
build_preset() {
  local preset=$1 log="build/$1.run.log"
  echo "=== build $preset"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: the $preset build failed; its whole output is above and in $log" >&2
    exit 1
  fi
  tail -n 1 "$log"
}

bash scripts/install-deps.sh
check_ports || exit 1
# The players' programs are the 32-bit build's, where this machine can run them.
# shellcheck source=scripts/ia32.sh
source scripts/ia32.sh
preset=win32
if ! ia32_runs; then
  preset=win64
  echo "run.sh: NOTE: this kernel does not run 32-bit programs; the demo runs the 64-bit build" >&2
  echo "run.sh: NOTE: instead of the 32-bit one that players get" >&2
elif ! ia32_wine_ready; then
  preset=win64
  echo "run.sh: NOTE: the 32-bit half of Wine is not installed; the demo runs the 64-bit build" >&2
fi
mkdir -p build
for p in release "$preset"; do
  build_preset "$p"
done

demo="$root/build/demo"
case "$demo" in */build/demo) rm -rf "$demo" ;; esac
mkdir -p "$demo/published" "$demo/install" "$demo/shots"
bin="$root/build/$preset/bin"
server_bin="$root/build/release/bin"
echo "=== the Windows programs: $bin ($(file -b "$bin/update.exe" | cut -d, -f1))"

echo "=== publish version 2 of a demo installation"
pub="$demo/published"
mkdir -p "$pub/GameSkin/Wheel/png" "$pub/GameSkin/Wheel/sound" "$pub/资料"
cp "$root/assets/update/image2.bmp" "$pub/GameSkin/Wheel/png/banner.bmp"
head -c 3000 /dev/urandom >"$pub/GameSkin/Wheel/sound/spin.wav"
printf '第二版的说明\r\n' >"$pub/资料/说明.txt"
: >"$pub/empty.dat"
head -c $((48 * 1048576)) /dev/urandom >"$pub/GameSkin/pack.bin"
printf 'version 2 notes\r\n' >"$pub/readme.txt"
"$server_bin/publish" "$pub" --version 2

echo "=== a local installation at version 1"
inst="$demo/install"
cp "$bin/update.exe" "$bin/Durnix.dll" "$inst/"
cp "$bin/target_program.exe" "$inst/Halvo.exe"
printf '[update]\r\nhost=127.0.0.1\r\nExeName=Halvo.exe\r\n' >"$inst/update.ini"
printf '[ver]\r\nlastVer=1\r\n' >"$inst/lastVer.txt"
printf 'version 1 notes\r\n' >"$inst/readme.txt"
mkdir -p "$inst/GameSkin/Wheel/png"
cp "$pub/GameSkin/Wheel/png/banner.bmp" "$inst/GameSkin/Wheel/png/banner.bmp"   # already current
snapshot() { (cd "$inst" && find . -type f ! -name '*.log' -printf '%P\n' | sort | while read -r f; do
  printf '%s  %s\n' "$(md5sum <"$f" | cut -c1-12)" "$f"; done); }
snapshot >"$demo/before.txt"

pids=()
# The Wine prefixes this script has used (build/<preset>/wineprefix and wineprefix2).
prefixes=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -n "${HARNESS_XVFB_PID:-}" ]; then
    # The second prefix's Wine server ends by itself once its programs have; the
    # harness stops the first prefix's with the display.
    [ -n "${prefix2:-}" ] && { WINEPREFIX="$prefix2" timeout 30 wineserver -w 2>/dev/null || true; }
    harness_stop
  else
    # On your own display no harness stops them: the first prefix's Wine server was
    # made persistent, and either would keep programs of an interrupted run on screen.
    local prefix
    for prefix in "${prefixes[@]}"; do
      [ -d "$prefix" ] || continue
      WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
      WINEPREFIX="$prefix" timeout 10 wineserver -w 2>/dev/null || true
    done
  fi
  return 0
}
trap cleanup EXIT
# forget <pid>: a process that has ended and been waited for is not ended again.
forget() {
  local keep=() p
  for p in "${pids[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
  pids=("${keep[@]}")
}

echo "=== update-server on 127.0.0.1:6001"
"$server_bin/update-server" --root "$pub" --listen 127.0.0.1 --port 6001 >"$demo/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q serving "$demo/server.log" 2>/dev/null && break; sleep 0.05; done
if ! grep -q serving "$demo/server.log"; then
  echo "update-server did not start (is port 6001 in use?):" >&2
  cat "$demo/server.log" >&2
  exit 1
fi

# shellcheck source=scripts/harness.sh
source scripts/harness.sh
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "=== using your display $DISPLAY"
  export WINEPREFIX="$root/build/$preset/wineprefix"
  prefixes+=("$WINEPREFIX")
  harness_wine_up "$WINEPREFIX"
else
  harness_start "$demo/harness"
  harness_wine_up "$root/build/$preset/wineprefix"
fi

echo "=== the target program is running"
scripts/wine-run.sh "$inst/Halvo.exe" &
pids+=($!)
sleep 1

echo "=== update.exe"
scripts/wine-run.sh "$inst/update.exe" &
update_pid=$!
# The dialog with its question, then the update under way: it takes well under a
# second here, so the second picture is taken as soon as the answer is given.
scripts/wine-run.sh "$bin/ui_driver.exe" wait --caption 自动升级 --timeout 30000 >/dev/null || true
sleep 0.5
import -window root "$demo/shots/question.png" 2>/dev/null || true
scripts/wine-run.sh "$bin/ui_driver.exe" answer --caption 自动升级 --button yes --timeout 30000 || true
import -window root "$demo/shots/during.png" 2>/dev/null || true
scripts/wine-run.sh "$bin/ui_driver.exe" dump --caption 自动升级 --timeout 5000 >"$demo/dialog.txt" 2>/dev/null || true
wait "$update_pid" || true
sleep 1
import -window root "$demo/shots/after.png" 2>/dev/null || true

echo
echo "=== what changed in $inst"
snapshot >"$demo/after.txt"
diff "$demo/before.txt" "$demo/after.txt" || true
echo "--- recorded version: $(tr -d '\r' <"$inst/lastVer.txt" | tr '\n' ' ')"
echo "--- target program starts:"
sed 's/^/    /' "$inst/Halvo.exe.log" 2>/dev/null || true
echo "--- server log:"
sed 's/^/    /' "$demo/server.log"
echo "--- dialog controls while it ran: $demo/dialog.txt; screenshots: $demo/shots/"

echo
echo "=== wheel-server on 127.0.0.1:18001"
"$server_bin/wheel-server" --listen 127.0.0.1 --port 18001 --db "$demo/wheel.db" >"$demo/wheel-server.log" 2>&1 &
wheel_pid=$!
pids+=("$wheel_pid")
for _ in $(seq 100); do grep -q listening "$demo/wheel-server.log" 2>/dev/null && break; sleep 0.05; done
if ! grep -q listening "$demo/wheel-server.log"; then
  echo "wheel-server did not start (is port 18001 in use?):" >&2
  cat "$demo/wheel-server.log" >&2
  exit 1
fi

# The second player needs a Wine prefix of its own: a game runs once per prefix. Its
# windows go straight onto the display instead of into a virtual desktop of their own,
# which would cover the first prefix's desktop and the first player's window.
prefix1=$WINEPREFIX
prefix2="$root/build/$preset/wineprefix2"
prefixes+=("$prefix2")
if [ ! -f "$prefix2/system.reg" ]; then
  echo "=== a second Wine prefix for the second player, $prefix2 (first use only)"
fi
WINEPREFIX="$prefix2" scripts/wine-run.sh cmd /c exit 0 </dev/null >/dev/null 2>&1
WINEPREFIX="$prefix2" WINEDEBUG=-all wine reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f \
  </dev/null >/dev/null 2>&1 || true
WINEPREFIX="$prefix2" timeout 30 wineserver -w || true

# drive <prefix> <ui_driver command> [options]: works the game window of that prefix.
drive() {
  local prefix=$1 command=$2
  shift 2
  WINEPREFIX="$prefix" scripts/wine-run.sh "$bin/ui_driver.exe" "$command" --caption 幸运大转盘 "$@"
}
# spin <prefix> <player name> <n> [screenshot]: the player's n-th spin: start, stop
# after a while (the screenshot is taken then), and wait for its result line.
spin() {
  local prefix=$1 name=$2 n=$3 shot=${4:-}
  drive "$prefix" click --name ImgStart
  sleep 1.5
  [ -n "$shot" ] && { import -window root "$shot" 2>/dev/null || true; }
  drive "$prefix" click --name ImgStart
  local lines
  for _ in $(seq 100); do
    lines=$(drive "$prefix" text --name ReMsg | grep -o "${name}获得" | wc -l || true)
    if [ "$lines" -ge "$n" ]; then
      echo "    $name: $(drive "$prefix" text --name ReMsg | tr -d '\r' | grep "${name}获得" | tail -n 1 || true)"
      return 0
    fi
    sleep 0.3
  done
  echo "the spin of $name did not end" >&2
  return 1
}
# show <prefix>: the labels and the message pane as the player sees them.
show() {
  echo "    coins $(drive "$1" text --name Lbl_UserMoney), stake $(drive "$1" text --name LblMoney)," \
    "$(drive "$1" text --name L_OnlineCount)"
  drive "$1" text --name ReMsg | tr -d '\r' | sed '/^$/d; s/^/    | /'
}

echo "=== two players: Gyrelot.exe (玩家一), and Gyrelot.exe in the second prefix (玩家二)"
WINEPREFIX="$prefix1" scripts/wine-run.sh "$bin/Gyrelot.exe" "1001|玩家一|2130706433" >"$demo/player1.log" 2>&1 &
player1=$!
pids+=("$player1")
drive "$prefix1" wait-text --name ReMsg --contains 登陆成功 --timeout 60000 >/dev/null
# The server counts a game online, and sends it the others' results, once it has proved
# its address: with its first heartbeat, ten seconds after its login (or its first spin).
proved() {
  for _ in $(seq 200); do grep -q "proved user $1 " "$demo/wheel-server.log" && return 0; sleep 0.1; done
  echo "user $1 did not prove its address within 20 s" >&2
  return 1
}
proved 1001
WINEPREFIX="$prefix2" scripts/wine-run.sh "$bin/Gyrelot.exe" "1002|玩家二|2130706433" >"$demo/player2.log" 2>&1 &
player2=$!
pids+=("$player2")
drive "$prefix2" wait-text --name ReMsg --contains 登陆成功 --timeout 60000 >/dev/null
proved 1002
echo "--- both logged in and proved their addresses (with their first heartbeats)"

echo "=== three spins each, in turn"
for n in 1 2 3; do
  spin "$prefix1" 玩家一 "$n"
  shot=
  [ "$n" = 2 ] && shot="$demo/shots/game-spinning.png"
  spin "$prefix2" 玩家二 "$n" "$shot"
done
sleep 1
import -window root "$demo/shots/game.png" 2>/dev/null || true

echo "--- 玩家一 sees:"
show "$prefix1"
echo "--- 玩家二 sees:"
show "$prefix2"

echo "=== both players leave (退出)"
drive "$prefix1" click --name ImgExit
drive "$prefix2" click --name ImgExit
wait "$player1" || true
wait "$player2" || true
forget "$player1"
forget "$player2"
WINEPREFIX="$prefix2" timeout 30 wineserver -w || true
kill -TERM "$wheel_pid" 2>/dev/null || true
wait "$wheel_pid" 2>/dev/null || true
echo "--- wheel-server log:"
sed 's/^/    /' "$demo/wheel-server.log"
echo "--- screenshots: $demo/shots/"
