#!/usr/bin/env bash
# Downloads over a long link: a 16 MiB file (MiB as $1) fetched through delay_relay,
# which holds each direction for half the round trip, at round trips of 20 and
# 100 ms (other round trips, in even ms, as further arguments), by
#   native_fetch       (Linux, the protocol as the updater asks: ten requests ahead)
#   our client         (download_probe.exe and Durnix.dll under Wine)
# each against update-server with --send-ahead 0 (one block per request) and with its
# default, and by curl from nginx over HTTP through the same relay. One download per
# cell. Prints a table of MB/s and seconds. Files written are compared with cmp,
# native_fetch's byte count and CRC-32 with the file's. With the round trip of
# 100 ms and send-ahead 0 a 16 MiB download takes over three minutes.
# An update-server without --send-ahead gets a note and only the default rows.
# Needs the release build (GYRELOT_SERVER_BIN, default build/release/bin, with
# update-server, native_fetch and delay_relay) and the win64 build; installs nginx
# and curl if they are missing (root).
set -euo pipefail
[ -n "${BENCH_DEBUG:-}" ] && set -x
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
case "${1:-}" in -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
mib=${1:-16}
shift || true
rtts=("$@")
[ ${#rtts[@]} -gt 0 ] || rtts=(20 100)
for v in "$mib" "${rtts[@]}"; do
  case "$v" in *[!0-9]*|'') echo "usage: long_link_bench.sh [MiB] [round-trip-ms...]" >&2; exit 2 ;; esac
done
for r in "${rtts[@]}"; do
  [ $((r % 2)) = 0 ] || { echo "long_link_bench: round trips in even ms (the relay delays each way by half)" >&2; exit 2; }
done
bench_name=long_link_bench
source bench/transfer_lib.sh
bench_need_linux update-server native_fetch delay_relay
bench_need_win download_probe.exe Durnix.dll
bench_need_nginx_curl

bench_begin
work=$bench_work
bench_served_file "$mib"

# One server per send-ahead setting; "default" is the server without the option.
modes=(default)
declare -A server_port
bench_update_server "$work/server-default.log" --root "$work/www" --port 0
server_port[default]=$bench_port
if bench_has_send_ahead; then
  modes=(0 default)
  bench_update_server "$work/server-0.log" --root "$work/www" --port 0 --send-ahead 0
  server_port[0]=$bench_port
else
  echo "note: $SERVER_BIN/update-server has no --send-ahead; only the default rows (one block per request)" >&2
fi
bench_nginx "$work/www" "$work/nginx"
nginx_port=$bench_port
bench_wine_up

declare -A secs
report() {  # <client|send-ahead> <rtt> <seconds>
  secs["$1|$2"]=$3
  awk -v c="${1%%|*}" -v m="${1#*|}" -v t="$2" -v s="$3" -v b="$bytes" \
    'BEGIN{printf "  RTT %s ms, %-12s send-ahead %-8s %8.2f s  %8.2f MB/s\n", t, c, m, s, b / s / 1e6}' >&2
}

echo "long link: $bytes bytes through delay_relay; round trips: ${rtts[*]} ms" >&2
for rtt in "${rtts[@]}"; do
  one_way=$((rtt / 2))
  declare -A relay_port=()
  for m in "${modes[@]}"; do
    bench_relay "$work/relay-$rtt-$m.log" "${server_port[$m]}" "$one_way"
    relay_port[$m]=$bench_port
  done
  bench_relay "$work/relay-$rtt-nginx.log" "$nginx_port" "$one_way"
  relay_nginx=$bench_port

  for m in "${modes[@]}"; do
    out="$work/native-$rtt-$m.out"
    "$SERVER_BIN/native_fetch" --timeout-ms 60000 127.0.0.1 "${relay_port[$m]}" big.bin >"$out" || {
      cat "$out" >&2; exit 1; }
    read -r status got ms sum <"$out"
    if [ "$status" != ok ] || [ "$got" != "$bytes" ] || [ "$sum" != "$crc" ]; then
      echo "native_fetch did not fetch the same bytes (want $bytes bytes, CRC-32 $crc): $(cat "$out")" >&2
      exit 1
    fi
    report "native_fetch|$m" "$rtt" "$(awk -v ms="$ms" 'BEGIN{print ms / 1000}')"
  done

  for m in "${modes[@]}"; do
    out="$work/ours-$rtt-$m.out"
    rm -f "$work/local/ours.bin"
    scripts/wine-run.sh build/win64/bin/download_probe.exe 127.0.0.1 "${relay_port[$m]}" big.bin \
      "$(bench_winpath "$work/local/ours.bin")" </dev/null | tr -d '\r' >"$out" || { cat "$out" >&2; exit 1; }
    cmp -s "$work/local/ours.bin" "$work/www/big.bin" || { echo "our client fetched different bytes" >&2; exit 1; }
    report "ours|$m" "$rtt" "$(awk '$1=="ok"{print $3 / 1000}' "$out")"
  done

  rm -f "$work/local/curl.bin"
  t=$(curl -sf -o "$work/local/curl.bin" -w '%{time_total}' "http://127.0.0.1:$relay_nginx/big.bin")
  cmp -s "$work/local/curl.bin" "$work/www/big.bin" || { echo "curl fetched different bytes" >&2; exit 1; }
  report "curl|-" "$rtt" "$t"

  # This round trip's relays are done with; the servers stay.
  for p in "${bench_pids[@]: -$((${#modes[@]} + 1))}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  bench_pids=("${bench_pids[@]:0:${#bench_pids[@]}-$((${#modes[@]} + 1))}")
done

echo "long link: $bytes bytes through delay_relay (each way half the round trip, 4 MiB in flight at most each way);"
echo "server: $SERVER_BIN/update-server; one download per cell"
printf '%-36s' ""
for rtt in "${rtts[@]}"; do printf '   %-20s' "RTT $rtt ms"; done
printf '\n%-24s%-12s' client send-ahead
for rtt in "${rtts[@]}"; do printf '   %9s %10s' "MB/s" "s"; done
printf '\n'
rows=()
for m in "${modes[@]}"; do rows+=("native_fetch|$m"); done
for m in "${modes[@]}"; do rows+=("ours|$m"); done
rows+=("curl|-")
for row in "${rows[@]}"; do
  case "${row%%|*}" in
    native_fetch) name="native_fetch (Linux)" ;;
    ours) name="our client (Wine)" ;;
    curl) name="curl from nginx" ;;
  esac
  printf '%-24s%-12s' "$name" "${row#*|}"
  for rtt in "${rtts[@]}"; do
    awk -v s="${secs["$row|$rtt"]}" -v b="$bytes" 'BEGIN{printf "   %9.2f %10.2f", b / s / 1e6, s}'
  done
  printf '\n'
done
