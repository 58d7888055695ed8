# shellcheck shell=bash
# wait_line <who> <seconds> <file> <pid> <pattern>: waits until a line of a program's
# output (written to <file>) matches <pattern>. Fails, saying so as <who> and showing
# the output, when the program ended first or after <seconds>. Sourced by the farms
# (scripts/update_farm.sh, scripts/wheel_farm.sh) and the transfer benchmarks.
wait_line() {
  local who=$1 tries=$(($2 * 20)) file=$3 pid=$4 pattern=$5 _
  for _ in $(seq "$tries"); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "$who: no \"$pattern\" from $(basename "$file" .log); its output:" >&2
  cat "$file" >&2
  return 1
}
