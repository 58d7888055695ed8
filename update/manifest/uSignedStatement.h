// The signed statement "Versions.sig" that a publisher with a key puts beside the
// manifest: which version it publishes, the SHA-256 of that version's "Versions.txt"
// and until when the statement holds, signed with the publisher's Ed25519 key.
//
//   gyrelot signed manifest 1
//   version=7
//   manifest-sha256=3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b
//   expires=1767225600
//   signature=<128 hex digits: the 64-byte Ed25519 signature>
//
// Lines end with LF. The signature covers the exact bytes before the "signature=" line,
// its own LF included. Every key comes once, in this order, and no other is allowed:
// a statement with more in it is another format, and the first line would say so.
// `expires` is in seconds since 1970-01-01 UTC. Hex digits are lowercase.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace signedstatement {

inline constexpr const char* kFirstLine = "gyrelot signed manifest 1";
// A statement is a few lines; anything longer is no statement.
inline constexpr size_t kMaxStatementBytes = 4096;

using PublicKey = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;

struct Statement {
  int32_t version = 0;
  std::string manifestSha256;  // 64 lowercase hex digits
  int64_t expires = 0;         // seconds since 1970-01-01 UTC
};

struct Parsed {
  bool ok = false;
  std::string problem;  // why the bytes are no statement, when !ok (Chinese, for the log)
  Statement statement;
  std::string signedPart;  // the bytes the signature covers
  Signature signature{};
};

// The unsigned lines of a statement, each ending with LF: what is signed.
std::string ComposeSignedPart(const Statement& statement);
// The whole statement: the signed part and the signature line.
std::string ComposeStatement(const std::string& signedPart, const Signature& signature);

// Reads the bytes of a statement; never reads past `bytes`, needs no key and no
// library. A single LF (or CR LF) after the signature line is allowed, nothing else.
Parsed ParseStatement(std::string_view bytes);

// What the updater requires of a statement before it takes anything the manifest
// lists, in the order it checks them. Each refusal comes with its reason, for the log.
struct Expectation {
  PublicKey key{};
  int32_t publishedVersion = 0;  // the server's "LastVer.txt"
  int32_t installedVersion = 0;  // the installation's "lastVer.txt"
  int64_t now = 0;               // seconds since 1970-01-01 UTC
  std::string manifestSha256;    // of the "Versions.txt" that was fetched
};
// "" when the statement is good for this update, else why not (Chinese, for the log).
// Needs the crypto library (uSigning.h) for the signature.
std::string CheckStatement(std::string_view bytes, const Expectation& expected);

}  // namespace signedstatement
