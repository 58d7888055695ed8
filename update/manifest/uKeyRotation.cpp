/*
 * Reads and writes the key rotation chain. ComposeSignedPart and ComposeLink build each four-line
 * link. ParseChain checks the form of each link, that each link follows the one before, and that
 * no key repeats, without using any key. ReadChain and FollowChain take ParseChain's links and add
 * signing::Verify: ReadChain verifies every link, while FollowChain first finds the link whose old
 * key is the trusted one and verifies from there to the end. Each refusal is a Chinese reason that
 * names the link by its position, counted from one.
 */
#include "uKeyRotation.h"

#include "text/hex.h"
#include "uSigning.h"

namespace keyrotation {

namespace {

// The field of one line "name=<lowercase hex>" into `out`; false on anything else.
bool ParseHexLine(std::string_view line, std::string_view name, unsigned char* out, size_t len) {
  // The exact length is checked first. For "old" with a 32-byte key that is 3 + 1 + 64 = 68
  // characters; any other size, another name or a missing '=' is refused before any digit is read.
  if (line.size() != name.size() + 1 + 2 * len || line.substr(0, name.size()) != name ||
      line[name.size()] != '=')
    return false;
  const std::string_view hex = line.substr(name.size() + 1);
  // Uppercase digits are refused here, whatever FromHex would accept, so each key and signature
  // has one spelling only.
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return txt::FromHex(hex, out, len);
}

Parsed Refuse(std::string problem) {
  Parsed p;
  p.problem = std::move(problem);
  return p;
}

// The index counts from zero and the text from one: Nth(0) names the first link.
std::string Nth(size_t index) {
  return "第" + std::to_string(index + 1) + "条轮换记录";
}

}  // namespace

std::string ComposeSignedPart(const PublicKey& oldKey, const PublicKey& newKey) {
  return std::string(kFirstLine) + "\n" + "old=" + txt::HexLower(oldKey.data(), oldKey.size()) + "\n" +
         "new=" + txt::HexLower(newKey.data(), newKey.size()) + "\n";
}

std::string ComposeLink(const Link& link) {
  return ComposeSignedPart(link.oldKey, link.newKey) +
         "signature=" + txt::HexLower(link.signature.data(), link.signature.size()) + "\n";
}

Parsed ParseChain(std::string_view bytes) {
  // The bound keeps the link count within kMaxLinks too: every link is kLinkBytes.
  if (bytes.size() > kMaxChainBytes)
    return Refuse("文件长度超过" + std::to_string(kMaxLinks) + "条轮换记录的上限");
  if (bytes.empty()) return Refuse("文件中没有轮换记录");
  Parsed p;
  size_t pos = 0;
  // Each pass takes exactly four LF-ended lines. A last link without its final LF, or a partial
  // link left at the end, makes find return npos and is refused as incomplete. A CR before an LF
  // stays in the line and fails the exact comparisons below.
  while (pos < bytes.size()) {
    const size_t index = p.links.size();
    std::string_view lines[4];
    for (std::string_view& line : lines) {
      const size_t lf = bytes.find('\n', pos);
      if (lf == std::string_view::npos) return Refuse(Nth(index) + "不完整");
      line = bytes.substr(pos, lf - pos);
      pos = lf + 1;
    }
    if (lines[0] != kFirstLine) return Refuse(Nth(index) + "不是本格式的轮换记录");
    Link link;
    if (!ParseHexLine(lines[1], "old", link.oldKey.data(), link.oldKey.size()))
      return Refuse(Nth(index) + "的旧公钥（old=）不是64位小写十六进制数字");
    if (!ParseHexLine(lines[2], "new", link.newKey.data(), link.newKey.size()))
      return Refuse(Nth(index) + "的新公钥（new=）不是64位小写十六进制数字");
    if (!ParseHexLine(lines[3], "signature", link.signature.data(), link.signature.size()))
      return Refuse(Nth(index) + "的签名（signature=）不是128位小写十六进制数字");
    // With links A→B and B→C, the second link's old key must be B. A missing or reordered link
    // fails here.
    if (index > 0 && link.oldKey != p.links.back().newKey)
      return Refuse(Nth(index) + "的旧公钥不是上一条记录的新公钥（记录缺失或顺序错乱）");
    // A key that came before would make a loop: the chain would lead back to it.
    bool repeated = link.newKey == link.oldKey;
    // The new key is compared with both keys of every earlier link. After A→B and B→C, a third
    // link C→A or C→B is refused.
    for (const Link& earlier : p.links)
      repeated = repeated || earlier.oldKey == link.newKey || earlier.newKey == link.newKey;
    if (repeated) return Refuse(Nth(index) + "的新公钥在链中已经出现过（公钥只能向前轮换）");
    p.links.push_back(link);
  }
  // ok is set only here. Every refusal returns a fresh Parsed with ok false and no links.
  p.ok = true;
  return p;
}

Parsed ReadChain(std::string_view bytes) {
  Parsed p = ParseChain(bytes);
  if (!p.ok) return p;
  for (size_t i = 0; i < p.links.size(); ++i) {
    const Link& link = p.links[i];
    // Each link is verified with its own old key, the first link's included, and that key is taken
    // from the file itself.
    if (!signing::Verify(link.oldKey, ComposeSignedPart(link.oldKey, link.newKey), link.signature))
      return Refuse(Nth(i) + "的签名无法用其旧公钥验证");
  }
  return p;
}

Followed FollowChain(std::string_view bytes, const PublicKey& from) {
  Followed f;
  const Parsed chain = ParseChain(bytes);
  if (!chain.ok) {
    f.problem = chain.problem;
    return f;
  }
  size_t start = 0;
  while (start < chain.links.size() && chain.links[start].oldKey != from) ++start;
  // Here `from` is no link's old key. If it equals the last new key, the installation already has
  // the newest key, which gets its own message. links is not empty here, because ParseChain
  // refuses empty input.
  if (start == chain.links.size()) {
    f.problem =
        from == chain.links.back().newKey ? "链中没有比配置的公钥更新的公钥" : "配置的公钥不在轮换链中";
    return f;
  }
  // Each link with a key already trusted: `from`, then the key the link before vouched
  // for (the parser made sure that each link's old key is the previous one's new key).
  for (size_t i = start; i < chain.links.size(); ++i) {
    const Link& link = chain.links[i];
    if (!signing::Verify(link.oldKey, ComposeSignedPart(link.oldKey, link.newKey), link.signature)) {
      f.problem = Nth(i) + "的签名无法用其旧公钥验证";
      return f;
    }
  }
  // For the chain A→B, B→C, C→D and from = B: start is 1, links 1 and 2 are verified, newest is D
  // and steps is 3 − 1 = 2.
  f.newest = chain.links.back().newKey;
  f.steps = chain.links.size() - start;
  return f;
}

}  // namespace keyrotation
