#!/usr/bin/env bash
# Times a full update on loopback beside the bare downloads of the same files, in one
# run: a published installation of 200 files and 100 MiB in 20 folders (count and MiB
# as $1 and $2; rounds as $3, default 7) is
#   update   fetched by update.exe under Wine into an empty installation, from the
#            answer to its question (given by ui_driver.exe) to its end; the time
#            from its start is printed too
#   bare     fetched by our client alone (download_probe.exe, all files over one
#            connection in one run), from the start of the program to its end
# The rounds alternate the two, each started after a sync so that neither pays for
# writing out what the other wrote. Prints every round, the medians and their ratio
# update/bare (the figure to judge by: on a machine whose host takes its cores away
# now and then, one round of either can be 30 % off), then the best of each. Every
# round's files are compared with the published ones.
# Needs the release build (GYRELOT_SERVER_BIN, default build/release/bin, with
# update-server and publish) and the win64 build. update.exe asks port 6001, which
# must be free.
set -euo pipefail
[ -n "${BENCH_DEBUG:-}" ] && set -x
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
case "${1:-}" in -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
files=${1:-200}
mib=${2:-100}
rounds=${3:-7}
case "$files$mib$rounds" in *[!0-9]*) echo "usage: update_bench.sh [files] [MiB] [rounds]" >&2; exit 2 ;; esac
bench_name=update_bench
source bench/transfer_lib.sh
bench_need_linux update-server publish
bench_need_win update.exe ui_driver.exe Durnix.dll download_probe.exe
bin="$root/build/win64/bin"
if ss -Hltn 'sport = :6001' | grep -q .; then
  echo "update_bench: port 6001 is taken; update.exe can ask no other" >&2
  exit 1
fi

bench_begin
work=$bench_work
pub="$work/published"
per=$((mib * 1048576 / files))
for i in $(seq 1 "$files"); do
  d="$pub/dir$((i % 20))"
  mkdir -p "$d"
  head -c "$per" /dev/urandom >"$d/file$i.bin"
done
"$SERVER_BIN/publish" "$pub" --version 1 >/dev/null
bench_update_server "$work/server.log" --root "$pub" --listen 127.0.0.1 --port 6001
bench_wine_up

# The bare downloads: every file, by the name update.exe asks for it (the path below
# the published folder with backslashes), each into a file of its own.
rels=()
while read -r rel; do rels+=("$rel"); done < <(cd "$pub" && find . -name '*.bin' | sed 's|^\./||' | sort)

update_s=""; whole_s=""; bare_s=""; bare_ms=""; all_u=""; all_w=""
for round in $(seq 1 "$rounds"); do
  # The full update, into an empty installation of its own.
  inst="$work/install$round"
  mkdir -p "$inst"
  cp "$bin/update.exe" "$bin/Durnix.dll" "$inst/"
  printf '[update]\r\nhost=127.0.0.1\r\nExeName=none.exe\r\n' >"$inst/update.ini"
  sync
  start=$(date +%s.%N)
  scripts/wine-run.sh "$inst/update.exe" &
  update_pid=$!
  scripts/wine-run.sh "$bin/ui_driver.exe" answer --caption 自动升级 --button yes --timeout 60000 >/dev/null
  # The update proper starts when the question is answered; before that the program
  # starts, checks the version and waits for the user.
  answered=$(date +%s.%N)
  wait "$update_pid"
  end=$(date +%s.%N)
  ok=$(for f in "${rels[@]}"; do cmp -s "$pub/$f" "$inst/$f" && echo same; done | wc -l)
  if [ "$ok" != "$files" ]; then echo "update_bench: update.exe installed $ok of $files files whole" >&2; exit 1; fi
  recorded=$(tr -d '\r' <"$inst"/[lL]ast[vV]er.txt | tr '\n' ' ')
  u=$(awk -v s="$answered" -v e="$end" 'BEGIN{print e - s}')
  a=$(awk -v s="$start" -v e="$end" 'BEGIN{print e - s}')

  bare="$work/bare$round"
  mkdir -p "$bare"
  args=()
  for rel in "${rels[@]}"; do args+=("${rel//\//\\}" "$(bench_winpath "$bare/${rel//\//_}")"); done
  sync
  start=$(date +%s.%N)
  scripts/wine-run.sh "$bin/download_probe.exe" 127.0.0.1 6001 "${args[@]}" </dev/null |
    tr -d '\r' >"$work/bare.out" || { cat "$work/bare.out" >&2; exit 1; }
  end=$(date +%s.%N)
  bare_ok=$(for f in "${rels[@]}"; do cmp -s "$pub/$f" "$bare/${f//\//_}" && echo same; done | wc -l)
  if [ "$bare_ok" != "$files" ]; then echo "update_bench: the bare downloads wrote $bare_ok of $files files whole" >&2; exit 1; fi
  w=$(awk -v s="$start" -v e="$end" 'BEGIN{print e - s}')
  t=$(awk '$1=="ok"{ms += $3} END{print ms + 0}' "$work/bare.out")
  printf 'round %d: update %.2f s (from its start %.2f s), bare %.2f s (transfers %.2f s), ratio %.2f\n' \
    "$round" "$u" "$a" "$w" "$(awk -v t="$t" 'BEGIN{print t / 1000}')" "$(awk -v u="$u" -v w="$w" 'BEGIN{print u / w}')"
  best() { awk -v a="$1" -v b="$2" 'BEGIN{print (a == "" || b < a) ? b : a}'; }
  update_s=$(best "$update_s" "$u"); whole_s=$(best "$whole_s" "$a")
  bare_s=$(best "$bare_s" "$w"); bare_ms=$(best "$bare_ms" "$t")
  all_u="$all_u $u"; all_w="$all_w $w"
  rm -rf "$inst" "$bare"
done

bytes=$((per * files))
mu=$(echo "$all_u" | bench_median); mw=$(echo "$all_w" | bench_median)
echo "files: $files in 20 folders, $bytes bytes; server: $SERVER_BIN/update-server"
echo "each round: update.exe installed all $files files identical and recorded: $recorded;"
echo "the bare downloads wrote all $files identical."
awk -v u="$mu" -v w="$mw" -v n="$rounds" -v b="$bytes" 'BEGIN{
  printf "medians of %d rounds: update %.2f s (%.1f MB/s), bare %.2f s (%.1f MB/s), ratio update/bare %.2f\n",
    n, u, b / u / 1e6, w, b / w / 1e6, u / w }'
echo "best of $rounds rounds each:"
awk -v u="$update_s" -v a="$whole_s" -v w="$bare_s" -v t="$bare_ms" -v b="$bytes" 'BEGIN{
  printf "  update.exe from its start (with the question box): %.2f s\n", a
  printf "  full update by update.exe (from the answer):  %7.2f s  %6.1f MB/s\n", u, b / u / 1e6
  printf "  bare downloads by our client:        %7.2f s  %6.1f MB/s  (program start to end)\n", w, b / w / 1e6
  printf "    of which the transfers themselves: %7.2f s  %6.1f MB/s\n", t / 1000, b / (t / 1000) / 1e6
  printf "  ratio of the bests update/bare: %.2f (update/transfers: %.2f)\n", u / w, u / (t / 1000) }'
