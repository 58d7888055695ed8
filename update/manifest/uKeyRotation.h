// The key rotation file "Versions.keys" that a publisher who replaced the signing key
// puts beside "Versions.sig": the chain of key changes, each one signed by the key it
// retires, so that an installation that trusts any earlier key of the chain can follow
// it to the key that signs releases now.
//
//   gyrelot key rotation 1
//   old=10cbc2bdd16916c3589d687f744bf747ad650ae37d952ee7dc72526710cc37b1
//   new=cccf4307015d409d1b94aac1225a12eaad70253d1542b71493ea5c0c6118a8bb
//   signature=<128 hex digits: the Ed25519 signature by `old` of the three lines above>
//   gyrelot key rotation 1
//   old=cccf4307015d409d1b94aac1225a12eaad70253d1542b71493ea5c0c6118a8bb
//   new=<the key after that>
//   signature=<by the second link's old key>
//
// One link per rotation, oldest first, each exactly these four lines ending with LF
// (300 bytes): the signature covers the link's first three lines, its first line
// included, so it can never be taken for the signature of a "Versions.sig" statement.
// Hex digits are lowercase. Each link's old key is the previous link's new key, and no
// key comes twice: the chain only moves forward. There is nothing else in the file (no
// blank line, no CR); anything else is damage, and the whole file is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "uSignedStatement.h"

namespace keyrotation {

inline constexpr const char* kFileName = "Versions.keys";
inline constexpr const char* kFirstLine = "gyrelot key rotation 1";
// A chain is short: a key is replaced now and then, not every release.
inline constexpr size_t kMaxLinks = 16;
inline constexpr size_t kLinkBytes = 300;
inline constexpr size_t kMaxChainBytes = kMaxLinks * kLinkBytes;

using PublicKey = signedstatement::PublicKey;
using Signature = signedstatement::Signature;

struct Link {
  PublicKey oldKey{};
  PublicKey newKey{};
  Signature signature{};
};

// The bytes a link's signature covers, and the whole link.
std::string ComposeSignedPart(const PublicKey& oldKey, const PublicKey& newKey);
std::string ComposeLink(const Link& link);

struct Parsed {
  bool ok = false;
  std::string problem;  // why the bytes are no chain, when !ok (Chinese, for the log)
  std::vector<Link> links;
};

// Reads the links and checks that they follow on from each other with no key twice;
// never reads past `bytes`, needs no key and no library. The signatures are not
// checked here (see ReadChain).
Parsed ParseChain(std::string_view bytes);

// ParseChain, and every link's signature verified with its old key. For the publisher,
// on the chain it wrote itself: the first link's old key is taken from the file, and
// a crafted public key makes the crypto library (uSigning.h) abort the process.
Parsed ReadChain(std::string_view bytes);

struct Followed {
  std::string problem;  // "" when the chain leads on from `from`, else why not (Chinese)
  PublicKey newest{};   // the chain's last key, when it does
  size_t steps = 0;     // how many links lead from `from` to `newest`
};
// The key an installation that trusts `from` moves to: the whole file must be a chain
// (ParseChain), `from` must be the old key of one of its links, and that link and each
// one after it must be signed by its old key; then the newest key is the last link's
// new key. Only keys already trusted reach the crypto library: `from`, then each key
// a verified link vouched for. The links before `from` are read but not verified:
// they cannot move this installation, and their keys are nothing it has reason to trust.
Followed FollowChain(std::string_view bytes, const PublicKey& from);

}  // namespace keyrotation
