// The signed statement "Versions.sig": its parser on good and broken bytes, and the
// checks the updater makes of it, each refusal on its own, with real Ed25519 keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"
#include "uSignedStatement.h"
#include "uSigning.h"

using namespace signedstatement;

namespace {

const std::string kSha(64, 'a');

signing::KeyPair Key() {
  const std::optional<signing::KeyPair> key = signing::GenerateKeyPair();
  EXPECT_TRUE(key.has_value());
  return key.value_or(signing::KeyPair{});
}

std::string Signed(const signing::KeyPair& key, const Statement& s) {
  const std::string part = ComposeSignedPart(s);
  const std::optional<signing::Signature> sig = signing::Sign(key, part);
  EXPECT_TRUE(sig.has_value());
  return ComposeStatement(part, sig.value_or(signing::Signature{}));
}

}  // namespace

TEST(Signing, SignsAndVerifiesOnlyTheExactMessageWithTheRightKey) {
  const signing::KeyPair a = Key(), b = Key();
  EXPECT_NE(a.publicKey, b.publicKey);
  const std::optional<signing::Signature> sig = signing::Sign(a, "message");
  ASSERT_TRUE(sig);
  EXPECT_TRUE(signing::Verify(a.publicKey, "message", *sig));
  EXPECT_FALSE(signing::Verify(b.publicKey, "message", *sig));
  EXPECT_FALSE(signing::Verify(a.publicKey, "messagf", *sig));
  signing::Signature flipped = *sig;
  flipped[10] ^= 1;
  EXPECT_FALSE(signing::Verify(a.publicKey, "message", flipped));
  // Halves of two different pairs make no key that signs.
  signing::KeyPair mixed = a;
  mixed.publicKey = b.publicKey;
  EXPECT_FALSE(signing::Sign(mixed, "message"));
}

// Keys that the crypto library would abort the process on (a y coordinate that fits in
// fewer machine words than the field; the 32-bit build's words are smaller) are
// refused before they reach it: a mistyped PublicKey= or a crafted key must not end
// the updater.
TEST(Signing, KeysTheLibraryCannotTakeVerifyNothing) {
  struct Case {
    const char* what;
    size_t nonZeroBytes;  // the low bytes set, the rest zero
    bool usable;
  } cases[] = {
      {"all zeros", 0, false},         {"y = 1", 1, false},
      {"top 8 bytes zero", 24, false}, {"top 4 bytes zero", 28, false},
      {"top 3 bytes zero", 29, true},  {"a whole key", 32, true},
  };
  for (const auto& c : cases) {
    signing::PublicKey key{};
    for (size_t i = 0; i < c.nonZeroBytes; ++i) key[i] = 0x5A;
    EXPECT_EQ(signing::UsableKey(key), c.usable) << c.what;
    signing::Signature sig{};
    sig[0] = 1;
    EXPECT_FALSE(signing::Verify(key, "message", sig)) << c.what;  // and no abort
  }
  // Only the sign bit set in the top byte: still no usable y.
  signing::PublicKey signOnly{};
  signOnly[0] = 1;
  signOnly[31] = 0x80;
  EXPECT_FALSE(signing::UsableKey(signOnly));
}

