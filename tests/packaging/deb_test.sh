#!/usr/bin/env bash
# Installs the Debian packages of the servers and the publish tool on this machine
# and checks what they put there: programs, systemd units (verified by
# systemd-analyze), settings as conffiles, documentation, the services' users and
# state folder; starts each server once as its service would (its unit's command
# line, its settings file, its user) on a free loopback port; then removes the
# packages (settings and database stay) and purges them (everything goes).
# Needs root. Whatever happens, the packages are purged again at the end.
#
#   tests/packaging/deb_test.sh [folder of .deb files]   (default build/packages)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
case "${1:-}" in -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
debs=${1:-$root/build/packages}
packages=(gyrelot-update-server gyrelot-wheel-server gyrelot-publish)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

[ "$(id -u)" -eq 0 ] || { echo "deb_test: needs root (it installs packages)"; exit 1; }
files=()
for p in "${packages[@]}"; do
  f=$(ls "$debs/${p}"_*.deb 2>/dev/null | head -1)
  [ -n "$f" ] || { echo "deb_test: no $p package in $debs (make them with scripts/package-deb.sh)"; exit 1; }
  files+=("$f")
  # Someone else's installation is not ours to remove.
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv 'not-installed'; then
    echo "deb_test: $p is installed already (dpkg -l $p); not touching it"; exit 1
  fi
done

# An operator's published folder is not the package's to take away at purge.
srv_before=0
[ -e /srv/gyrelot ] && srv_before=1
users=(gyrelot-update gyrelot-wheel)
for u in "${users[@]}"; do
  if getent passwd "$u" >/dev/null || getent group "$u" >/dev/null; then
    echo "deb_test: user or group $u exists already; not touching it"; exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/gyrelot-debtest-XXXXXX")
pids=()
cleanup() {
  local pid u
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  dpkg --purge "${packages[@]}" >/dev/null 2>&1
  # Even when a package's purge failed to: the machine is left as it was.
  for u in "${users[@]}"; do
    getent passwd "$u" >/dev/null && userdel "$u" 2>/dev/null
    getent group "$u" >/dev/null && groupdel "$u" 2>/dev/null
  done
  case "$work" in */gyrelot-debtest-*) rm -rf "$work" ;; esac
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- what the packages declare
deps_wheel=$(dpkg-deb -f "${files[1]}" Depends)
deps_publish=$(dpkg-deb -f "${files[2]}" Depends)
[[ $deps_wheel == *libsqlite3-0* ]] && ok "wheel-server depends on libsqlite3-0" || fail "wheel-server Depends: $deps_wheel"
[[ $deps_wheel == *libpq5* ]] && ok "wheel-server depends on libpq5" || fail "wheel-server Depends: $deps_wheel"
[[ $deps_publish == *libgcrypt20* ]] && ok "publish depends on libgcrypt20" || fail "publish Depends: $deps_publish"

# --- install
if ! dpkg -i "${files[@]}" >"$work/install.log" 2>&1; then
  cat "$work/install.log"; fail "dpkg -i"; exit 1
fi
ok "installed ${packages[*]}"

units=(/usr/lib/systemd/system/gyrelot-update-server.service /usr/lib/systemd/system/gyrelot-wheel-server.service)
installed=(
  /usr/bin/gyrelot-update-server /usr/bin/gyrelot-wheel-server /usr/bin/gyrelot-wheel-admin /usr/bin/gyrelot-publish
  "${units[@]}"
  /etc/default/gyrelot-update-server /etc/default/gyrelot-wheel-server
  /usr/share/doc/gyrelot-update-server/update-server.help.txt
  /usr/share/doc/gyrelot-update-server/README.Debian
  /usr/share/doc/gyrelot-wheel-server/wheel-server.help.txt
  /usr/share/doc/gyrelot-wheel-server/wheel-admin.help.txt
  /usr/share/doc/gyrelot-wheel-server/README.Debian
  /usr/share/doc/gyrelot-update-server/prometheus/prometheus.yml
  /usr/share/doc/gyrelot-wheel-server/prometheus/gyrelot-alerts.yml
  /usr/share/doc/gyrelot-wheel-server/nginx/gyrelot-wheel.conf
  /usr/share/doc/gyrelot-publish/publish.help.txt
  /usr/share/doc/gyrelot-publish/README.Debian
)
for f in "${installed[@]}"; do [ -s "$f" ] || fail "$f missing or empty"; done
ok "files present"
grep -q -- '--listen ADDR' /usr/share/doc/gyrelot-update-server/update-server.help.txt ||
  fail "update-server.help.txt is not its --help"

