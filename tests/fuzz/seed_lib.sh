# shellcheck shell=bash
# Helpers the targets' seed functions share. Sourced by targets/NAME.sh.

# manifest_of FOLDER: the manifest of a real folder as publish writes it (a row per
# folder, a row per file with its digest, backslashes, CR LF), on stdout.
manifest_of() {
  local top=$1 rel parent
  printf 'fPath\x15fFileName\x15fmd5\r\n'
  (cd "$top" && find . -mindepth 1 | LC_ALL=C sort) | while IFS= read -r rel; do
    rel=${rel#./}
    parent=$(dirname "$rel")
    if [ "$parent" = . ]; then parent=; else parent="${parent//\//\\}\\"; fi
    if [ -d "$top/$rel" ]; then
      printf '%s\x15%s\r\n' "$parent" "${rel//\//\\}"
    else
      printf '%s\x15%s\x15%s\r\n' "$parent" "${rel//\//\\}" "$(md5sum <"$top/$rel" | cut -c1-32)"
    fi
  done
}
