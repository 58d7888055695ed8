#!/usr/bin/env bash
# Measures one download of a 64 MiB file on loopback (size in MiB as $1), the same
# file from the same update-server, in one run, best of 5 each (downloads as $2):
#   ours     our client and Durnix.dll under Wine (download_probe.exe)
#   native   native_fetch: a Linux client of the same protocol, asking the same way
#            (ten block requests, then one per block); the protocol's pace here
#   minimal  win_fetch.exe: the same client with WinSock alone under Wine; the
#            ceiling Wine sets
#   curl     curl fetching the file over HTTP from nginx
# Prints MB/s for each and the ratios ours/native, ours/minimal and ours/curl, of the
# bests and of the medians (one download of the Wine clients can be half as fast as
# the next on a shared virtual machine, so a ratio of bests can be luck). Files
# written are compared with cmp; the clients that write none report a byte count and
# a CRC-32, compared with the file's.
# Needs the release build (GYRELOT_SERVER_BIN, default build/release/bin, with
# update-server and native_fetch) and the win64 build; installs nginx and curl if
# they are missing (root).
set -euo pipefail
[ -n "${BENCH_DEBUG:-}" ] && set -x
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
mib=${1:-64}
runs=${2:-5}
case "$mib" in
  -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
case "$mib$runs" in
  *[!0-9]*|'') echo "usage: download_bench.sh [MiB] [downloads]" >&2; exit 2 ;;
esac
[ "$runs" -ge 1 ] || { echo "download_bench: at least one download each" >&2; exit 2; }
bench_name=download_bench
source bench/transfer_lib.sh
bench_need_linux update-server native_fetch
bench_need_win download_probe.exe win_fetch.exe Durnix.dll
bench_need_nginx_curl

bench_begin
work=$bench_work
bench_served_file "$mib"

bench_update_server "$work/server.log" --root "$work/www" --port 0
port=$bench_port
bench_nginx "$work/www" "$work/nginx"
nport=$bench_port

# Checks the "ok <bytes> <ms> <crc32>" lines of a client that writes no file.
check_counted() {
  local who=$1 out=$2
  if [ "$(grep -c '^ok ' "$out")" != "$runs" ] ||
    awk -v b="$bytes" -v c="$crc" '$1=="ok" && ($2!=b || $4!=c){bad=1} END{exit !bad}' "$out"; then
    echo "$who did not fetch the same bytes (want $bytes bytes, CRC-32 $crc):" >&2
    cat "$out" >&2
    exit 1
  fi
}

# curl
best_curl=""
for _ in $(seq 1 "$runs"); do
  t=$(curl -sf -o "$work/local/curl.bin" -w '%{time_total}' "http://127.0.0.1:$nport/big.bin")
  cmp -s "$work/local/curl.bin" "$work/www/big.bin" || { echo "curl fetched different bytes" >&2; exit 1; }
  if [ -z "$best_curl" ] || awk "BEGIN{exit !($t < $best_curl)}"; then best_curl=$t; fi
done
rm -f "$work/local/curl.bin"

# native: the downloads over one connection
"$SERVER_BIN/native_fetch" --repeat "$runs" 127.0.0.1 "$port" big.bin >"$work/native.out" || {
  cat "$work/native.out" >&2; exit 1; }
check_counted native_fetch "$work/native.out"

bench_wine_up
# minimal Windows client under Wine: the downloads over one connection
scripts/wine-run.sh build/win64/bin/win_fetch.exe --repeat "$runs" 127.0.0.1 "$port" big.bin </dev/null |
  tr -d '\r' >"$work/minimal.out" || { cat "$work/minimal.out" >&2; exit 1; }
check_counted win_fetch.exe "$work/minimal.out"

# our client under Wine: the downloads in one probe run (one connection), each into
# its own file and compared with the served one
args=()
for i in $(seq 1 "$runs"); do args+=(big.bin "$(bench_winpath "$work/local/ours$i.bin")"); done
scripts/wine-run.sh build/win64/bin/download_probe.exe 127.0.0.1 "$port" "${args[@]}" </dev/null |
  tr -d '\r' >"$work/ours.out" || { cat "$work/ours.out" >&2; exit 1; }
for i in $(seq 1 "$runs"); do
  cmp -s "$work/local/ours$i.bin" "$work/www/big.bin" || { echo "our client fetched different bytes" >&2; exit 1; }
done

each() { awk '$1=="ok"{printf " %s", $3}' "$1"; }
echo "each download (ms): ours$(each "$work/ours.out"); native$(each "$work/native.out");" \
  "minimal$(each "$work/minimal.out")"
awk -v b="$bytes" -v s="$SERVER_BIN/update-server" -v c="$best_curl" -v o="$(bench_best_ms "$work/ours.out")" \
  -v n="$(bench_best_ms "$work/native.out")" -v m="$(bench_best_ms "$work/minimal.out")" -v r="$runs" \
  -v mo="$(bench_median_ms "$work/ours.out")" -v mn="$(bench_median_ms "$work/native.out")" \
  -v mm="$(bench_median_ms "$work/minimal.out")" 'BEGIN{
  ours = b / (o / 1000) / 1e6; native = b / (n / 1000) / 1e6; minimal = b / (m / 1000) / 1e6
  curl = b / c / 1e6
  printf "file: %d bytes, server: %s, best of %d each\n", b, s, r
  printf "ours:    our client under Wine (download_probe.exe)   %8.3f s  %7.1f MB/s\n", o / 1000, ours
  printf "native:  native_fetch, same protocol, Linux           %8.3f s  %7.1f MB/s\n", n / 1000, native
  printf "minimal: win_fetch.exe, same protocol, WinSock, Wine  %8.3f s  %7.1f MB/s\n", m / 1000, minimal
  printf "curl:    curl from nginx over HTTP                    %8.3f s  %7.1f MB/s\n", c, curl
  printf "ratio ours/native: %.3f   ours/minimal: %.3f   ours/curl: %.3f\n", ours / native, ours / minimal, ours / curl
  printf "medians (ms): ours %s, native %s, minimal %s; ratio ours/native: %.3f   ours/minimal: %.3f\n",
    mo, mn, mm, mn / mo, mm / mo }'
