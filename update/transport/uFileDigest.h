// The digest the manifest's "fmd5" values follow: MD5, 32 lowercase hex digits, over
// the whole file when it holds 4048 bytes or fewer, else over bytes 4048 to the end.
// The size is taken when the file is first opened; bytes added later are never fed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The digest text of the file at `path` (GBK bytes on Windows); the empty text for a
// file that holds no bytes. No value when no digest can be had: the file is missing,
// cannot be opened for reading (held open for writing by another program), or a read
// fails or comes up short. Never the digest of a part.
// `keepGoing`, when given, is asked every few MiB of a large file (a window thread
// serves its messages there); when it answers false the digest is given up (no value).
std::optional<std::string> FileMd5(const std::string& path, const std::function<bool()>& keepGoing = nullptr);

// The same digest of bytes fed in order, as they are written: a download checks what
// it wrote without reading the file again. Fed bytes are counted from the file's start.
class TManifestDigest {
 public:
  TManifestDigest();
  ~TManifestDigest();
  TManifestDigest(const TManifestDigest&) = delete;
  TManifestDigest& operator=(const TManifestDigest&) = delete;
  // Starts over, for the bytes of a new file.
  void Reset();
  void Feed(const void* data, size_t len);
  // The digest text of all bytes fed since the start ("" when none were); no value
  // when the digest library failed.
  std::optional<std::string> Finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  unsigned char head_[4048];
  size_t headLen_ = 0;
  bool pastHead_ = false;
};

// MD5 of bytes in memory, as text (the digest of a whole small file, for tests and tools).
std::string Md5OfBytes(const void* data, size_t len);
