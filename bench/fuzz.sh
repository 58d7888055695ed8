#!/usr/bin/env bash
# Fuzzes every parser for SECONDS each (default 60) through tests/fuzz/run_fuzz.sh and
# prints a table of targets, seconds, executions and findings.
#
#   bash bench/fuzz.sh [--out DIR] [--runs N] [--jobs J] [SECONDS] [TARGET...]
#
#   --out DIR   binaries, corpora, logs and findings (default build/fuzz)
#   --runs N    stop a target after N inputs if that comes before SECONDS
#   --jobs J    run J targets at a time (default 1), each on a core of its own
#   TARGET...   only these (default: every tests/fuzz/targets/NAME.sh)
#
# The whole takes about SECONDS times the number of targets, divided by J, plus
# their builds. A finding's input stays in DIR/findings/NAME/ and the
# run's log in DIR/logs/NAME.log. Exits 1 when any target had a finding, 2 when one
# could not be built or run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; }
out=$root/build/fuzz
seconds=60
runs=
jobs=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    --jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
    -*) echo "fuzz: unknown option $1" >&2; usage >&2; exit 2 ;;
    *)
      if [[ "$1" =~ ^[0-9]+$ ]] && [ ${#targets[@]} -eq 0 ]; then seconds=$1; else targets+=("$1"); fi
      shift ;;
  esac
done
[ "$seconds" -gt 0 ] || { echo "fuzz: SECONDS must be above 0" >&2; exit 2; }
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: --jobs must be a number above 0" >&2; exit 2; }
if [ ${#targets[@]} -eq 0 ]; then
  for def in "$root"/tests/fuzz/targets/*.sh; do targets+=("$(basename "$def" .sh)"); done
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

extra=()
[ -z "$runs" ] || extra=(--runs "$runs")
# Each target's report goes to a file of its own, so targets run side by side print
# whole reports, in the order they were named, once all have ended.
reports=$(mktemp -d "${TMPDIR:-/tmp}/gyrelot-fuzz-reports-XXXXXX")
trap 'rm -rf "$reports"' EXIT
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  ( rc=0
    bash "$root/tests/fuzz/run_fuzz.sh" --seconds "$seconds" "${extra[@]}" --out "$out" "$t" \
      >"$reports/$t.out" 2>&1 || rc=$?
    echo "$rc" >"$reports/$t.rc" ) &
  running=$((running + 1))
done
wait

rows=()
worst=0
for t in "${targets[@]}"; do
  rc=$(cat "$reports/$t.rc" 2>/dev/null || echo 2)
  line=$(cat "$reports/$t.out" 2>/dev/null || true)
  printf '%s\n' "$line"
  first=$(printf '%s\n' "$line" | grep -m1 "^$t: " || true)
  execs=$(printf '%s\n' "$first" | sed -n "s/^$t: \(FINDING after \)\{0,1\}\([0-9?]*\) executions in \([0-9]*\) s.*/\2 \3/p")
  case $rc in
    0) findings=0 ;;
    1) findings=1 ;;
    *) findings=error ;;
  esac
  rows+=("$t ${execs:-? ?} $findings")
  if [ "$rc" -gt $worst ]; then worst=$rc; fi
done

echo
printf '%-20s %8s %14s %9s\n' target seconds executions findings
for r in "${rows[@]}"; do
  # shellcheck disable=SC2086  # the row's words are its columns
  set -- $r
  printf '%-20s %8s %14s %9s\n' "$1" "$3" "$2" "$4"
done
echo "(a target stops at its first finding; its input is in $out/findings/TARGET/)"
exit $worst
