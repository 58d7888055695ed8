#include "uSigning.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/input_file.h"
#include "text/hex.h"
#include "uGcryptStart.h"

#if defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
// The crypto library keeps its random pool, made for the first key, for the life of
// the process and frees it nowhere: that is no leak of ours, and the sanitizer builds
// of the tools and tests would otherwise fail on it at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgcrypt.so\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

namespace signing {

namespace {

constexpr size_t kReadChunk = 256 * 1024;

// An S-expression of the library, released on every path.
class Sexp {
 public:
  Sexp() = default;
  explicit Sexp(gcry_sexp_t s) : s_(s) {}
  ~Sexp() {
    if (s_) gcry_sexp_release(s_);
  }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  gcry_sexp_t* out() { return &s_; }
  gcry_sexp_t get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  gcry_sexp_t s_ = nullptr;
};

// The data of the token `name` inside `list`, as exactly `len` bytes. The library
// may write an Ed25519 point with a 0x40 prefix; that prefix is no part of the key.
bool TokenBytes(gcry_sexp_t list, const char* name, unsigned char* out, size_t len) {
  Sexp token(gcry_sexp_find_token(list, name, 0));
  if (!token) return false;
  size_t n = 0;
  const char* data = gcry_sexp_nth_data(token.get(), 1, &n);
  if (!data) return false;
  if (n == len + 1 && static_cast<unsigned char>(data[0]) == 0x40) {
    ++data;
    --n;
  }
  if (n != len) return false;
  std::memcpy(out, data, len);
  return true;
}

bool DataSexp(Sexp& data, std::string_view message) {
  return gcry_sexp_build(data.out(), nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                         static_cast<int>(message.size()), message.data()) == 0;
}

}  // namespace

std::optional<KeyPair> GenerateKeyPair() {
  StartGcrypt();
  Sexp params, key;
  if (gcry_sexp_build(params.out(), nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") != 0)
    return std::nullopt;
  if (gcry_pk_genkey(key.out(), params.get()) != 0) return std::nullopt;
  Sexp secret(gcry_sexp_find_token(key.get(), "private-key", 0));
  if (!secret) return std::nullopt;
  KeyPair pair;
  if (!TokenBytes(secret.get(), "q", pair.publicKey.data(), pair.publicKey.size()) ||
      !TokenBytes(secret.get(), "d", pair.secretKey.data(), pair.secretKey.size()))
    return std::nullopt;
  return pair;
}

std::optional<Signature> Sign(const KeyPair& key, std::string_view message) {
  StartGcrypt();
  Sexp secret, data, sig;
  if (gcry_sexp_build(secret.out(), nullptr,
                      "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                      static_cast<int>(key.publicKey.size()), key.publicKey.data(),
                      static_cast<int>(key.secretKey.size()), key.secretKey.data()) != 0)
    return std::nullopt;
  if (!DataSexp(data, message)) return std::nullopt;
  if (gcry_pk_sign(sig.out(), data.get(), secret.get()) != 0) return std::nullopt;
  Signature out;
  if (!TokenBytes(sig.get(), "r", out.data(), 32) || !TokenBytes(sig.get(), "s", out.data() + 32, 32))
    return std::nullopt;
  // A key pair whose halves do not belong together signs what its public half does not
  // verify: such a key file is refused rather than used.
  if (!Verify(key.publicKey, message, out)) return std::nullopt;
  return out;
}

bool UsableKey(const PublicKey& key) {
  // The key's y coordinate, little-endian, its top bit the sign of x: with the top 31
  // bits of y all zero, the value fits in fewer machine words than the field, and the
  // library aborts the whole process on it ("different sizes") instead of refusing.
  // No key made by a key generator looks like that (one in 2^31).
  return key[28] != 0 || key[29] != 0 || key[30] != 0 || (key[31] & 0x7F) != 0;
}

bool Verify(const PublicKey& key, std::string_view message, const Signature& signature) {
  if (!UsableKey(key)) return false;
  StartGcrypt();
  Sexp pub, data, sig;
  if (gcry_sexp_build(pub.out(), nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0)
    return false;
  if (!DataSexp(data, message)) return false;
  if (gcry_sexp_build(sig.out(), nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0)
    return false;
  return gcry_pk_verify(sig.get(), data.get(), pub.get()) == 0;
}

namespace {

class Sha256 {
 public:
  Sha256() {
    StartGcrypt();
    if (gcry_md_open(&handle_, GCRY_MD_SHA256, 0) != 0) handle_ = nullptr;
  }
  ~Sha256() {
    if (handle_) gcry_md_close(handle_);
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  bool ok() const { return handle_ != nullptr; }
  void Feed(const void* data, size_t len) {
    if (len > 0) gcry_md_write(handle_, data, len);
  }
  std::string Finish() { return txt::HexLower(gcry_md_read(handle_, GCRY_MD_SHA256), 32); }

 private:
  gcry_md_hd_t handle_ = nullptr;
};

}  // namespace

std::string Sha256OfBytes(std::string_view bytes) {
  Sha256 sha;
  if (!sha.ok()) return std::string();
  sha.Feed(bytes.data(), bytes.size());
  return sha.Finish();
}

std::optional<std::string> FileSha256(const std::string& path) {
  io::InputFile file = io::InputFile::Open(path);
  if (!file.IsOpen()) return std::nullopt;
  const int64_t size = file.Size();
  if (size < 0) return std::nullopt;
  Sha256 sha;
  if (!sha.ok()) return std::nullopt;
  std::vector<unsigned char> buffer(kReadChunk);
  int64_t position = 0;
  while (position < size) {
    const int64_t n =
        file.Read(buffer.data(), static_cast<size_t>(std::min<int64_t>(kReadChunk, size - position)));
    if (n <= 0) return std::nullopt;
    sha.Feed(buffer.data(), static_cast<size_t>(n));
    position += n;
  }
  // Bytes beyond the size taken at the start would be a file that changed under us.
  unsigned char extra;
  if (file.Read(&extra, 1) != 0) return std::nullopt;
  return sha.Finish();
}

}  // namespace signing
