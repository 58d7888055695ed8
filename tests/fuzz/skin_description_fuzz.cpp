// Fuzz target of the skin description reader: any text is no skin, a skin, or a
// SkinError naming the file; a skin it returns keeps the promises the window code
// draws by: every piece in a picture the skin has, with an area, its margins inside
// it, every number within the range the reader allows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "skin_description.h"

namespace {

// The name passed to the reader, and the text every SkinError message must begin with; an error
// whose what() starts otherwise is a finding.
const std::string kFileName = "skin.ini";

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("skin_description", what);
}

// Checks one piece, object or control, against its skin. Its picture index must address
// d.pictures, its source must have a non-negative corner and a positive size, and its margins must
// fit inside it. A piece 10 wide with left margin 4 and right margin 6 passes; with right margin 7
// it fails.
void CheckPiece(const skin::SkinDescription& d, const std::string& name, const skin::Piece& p) {
  Check(p.picture >= 0 && static_cast<size_t>(p.picture) < d.pictures.size(), "a piece in a picture not there");
  const skin::Rect& r = p.source;
  Check(r.left >= 0 && r.top >= 0 && r.width > 0 && r.height > 0, "a piece without an area");
  // The sums are taken in 64 bits, so a left of INT32_MAX with width 1 is seen as past the limit
  // instead of wrapping.
  Check(int64_t{r.left} + r.width <= INT32_MAX && int64_t{r.top} + r.height <= INT32_MAX,
        "a piece whose right or bottom edge is no int");
  const skin::Margins& m = p.margins;
  Check(m.left >= 0 && m.top >= 0 && m.right >= 0 && m.bottom >= 0, "a negative margin");
  Check(int64_t{m.left} + m.right <= r.width && int64_t{m.top} + m.bottom <= r.height, "margins outside the piece");
  // The stored name must already be in lower case; only ASCII letters are folded, and other bytes
  // stay as they are.
  Check(name == [&] {
    std::string lower = name;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower;
  }(), "a piece kept under a name not in lower case");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<skin::SkinDescription> d;
  // Any exception other than SkinError escapes and ends the run as a crash, so only a SkinError
  // counts as a refusal.
  try {
    d = skin::ParseSkinDescription(text, kFileName);
  } catch (const skin::SkinError& e) {
    Check(std::string_view(e.what()).substr(0, kFileName.size()) == kFileName, "a SkinError not naming the file");
    return 0;
  }
  // An empty optional means the text holds no skin, which is not a finding.
  if (!d) return 0;
  Check(!d->pictures.empty(), "a skin without a main picture");
  for (const std::string& p : d->pictures) Check(!p.empty(), "a picture without a file name");
  const skin::FormInfo& f = d->form;
  Check(d->version >= 1 && d->version <= 1000000, "a version out of range");
  Check(f.captionHeight >= 0 && f.captionHeight <= 200, "a caption height out of range");
  Check(f.borderWidth >= 0 && f.borderWidth <= 50, "a border width out of range");
  Check(f.captionFontHeight >= 6 && f.captionFontHeight <= 100, "a font height out of range");
  Check(f.captionTextLeft >= 0 && f.captionTextLeft <= 4000, "a caption text left out of range");
  for (skin::Rgb c : {f.captionColor, f.bodyColor, f.textColor, f.buttonTextColor}) {
    Check(c <= 0xFFFFFF, "a colour of more than 24 bits");
  }
  // These colours are optional: an absent one passes, and a present one must fit in 24 bits.
  for (const auto& c : {f.captionShadowColor, f.captionInactiveColor, d->transparentColor}) {
    Check(!c || *c <= 0xFFFFFF, "a colour of more than 24 bits");
  }
  for (const auto& [name, piece] : d->objects) {
    CheckPiece(*d, name, piece);
    // The name upper-cased must still find this very piece, so Object must match names without
    // regard to ASCII case.
    std::string upper = name;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    Check(d->Object(upper) == &piece, "a piece not found by its name in another case");
  }
  for (const auto& [name, piece] : d->controls) {
    CheckPiece(*d, name, piece);
    // Controls are looked up only under their stored name.
    Check(d->Control(name) == &piece, "a control not found by its name");
  }
  return 0;
}