for c in gyrelot-update-server gyrelot-wheel-server; do
  dpkg-query -W -f='${Conffiles}\n' "$c" | grep -q "/etc/default/$c " && ok "/etc/default/$c is a conffile" ||
    fail "/etc/default/$c is not a conffile of $c"
done
for u in "${users[@]}"; do
  getent passwd "$u" >/dev/null && ok "user $u" || fail "no user $u"
done
state=$(stat -c '%U:%G %a' /var/lib/gyrelot-wheel 2>/dev/null)
[ "$state" = "gyrelot-wheel:gyrelot-wheel 750" ] && ok "state folder $state" || fail "/var/lib/gyrelot-wheel: '$state'"
[ -d /srv/gyrelot ] && ok "/srv/gyrelot" || fail "no /srv/gyrelot"

# --- units: first prove that the verifier refuses a misspelt option here, then the real ones
sed 's/^ProtectSystem=/ProtectSystm=/' "${units[0]}" >"$work/gyrelot-misspelt.service"
verify() {  # verify <unit>: passes only when systemd-analyze says nothing and exits 0
  local out
  out=$(cd "$work" && SYSTEMD_LOG_COLOR=0 /usr/bin/systemd-analyze verify "$1" 2>&1) && [ -z "$out" ] && return 0
  printf '%s\n' "$out" | sed 's/^/    /'
  return 1
}
if out=$(verify "$work/gyrelot-misspelt.service"); then
  fail "systemd-analyze verify accepts a misspelt option: it checks nothing here"
elif [[ $out != *ProtectSystm* ]]; then
  fail "systemd-analyze verify refuses the misspelt unit for another reason:"; echo "$out"
else
  ok "systemd-analyze verify refuses a misspelt option"
fi
for u in "${units[@]}"; do verify "$u" && ok "verify $(basename "$u")" || fail "verify $u"; done

# --- each program's --help
for p in update-server wheel-server wheel-admin publish; do
  out=$(timeout 10 "/usr/bin/gyrelot-$p" --help 2>&1) && [[ $out == Usage:* ]] &&
    ok "gyrelot-$p --help" || fail "gyrelot-$p --help: $out"
done

