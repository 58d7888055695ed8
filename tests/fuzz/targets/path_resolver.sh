# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091
# (the settings are read by run_fuzz.sh, which sets root; the printf formats hold
# the seeds' byte escapes on purpose)
# Fuzz target "path_resolver": the update server's name resolution (PathResolver).
FUZZ_SOURCES=(tests/fuzz/path_resolver_fuzz.cpp servers/update-server/path_resolver.cpp
              servers/common/server_log.cpp common/host/gbk_iconv.cpp)
FUZZ_INCLUDES=(servers/update-server servers/common common tests/fuzz)
FUZZ_OPTIONS=(-max_len=256 -timeout=5)
# shellcheck source=../seed_lib.sh
source "$root/tests/fuzz/seed_lib.sh"

# fuzz_seeds DIR: every name of the asset pack's manifest (GBK, backslashes) as the
# updater asks for them, the files of the target's folder, and names next to each
# refusal.
fuzz_seeds() {
  local d=$1 n=0 name
  while IFS= read -r name; do
    n=$((n + 1))
    printf '%s' "$name" >"$d/asset_$n" || return 1
  done < <(manifest_of "$root/assets/gyrelot" | tail -n +2 | cut -d $'\x15' -f2 | tr -d '\r')
  printf 'Versions.txt' >"$d/versions" || return 1
  printf 'GameSkin\\Wheel\\bg.png' >"$d/nested" || return 1
  printf 'GameSkin\\\xd2\xf4\xc0\xd6.wav' >"$d/gbk_name" || return 1
  printf 'out_file' >"$d/link_out" || return 1
  printf 'out_dir\\secret.txt' >"$d/link_dir_out" || return 1
  printf 'GameSkin\\in_file' >"$d/link_in" || return 1
  printf 'GameSkin\\up\\Versions.txt' >"$d/link_up" || return 1
  printf '..\\outside\\secret.txt' >"$d/dotdot" || return 1
  printf '\\Versions.txt' >"$d/absolute" || return 1
  printf 'C:\\Versions.txt' >"$d/drive" || return 1
  printf 'GameSkin\\\\Wheel' >"$d/empty_part" || return 1
  printf '\xff\xfe' >"$d/not_gbk" || return 1
}