TEST(Signing, Sha256OfBytesAndFiles) {
  EXPECT_EQ(signing::Sha256OfBytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(signing::Sha256OfBytes("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  TempDir dir;
  std::string big(600 * 1024, 'x');  // over one read chunk
  big[0] = 'y';                      // the head counts, unlike in the manifest's MD5
  dir.Write("big.bin", big);
  EXPECT_EQ(signing::FileSha256(dir.File("big.bin")), signing::Sha256OfBytes(big));
  dir.Write("empty.bin", "");
  EXPECT_EQ(signing::FileSha256(dir.File("empty.bin")), signing::Sha256OfBytes(""));
  EXPECT_FALSE(signing::FileSha256(dir.File("missing.bin")));
}

TEST(SignedStatement, ComposedStatementParsesBack) {
  const signing::KeyPair key = Key();
  const std::string bytes = Signed(key, {7, kSha, 1767225600});
  EXPECT_EQ(bytes.substr(0, bytes.find("signature=")),
            "gyrelot signed manifest 1\nversion=7\nmanifest-sha256=" + kSha + "\nexpires=1767225600\n");
  for (const std::string& text :
       {bytes, bytes.substr(0, bytes.size() - 1), bytes.substr(0, bytes.size() - 1) + "\r\n"}) {
    const Parsed p = ParseStatement(text);
    ASSERT_TRUE(p.ok) << p.problem;
    EXPECT_EQ(p.statement.version, 7);
    EXPECT_EQ(p.statement.manifestSha256, kSha);
    EXPECT_EQ(p.statement.expires, 1767225600);
    EXPECT_EQ(p.signedPart, ComposeSignedPart({7, kSha, 1767225600}));
    EXPECT_TRUE(signing::Verify(key.publicKey, p.signedPart, p.signature));
  }
}

TEST(SignedStatement, RefusesWhatIsNoStatement) {
  const std::string sig = "signature=" + std::string(128, '0') + "\n";
  const std::string head = "gyrelot signed manifest 1\n";
  const std::string good = head + "version=7\nmanifest-sha256=" + kSha + "\nexpires=100\n";
  ASSERT_TRUE(ParseStatement(good + sig).ok);
  const std::vector<std::string> bad = {
      "",
      "<html>not found</html>",
      good,                                                                   // unsigned
      "gyrelot signed manifest 2\n" + good.substr(head.size()) + sig,         // another format
      head + "version=7\nexpires=100\nmanifest-sha256=" + kSha + "\n" + sig,  // out of order
      head + "version=7\nversion=8\nmanifest-sha256=" + kSha + "\n" + sig,
      head + "version=-7\nmanifest-sha256=" + kSha + "\nexpires=100\n" + sig,
      head + "version=0\nmanifest-sha256=" + kSha + "\nexpires=100\n" + sig,
      head + "version= 7\nmanifest-sha256=" + kSha + "\nexpires=100\n" + sig,
      head + "version=99999999999\nmanifest-sha256=" + kSha + "\nexpires=100\n" + sig,
      head + "version=07\nmanifest-sha256=" + kSha + "\nexpires=100\n" + sig,  // a second spelling
      head + "version=7\nmanifest-sha256=" + kSha + "\nexpires=0100\n" + sig,  // of the same numbers
      head + "version=7\r\nmanifest-sha256=" + kSha + "\nexpires=100\n" + sig,
      head + "version=7\nmanifest-sha256=" + std::string(64, 'A') + "\nexpires=100\n" + sig,
      head + "version=7\nmanifest-sha256=" + kSha + "0\nexpires=100\n" + sig,
      head + "version=7\nmanifest-sha256=" + kSha + "\nexpires=\n" + sig,
      good + "signature=" + std::string(126, '0') + "\n",
      good + "signature=" + std::string(128, 'g') + "\n",
      good + sig + "\n",  // a line more
      good + sig + "extra=1\n",
      good + "signature=" + std::string(128, '0') + "\n\r",
      std::string(5000, 'a'),
  };
  for (const std::string& text : bad) {
    const Parsed p = ParseStatement(text);
    EXPECT_FALSE(p.ok) << text;
    EXPECT_FALSE(p.problem.empty()) << text;
  }
  // Never reads past what it was given: a view cut inside a good statement is refused.
  const std::string whole = good + sig;
  for (size_t n = 0; n + 1 < whole.size(); n += 7)
    EXPECT_FALSE(ParseStatement(std::string_view(whole).substr(0, n)).ok);
}

TEST(SignedStatement, CheckAcceptsAGoodStatementAndRefusesEachFault) {
  const signing::KeyPair key = Key(), other = Key();
  const int64_t now = 1'700'000'000;
  Expectation expected;
  expected.key = key.publicKey;
  expected.publishedVersion = 7;
  expected.installedVersion = 6;
  expected.now = now;
  expected.manifestSha256 = kSha;

  EXPECT_EQ(CheckStatement(Signed(key, {7, kSha, now + 60}), expected), "");

  std::string tampered = Signed(key, {7, kSha, now + 60});
  tampered.replace(tampered.find("version=7"), 9, "version=8");
  struct Case {
    const char* what;
    std::string bytes;
    Expectation expected;
    const char* reasonHas;
  };
  Expectation installedSame = expected;
  installedSame.installedVersion = 7;
  Expectation otherManifest = expected;
  otherManifest.manifestSha256 = std::string(64, 'b');
  const std::vector<Case> cases = {
      {"no statement", "nothing", expected, "Versions.sig 不是有效的签名声明"},
      {"another key", Signed(other, {7, kSha, now + 60}), expected, "签名无法用公钥验证"},
      {"changed after signing", tampered, expected, "签名无法用公钥验证"},
      {"version not the published one", Signed(key, {8, kSha, now + 60}), expected, "不是服务器发布的版本 7"},
      {"version not above the installed one", Signed(key, {7, kSha, now + 60}), installedSame,
       "不高于已安装的版本 7"},
      {"expired", Signed(key, {7, kSha, now}), expected, "过期"},
      {"manifest changed", Signed(key, {7, kSha, now + 60}), otherManifest, "不是签名时的版本信息"},
  };
  for (const Case& c : cases) {
    const std::string reason = CheckStatement(c.bytes, c.expected);
    EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << c.what << ": " << reason;
  }
}
