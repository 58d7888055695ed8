// The key rotation chain "Versions.keys": good chains followed from each of their keys,
// and every kind of damage, forgery and disorder refused as a whole, with real Ed25519
// keys.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "text/hex.h"
#include "uKeyRotation.h"
#include "uSignedStatement.h"
#include "uSigning.h"

using namespace keyrotation;

namespace {

std::vector<signing::KeyPair> Keys(size_t n) {
  std::vector<signing::KeyPair> keys;
  for (size_t i = 0; i < n; ++i) {
    const std::optional<signing::KeyPair> key = signing::GenerateKeyPair();
    EXPECT_TRUE(key.has_value());
    keys.push_back(key.value_or(signing::KeyPair{}));
  }
  return keys;
}

// The link from `from` to `to`, signed by `signer` (the holder of `from`, unless forged).
std::string LinkText(const signing::KeyPair& signer, const PublicKey& from, const PublicKey& to) {
  Link link;
  link.oldKey = from;
  link.newKey = to;
  const std::optional<signing::Signature> sig = signing::Sign(signer, ComposeSignedPart(from, to));
  EXPECT_TRUE(sig.has_value());
  link.signature = sig.value_or(signing::Signature{});
  return ComposeLink(link);
}

std::string Step(const signing::KeyPair& from, const signing::KeyPair& to) {
  return LinkText(from, from.publicKey, to.publicKey);
}

// keys[0] -> keys[1] -> ... -> keys.back(), each link signed by the key it retires.
std::string Chain(const std::vector<signing::KeyPair>& keys) {
  std::string text;
  for (size_t i = 0; i + 1 < keys.size(); ++i) text += Step(keys[i], keys[i + 1]);
  return text;
}

std::string Hex(const PublicKey& key) {
  return txt::HexLower(key.data(), key.size());
}

}  // namespace

TEST(KeyRotation, AChainOfOneLinkIsFollowed) {
  const std::vector<signing::KeyPair> k = Keys(2);
  const std::string chain = Chain(k);
  ASSERT_EQ(chain.size(), kLinkBytes);
  EXPECT_EQ(chain, std::string(kFirstLine) + "\nold=" + Hex(k[0].publicKey) + "\nnew=" + Hex(k[1].publicKey) +
                       "\nsignature=" + chain.substr(chain.size() - 129));
  const Followed f = FollowChain(chain, k[0].publicKey);
  EXPECT_EQ(f.problem, "");
  EXPECT_EQ(f.newest, k[1].publicKey);
  EXPECT_EQ(f.steps, 1u);
  // The newest key has nowhere to go: the chain gives no key for it.
  EXPECT_NE(FollowChain(chain, k[1].publicKey).problem, "");
}

TEST(KeyRotation, AChainOfThreeLinksIsFollowedFromEachOfItsOldKeys) {
  const std::vector<signing::KeyPair> k = Keys(4);
  const std::string chain = Chain(k);
  const Parsed p = ReadChain(chain);
  ASSERT_TRUE(p.ok) << p.problem;
  ASSERT_EQ(p.links.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(p.links[i].oldKey, k[i].publicKey);
    EXPECT_EQ(p.links[i].newKey, k[i + 1].publicKey);
    EXPECT_EQ(ComposeLink(p.links[i]), chain.substr(i * kLinkBytes, kLinkBytes));
    const Followed f = FollowChain(chain, k[i].publicKey);
    EXPECT_EQ(f.problem, "") << "from key " << i;
    EXPECT_EQ(f.newest, k[3].publicKey) << "from key " << i;
    EXPECT_EQ(f.steps, 3 - i) << "from key " << i;
  }
}

TEST(KeyRotation, TheLongestChainIsTakenAndOneLinkMoreIsNot) {
  const std::vector<signing::KeyPair> k = Keys(kMaxLinks + 2);
  const std::vector<signing::KeyPair> longest(k.begin(), k.end() - 1);
  const Followed f = FollowChain(Chain(longest), k[0].publicKey);
  EXPECT_EQ(f.problem, "");
  EXPECT_EQ(f.steps, kMaxLinks);
  EXPECT_NE(FollowChain(Chain(k), k[0].publicKey).problem, "");
}

