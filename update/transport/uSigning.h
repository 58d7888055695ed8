// Ed25519 signatures and SHA-256 digests for signed publishing, through libgcrypt
// (the library the manifest's MD5 comes from). Builds for the tools and the updater.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace signing {

using PublicKey = std::array<unsigned char, 32>;
using SecretKey = std::array<unsigned char, 32>;  // the Ed25519 seed
using Signature = std::array<unsigned char, 64>;

struct KeyPair {
  PublicKey publicKey{};
  SecretKey secretKey{};
};

// A fresh key pair from the library's strong random source; no value on failure.
std::optional<KeyPair> GenerateKeyPair();
// The signature of `message`; no value when the library refuses the key.
std::optional<Signature> Sign(const KeyPair& key, std::string_view message);
// Whether `signature` is the signature of `message` by the holder of `key`. A key that
// UsableKey refuses verifies nothing.
bool Verify(const PublicKey& key, std::string_view message, const Signature& signature);
// Whether `key` can be given to the library at all: one of the few encodings it would
// abort the process on (a y coordinate of fewer than 225 significant bits: all zeros,
// y = 1, ...) cannot.
bool UsableKey(const PublicKey& key);

// SHA-256 as 64 lowercase hex digits, of bytes and of a whole file (GBK path on
// Windows). No value for a file that cannot be opened or read to its end.
std::string Sha256OfBytes(std::string_view bytes);
std::optional<std::string> FileSha256(const std::string& path);

}  // namespace signing
