#include "uFileDigest.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "io/input_file.h"
#include "text/hex.h"
#include "uGcryptStart.h"

namespace {

constexpr size_t kReadChunk = 256 * 1024;
// How often a long digest asks whether to go on.
constexpr int64_t kAskEvery = 4 * 1024 * 1024;

struct Md5Context {
  gcry_md_hd_t handle = nullptr;
  Md5Context() {
    StartGcrypt();
    if (gcry_md_open(&handle, GCRY_MD_MD5, 0) != 0) handle = nullptr;
  }
  ~Md5Context() {
    if (handle) gcry_md_close(handle);
  }
  Md5Context(const Md5Context&) = delete;
  Md5Context& operator=(const Md5Context&) = delete;
  void Feed(const void* data, size_t len) {
    if (len > 0) gcry_md_write(handle, data, len);
  }
  std::string Finish() { return txt::HexLower(gcry_md_read(handle, GCRY_MD_MD5), 16); }
};

}  // namespace

std::string Md5OfBytes(const void* data, size_t len) {
  Md5Context md5;
  if (!md5.handle) return std::string();
  md5.Feed(data, len);
  return md5.Finish();
}

struct TManifestDigest::Context : Md5Context {};

TManifestDigest::TManifestDigest() : context_(std::make_unique<Context>()) {}

TManifestDigest::~TManifestDigest() = default;

void TManifestDigest::Reset() {
  context_ = std::make_unique<Context>();
  headLen_ = 0;
  pastHead_ = false;
}

void TManifestDigest::Feed(const void* data, size_t len) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (!pastHead_) {
    // The head is kept until the file proves longer than it: only then is it left out.
    const size_t take = std::min(len, sizeof head_ - headLen_);
    std::memcpy(head_ + headLen_, bytes, take);
    headLen_ += take;
    bytes += take;
    len -= take;
    if (len == 0) return;
    pastHead_ = true;
  }
  if (context_->handle) context_->Feed(bytes, len);
}

std::optional<std::string> TManifestDigest::Finish() {
  if (!context_->handle) return std::nullopt;
  if (!pastHead_) {
    // A file of the head's size or less is digested whole.
    if (headLen_ == 0) return std::string();
    context_->Feed(head_, headLen_);
  }
  return context_->Finish();
}

std::optional<std::string> FileMd5(const std::string& path, const std::function<bool()>& keepGoing) {
  io::InputFile file = io::InputFile::Open(path);
  if (!file.IsOpen()) return std::nullopt;
  // The size when first opened: bytes added later are never fed.
  const int64_t size = file.Size();
  if (size < 0) return std::nullopt;

  TManifestDigest digest;
  std::vector<unsigned char> buffer(kReadChunk);
  int64_t position = 0;
  int64_t sinceAsked = 0;
  while (position < size) {
    const int64_t n =
        file.Read(buffer.data(), static_cast<size_t>(std::min<int64_t>(kReadChunk, size - position)));
    if (n <= 0) return std::nullopt;  // a failed or short read: no digest of a part
    digest.Feed(buffer.data(), static_cast<size_t>(n));
    position += n;
    sinceAsked += n;
    if (keepGoing && sinceAsked >= kAskEvery) {
      sinceAsked = 0;
      if (!keepGoing()) return std::nullopt;
    }
  }
  return digest.Finish();
}
