/*
 * Holds a loaded skin, made of its parsed description and the pictures it names, and draws its
 * named pieces into a device context. SkinBinding objects attach to a TskSkinData through Set,
 * which keeps them in bindings_; Changed calls each binding's changed_ callback after a load or a
 * clear. LoadFromFile checks everything before it commits, so a load that fails or is refused
 * leaves the previous skin in place. When a piece name is unknown or Empty() is true, drawing
 * returns false and size queries return zero. The destructor detaches every binding, which runs
 * each callback with no skin.
 */
#include "uskSkinData.h"

#include <algorithm>

#include "io/input_file.h"
#include "win/file_attributes.h"

namespace {

// Keeps the trailing separator so a name can be appended directly: "skins\\blue\\main.ini" gives
// "skins\\blue\\", and a path with neither slash nor backslash gives an empty string, so names
// stay relative to the current folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// One shared empty Picture that PictureAt returns for any bad index, so callers always get a valid
// reference; the function-local static lives until program exit.
const skin::Picture& NoPicture() {
  static const skin::Picture empty;
  return empty;
}

}  // namespace

TskSkinData::TskSkinData(TComponentOwner* owner, const std::string& name) : TComponent(owner, name) {}

TskSkinData::~TskSkinData() {
  // Components still bound draw their own look from now on.
  for (skin::SkinBinding* b : std::vector<skin::SkinBinding*>(bindings_)) b->Set(nullptr);
}

// A missing skin file, a description that does not parse or a missing picture file returns
// quietly, with no change and no notification. Only a read failure or a piece lying outside its
// picture throws SkinError. The new description and pictures replace the old ones together, only
// after every check has passed.
void TskSkinData::LoadFromFile(const std::string& path) {
  std::string text;
  std::string error;
  if (!winapp::FileExists(path)) return;
  if (!io::ReadWholeFile(path, text, error)) throw skin::SkinError("cannot read skin " + path + ": " + error);
  std::optional<skin::SkinDescription> description = skin::ParseSkinDescription(text, path);
  if (!description) return;

  const std::string folder = FolderOf(path);
  std::vector<skin::Picture> pictures;
  for (const std::string& name : description->pictures) {
    const std::string file = folder + name;
    if (!winapp::FileExists(file)) return;  // an incomplete skin is no skin
    pictures.push_back(skin::Picture::FromFile(file, description->transparentColor));
  }
  // Every piece must lie inside its picture, or drawing would read past it.
  for (const auto* map : {&description->objects, &description->controls}) {
    for (const auto& [name, piece] : *map) {
      // piece.picture indexes pictures, which has the same order as description->pictures.
      const skin::Picture& p = pictures[static_cast<size_t>(piece.picture)];
      // In 64 bits: a far-out piece must not wrap to a small right or bottom edge.
      if (int64_t{piece.source.left} + piece.source.width > p.Width() ||
          int64_t{piece.source.top} + piece.source.height > p.Height()) {
        throw skin::SkinError(path + ": " + name + " lies outside picture " +
                              description->pictures[static_cast<size_t>(piece.picture)]);
      }
    }
  }
  description_ = std::move(*description);
  pictures_ = std::move(pictures);
  Changed();
}

void TskSkinData::Clear() {
  description_ = skin::SkinDescription();
  pictures_.clear();
  Changed();
}

const skin::Picture& TskSkinData::MainPicture() const {
  return PictureAt(0);
}

const skin::Picture& TskSkinData::PictureAt(int index) const {
  // A negative or too-large index, which includes every index while no pictures are loaded, yields
  // the empty picture.
  if (index < 0 || static_cast<size_t>(index) >= pictures_.size()) return NoPicture();
  return pictures_[static_cast<size_t>(index)];
}

bool TskSkinData::DrawObject(HDC dc, const RECT& dst, const char* name) const {
  const skin::Piece* piece = description_.Object(name);
  if (!piece || Empty()) return false;
  skin::DrawPiece(dc, dst, PictureAt(piece->picture), *piece);
  return true;
}

bool TskSkinData::DrawControl(HDC dc, const RECT& dst, const char* name) const {
  const skin::Piece* piece = description_.Control(name);
  if (!piece || Empty()) return false;
  skin::DrawPiece(dc, dst, PictureAt(piece->picture), *piece);
  return true;
}

SIZE TskSkinData::ObjectSize(const char* name) const {
  const skin::Piece* piece = description_.Object(name);
  return piece && !Empty() ? SIZE{piece->source.width, piece->source.height} : SIZE{0, 0};
}

SIZE TskSkinData::ControlSize(const char* name) const {
  const skin::Piece* piece = description_.Control(name);
  return piece && !Empty() ? SIZE{piece->source.width, piece->source.height} : SIZE{0, 0};
}

void TskSkinData::Changed() {
  // Copied first so that a callback which binds or unbinds cannot invalidate the loop; bindings
  // without a callback are skipped.
  for (skin::SkinBinding* b : std::vector<skin::SkinBinding*>(bindings_)) {
    if (b->changed_) b->changed_();
  }
}

namespace skin {

// A binding that is still attached takes itself out of its data's list, so the data does not call
// it after it is gone.
SkinBinding::~SkinBinding() {
  if (data_) {
    auto& list = data_->bindings_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

// Moves this binding from the old data's list to the new one and then fires the callback once.
// Setting the same data again does nothing at all, and nullptr only detaches.
void SkinBinding::Set(TskSkinData* data) {
  if (data_ == data) return;
  if (data_) {
    auto& list = data_->bindings_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  data_ = data;
  if (data_) data_->bindings_.push_back(this);
  if (changed_) changed_();
}

}  // namespace skin
