/*
 * Builds and checks the signed statement "Versions.sig". ComposeSignedPart and ComposeStatement
 * write the text that ParseStatement reads back. The parser keeps the exact bytes it received up
 * to the signature line, so the signature is verified over those bytes and not over a composed
 * copy. CheckStatement runs the parser, then signing::Verify with the expected key, then compares
 * version, expiry and manifest digest. It returns the first failure as a Chinese reason, or ""
 * when every check passes.
 */
#include "uSignedStatement.h"

#include "text/decimal.h"
#include "text/hex.h"
#include "uSigning.h"

namespace signedstatement {

namespace {

// True only for exactly `len` characters, each 0-9 or a-f.
bool IsLowerHex(std::string_view s, size_t len) {
  if (s.size() != len) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Digits only: no sign, no blank, no leading "+" that from_chars would not take anyway,
// and no leading zero: a statement has one spelling, the one publish writes.
template <class Int>
bool ParseDecimal(std::string_view s, Int& out) {
  // "0" passes, while "07", "" and anything longer than 19 characters are refused before
  // ParseWhole is asked. `out` is written only when ParseWhole returns a value.
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  const std::optional<Int> value = txt::ParseWhole<Int>(s);
  if (value) out = *value;
  return value.has_value();
}

Parsed Refuse(std::string problem) {
  Parsed p;
  p.problem = std::move(problem);
  return p;
}

}  // namespace

std::string ComposeSignedPart(const Statement& statement) {
  return std::string(kFirstLine) + "\n" + "version=" + std::to_string(statement.version) + "\n" +
         "manifest-sha256=" + statement.manifestSha256 + "\n" +
         "expires=" + std::to_string(statement.expires) + "\n";
}

std::string ComposeStatement(const std::string& signedPart, const Signature& signature) {
  return signedPart + "signature=" + txt::HexLower(signature.data(), signature.size()) + "\n";
}

Parsed ParseStatement(std::string_view bytes) {
  if (bytes.size() > kMaxStatementBytes) return Refuse("长度超过签名声明的上限");
  // The lines, each without its LF; the last one may lack it.
  std::string_view lines[6];
  size_t lineEnd[6] = {};
  size_t count = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    // A single LF after the signature line brings pos to the end, so the loop stops with count 5.
    // "...\n\n" leaves one byte after the fifth line, which would start a sixth line and is
    // refused here.
    if (count == 5) return Refuse("行数多于签名声明");
    const size_t lf = bytes.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? bytes.size() : lf;
    lines[count] = bytes.substr(pos, end - pos);
    // lineEnd counts the LF itself, so lineEnd[3] is the byte just after the expires line's LF,
    // where the signed part ends.
    lineEnd[count] = lf == std::string_view::npos ? bytes.size() : lf + 1;
    ++count;
    pos = lineEnd[count - 1];
  }
  if (count != 5) return Refuse("行数少于签名声明");
  if (lines[0] != kFirstLine) return Refuse("不是本格式的签名声明");

  static const char* const kKeys[] = {"version=", "manifest-sha256=", "expires=", "signature="};
  std::string_view values[4];
  for (size_t i = 0; i < 4; ++i) {
    std::string_view line = lines[i + 1];
    // CR LF is allowed only after the signature, which a file transfer may have added.
    if (i == 3 && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view key = kKeys[i];
    if (line.substr(0, key.size()) != key)
      return Refuse("第" + std::to_string(i + 2) + "行不是 " + std::string(key.substr(0, key.size() - 1)));
    values[i] = line.substr(key.size());
  }

  Parsed p;
  // A version of 0 is refused, since versions start at 1; expires has no lower bound beyond being
  // digits.
  if (!ParseDecimal(values[0], p.statement.version) || p.statement.version < 1)
    return Refuse("version 不是正确的版本号");
  if (!IsLowerHex(values[1], 64)) return Refuse("manifest-sha256 不是64位小写十六进制数字");
  p.statement.manifestSha256 = std::string(values[1]);
  if (!ParseDecimal(values[2], p.statement.expires)) return Refuse("expires 不是正确的时间");
  if (!IsLowerHex(values[3], 128) || !txt::FromHex(values[3], p.signature.data(), p.signature.size()))
    return Refuse("signature 不是128位小写十六进制数字");
  p.signedPart = std::string(bytes.substr(0, lineEnd[3]));
  p.ok = true;
  return p;
}

std::string CheckStatement(std::string_view bytes, const Expectation& expected) {
  const Parsed p = ParseStatement(bytes);
  if (!p.ok) return "Versions.sig 不是有效的签名声明：" + p.problem;
  // The signature is checked before any field is compared, so the comparisons below run only on a
  // statement signed by expected.key.
  if (!signing::Verify(expected.key, p.signedPart, p.signature)) return "Versions.sig 的签名无法用公钥验证";
  const Statement& s = p.statement;
  if (s.version != expected.publishedVersion)
    return "签名的版本 " + std::to_string(s.version) + " 不是服务器发布的版本 " +
           std::to_string(expected.publishedVersion);
  // The signed version must be strictly higher: with 7 installed, a statement for 7 is refused.
  if (s.version <= expected.installedVersion)
    return "签名的版本 " + std::to_string(s.version) + " 不高于已安装的版本 " +
           std::to_string(expected.installedVersion);
  // An expiry equal to `now` already counts as expired.
  if (s.expires <= expected.now) return "签名声明已于 " + std::to_string(s.expires) + " 过期";
  if (s.manifestSha256 != expected.manifestSha256) return "Versions.txt 不是签名时的版本信息";
  return std::string();
}

}  // namespace signedstatement
