# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091
# (the settings are read by run_fuzz.sh, which sets root; the printf formats hold
# the seeds' byte escapes on purpose)
# Fuzz target "skin_description": the skin description reader (skin::ParseSkinDescription).
FUZZ_SOURCES=(tests/fuzz/skin_description_fuzz.cpp toolkit/skin/skin_description.cpp common/text/profile.cpp
              common/text/lines.cpp)
FUZZ_INCLUDES=(toolkit/skin common tests/fuzz)
FUZZ_OPTIONS=(-max_len=8192 -timeout=5)

# fuzz_seeds DIR: the asset pack's skin.ini, the sample of the format's description,
# and the real one broken next to each rule.
fuzz_seeds() {
  local d=$1 ini="$root/assets/gyrelot/GameSkin/Wheel/FormSkin/skin.ini"
  cp "$ini" "$d/asset_skin.ini" || return 1
  # The sample above the reader, with its comments.
  sed -n '/^\/\/   \[VERSION\]/,/^\/\/   button.down/s|^//   ||p' "$root/toolkit/skin/skin_description.h" \
    >"$d/documented_sample.ini" || return 1
  [ -s "$d/documented_sample.ini" ] || return 1
  sed 's/^\(caption=.*\)$/caption=7,0,0,200,30/' "$ini" >"$d/missing_picture.ini" || return 1
  sed 's/^CaptionColor=.*/CaptionColor=GGGGGG/' "$ini" >"$d/bad_colour.ini" || return 1
  grep -v '^\[SKINCONTROLS\]' "$ini" >"$d/no_controls_section.ini" || return 1
}