# --- each server started as its unit starts it: the unit's ExecStart with the
# settings file's variables, as the unit's user, on a free port instead of the
# fixed one (the last --port wins), stopped by SIGTERM as systemd stops it.
run_as_unit() {  # run_as_unit <unit> <log> <pattern>
  local unit=$1 log=$2 pattern=$3 exec user envfile
  exec=$(sed -n 's/^ExecStart=//p' "$unit")
  user=$(sed -n 's/^User=//p' "$unit")
  envfile=$(sed -n 's/^EnvironmentFile=//p' "$unit")
  # systemd splits $VAR at blanks and keeps ${VAR} whole; so does this, for
  # settings without quotes inside.
  (
    set -a; . "$envfile"; set +a
    eval "set -- $(printf '%s' "$exec" | sed 's/\${\([A-Z_]*\)}/"${\1}"/g')"
    cd /
    exec setpriv --reuid="$user" --regid="$user" --init-groups "$@" --listen 127.0.0.1 --port 0 \
      --metrics-listen 127.0.0.1:0
  ) >"$log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  local i
  for i in $(seq 100); do grep -q "$pattern" "$log" && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if ! grep -q "$pattern" "$log"; then
    fail "$(basename "$unit") did not start as its unit would:"; sed 's/^/    /' "$log"; return
  fi
  # The unit turns the metrics on; as the unit's user, in its settings, they answer.
  local url health
  url=$(grep -o 'http://127.0.0.1:[0-9]*/metrics' "$log" | head -1)
  if [ -z "$url" ]; then
    fail "$(basename "$unit"): its settings do not turn the metrics on"
  else
    health=$(curl -s --max-time 5 "${url%/metrics}/healthz" || true)
    [ "$health" = ok ] && curl -s --max-time 5 "$url" | grep -q '^process_start_time_seconds ' &&
      ok "$(basename "$unit") answers /metrics and /healthz ($health)" ||
      fail "$(basename "$unit") /healthz said '$health'"
  fi
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] && ok "$(basename "$unit") started as $user ($(head -1 "$log")) and stopped on SIGTERM" ||
    { fail "$(basename "$unit") exit status $status"; sed 's/^/    /' "$log"; }
}
run_as_unit "${units[0]}" "$work/update.log" 'serving /srv/gyrelot'
run_as_unit "${units[1]}" "$work/wheel.log" 'wheel.db'
db_owner=$(stat -c %U /var/lib/gyrelot-wheel/wheel.db 2>/dev/null)
[ "$db_owner" = gyrelot-wheel ] && ok "database made by gyrelot-wheel" || fail "wheel.db owner '$db_owner'"
# The operator's tool on the service's database, as root; it must leave nothing the
# service's user could not open.
out=$(/usr/bin/gyrelot-wheel-admin --db /var/lib/gyrelot-wheel/wheel.db audit 2>&1) &&
  [[ $out == *"every balance adds up"* ]] && ok "gyrelot-wheel-admin audit: $out" || fail "gyrelot-wheel-admin audit: $out"
stray=$(find /var/lib/gyrelot-wheel ! -user gyrelot-wheel)
[ -z "$stray" ] && ok "everything in the state folder belongs to gyrelot-wheel" || fail "not gyrelot-wheel's: $stray"
run_as_unit "${units[1]}" "$work/wheel2.log" 'wheel.db'  # and the service starts again after it

# --- remove: programs, units and docs go; settings and the database stay
echo "# changed by the operator" >>/etc/default/gyrelot-wheel-server
dpkg -r "${packages[@]}" >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r"; }
for f in "${installed[@]}"; do
  case "$f" in /etc/*) [ -e "$f" ] || fail "dpkg -r removed the settings $f" ;;
    *) [ -e "$f" ] && fail "dpkg -r left $f" ;; esac
done
[ -e /var/lib/gyrelot-wheel/wheel.db ] && ok "remove keeps settings and database" || fail "dpkg -r removed the database"

# --- purge: nothing is left
purge_failures=$failures
dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
for f in "${installed[@]}" /var/lib/gyrelot-wheel /usr/share/doc/gyrelot-update-server \
  /usr/share/doc/gyrelot-wheel-server /usr/share/doc/gyrelot-publish; do
  [ -e "$f" ] && fail "purge left $f"
done
[ "$srv_before" = 0 ] && [ -e /srv/gyrelot ] && fail "purge left the empty /srv/gyrelot it made"
for u in "${users[@]}"; do
  getent passwd "$u" >/dev/null && fail "purge left user $u"
  getent group "$u" >/dev/null && fail "purge left group $u"
done
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv 'not-installed' && fail "$p still known to dpkg"
done
[ "$failures" -eq "$purge_failures" ] && ok "purge removed everything"

if [ "$failures" -gt 0 ]; then
  echo "deb_test: $failures failures"
  exit 1
fi
echo "deb_test: all checks passed"