TEST(KeyRotation, DamagedForgedAndDisorderedChainsAreRefusedWhole) {
  const std::vector<signing::KeyPair> k = Keys(5);  // k[4]: another party's key
  const signing::KeyPair& thief = k[4];
  const std::string l01 = Step(k[0], k[1]), l12 = Step(k[1], k[2]), l23 = Step(k[2], k[3]);
  const std::string good = l01 + l12 + l23;
  ASSERT_EQ(FollowChain(good, k[0].publicKey).problem, "");

  auto replaced = [](std::string text, size_t at, const std::string& with) {
    return text.replace(at, with.size(), with);
  };
  const size_t sigAt = kLinkBytes + std::string(kFirstLine).size() + 1 + 69 + 69 + 10;  // link 2's signature
  std::string flipped = good;
  flipped[sigAt] = flipped[sigAt] == '0' ? '1' : '0';
  std::string newChanged = good;  // link 2 names another new key after it was signed
  newChanged.replace(kLinkBytes + 23 + 69 + 4, 64, Hex(thief.publicKey));
  std::string upper = good;
  for (size_t i = 23 + 4; i < 23 + 4 + 64; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string statement = signedstatement::ComposeStatement(
      signedstatement::ComposeSignedPart({7, std::string(64, 'a'), 1767225600}), signing::Signature{});

  struct Case {
    const char* what;
    std::string bytes;
    const signing::KeyPair* from;
  };
  const std::vector<Case> cases = {
      {"empty", "", &k[0]},
      {"an HTML page", "<html><body>404 Not Found</body></html>\n", &k[0]},
      {"a signed statement in its place", statement, &k[0]},
      {"another format", replaced(good, 0, "gyrelot key rotation 2"), &k[0]},
      {"a link missing in the middle", l01 + l23, &k[0]},
      {"the links out of order", l12 + l01 + l23, &k[0]},
      {"the last two swapped", l01 + l23 + l12, &k[0]},
      {"a link signed by another key", l01 + LinkText(thief, k[1].publicKey, thief.publicKey), &k[0]},
      {"a link signed by its new key", l01 + LinkText(k[2], k[1].publicKey, k[2].publicKey) + l23, &k[0]},
      {"a signature with a bit changed", flipped, &k[0]},
      {"the new key changed after signing", newChanged, &k[0]},
      {"damage before the installation's key", upper, &k[2]},
      {"a link missing before the installation's key", l01 + l23, &k[2]},
      {"a link back to an earlier key", l01 + l12 + Step(k[2], k[0]), &k[0]},
      {"a link back to the key before", l01 + Step(k[1], k[0]), &k[0]},
      {"a link to the same key", Step(k[0], k[0]), &k[0]},
      {"a chain that does not hold the key", l12 + l23, &k[0]},
      {"a chain of another party", Step(thief, k[0]), &k[3]},
      {"uppercase hex", upper, &k[0]},
      {"CR LF line ends", crlf, &k[0]},
      {"no line end at the end", good.substr(0, good.size() - 1), &k[0]},
      {"a blank line at the end", good + "\n", &k[0]},
      {"a blank line between links", l01 + "\n" + l12, &k[0]},
      {"a line more", good + "comment=1\n", &k[0]},
      {"a NUL inside", replaced(good, kLinkBytes + 30, std::string(1, '\0')), &k[0]},
      {"far too long", std::string(kMaxChainBytes + 1, 'a'), &k[0]},
  };
  for (const Case& c : cases) {
    const Followed f = FollowChain(c.bytes, c.from->publicKey);
    EXPECT_NE(f.problem, "") << c.what;
  }
  // Never reads past what it was given: a view cut anywhere inside a good chain is
  // refused (a cut at a link's end leaves a shorter chain that is still one).
  for (size_t n = 0; n < good.size(); ++n) {
    const Parsed p = ParseChain(std::string_view(good).substr(0, n));
    EXPECT_EQ(p.ok, n != 0 && n % kLinkBytes == 0) << n;
  }
}

// An installation verifies the links from its own key on, each with a key it already
// trusts; a forged link before its key cannot move it (and is no key it would ever
// hand to the crypto library), while an installation at that link's key refuses it.
TEST(KeyRotation, OnlyTheLinksFromTheInstallationsKeyOnAreVerified) {
  const std::vector<signing::KeyPair> k = Keys(4);  // k[3]: another party's key
  const std::string forged = LinkText(k[3], k[0].publicKey, k[1].publicKey) + Step(k[1], k[2]);
  const Followed fromSecond = FollowChain(forged, k[1].publicKey);
  EXPECT_EQ(fromSecond.problem, "");
  EXPECT_EQ(fromSecond.newest, k[2].publicKey);
  EXPECT_EQ(fromSecond.steps, 1u);
  EXPECT_NE(FollowChain(forged, k[0].publicKey).problem, "");
  // A crafted old key (here y = 1, which the crypto library cannot take) in a link the
  // installation does not start from is never verified.
  PublicKey crafted{};
  crafted[0] = 1;
  const std::string craftedFirst = LinkText(k[3], crafted, k[1].publicKey) + Step(k[1], k[2]);
  EXPECT_EQ(FollowChain(craftedFirst, k[1].publicKey).problem, "");
  EXPECT_NE(FollowChain(craftedFirst, k[0].publicKey).problem, "");
}

TEST(KeyRotation, TheReasonsSayWhatIsWrong) {
  const std::vector<signing::KeyPair> k = Keys(4);
  const std::string l01 = Step(k[0], k[1]), l12 = Step(k[1], k[2]), l23 = Step(k[2], k[3]);
  struct Case {
    std::string bytes;
    const signing::KeyPair* from;
    const char* reasonHas;
  };
  const std::vector<Case> cases = {
      {l01 + l23, &k[0], "第2条轮换记录的旧公钥不是上一条记录的新公钥"},
      {l01 + LinkText(k[2], k[1].publicKey, k[2].publicKey), &k[0], "第2条轮换记录的签名无法用其旧公钥验证"},
      {l01 + Step(k[1], k[0]), &k[0], "已经出现过"},
      {l12 + l23, &k[0], "配置的公钥不在轮换链中"},
      {l01 + l12, &k[2], "没有比配置的公钥更新的公钥"},
      {l01.substr(0, 200), &k[0], "第1条轮换记录不完整"},
  };
  for (const Case& c : cases) {
    const std::string problem = FollowChain(c.bytes, c.from->publicKey).problem;
    EXPECT_NE(problem.find(c.reasonHas), std::string::npos) << c.reasonHas << " / " << problem;
  }
}
