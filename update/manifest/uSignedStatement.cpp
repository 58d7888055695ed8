#include "uSignedStatement.h"

#include <charconv>

#include "uSigning.h"

namespace signedstatement {

namespace {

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
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

Parsed Refuse(std::string problem) {
  Parsed p;
  p.problem = std::move(problem);
  return p;
}

}  // namespace

std::string ToHex(const unsigned char* bytes, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

bool FromHex(std::string_view hex, unsigned char* out, size_t len) {
  if (hex.size() != len * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < len; ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

std::string ComposeSignedPart(const Statement& statement) {
  return std::string(kFirstLine) + "\n" + "version=" + std::to_string(statement.version) + "\n" +
         "manifest-sha256=" + statement.manifestSha256 + "\n" +
         "expires=" + std::to_string(statement.expires) + "\n";
}

std::string ComposeStatement(const std::string& signedPart, const Signature& signature) {
  return signedPart + "signature=" + ToHex(signature.data(), signature.size()) + "\n";
}

Parsed ParseStatement(std::string_view bytes) {
  if (bytes.size() > kMaxStatementBytes) return Refuse("longer than a statement can be");
  // The lines, each without its LF; the last one may lack it.
  std::string_view lines[6];
  size_t lineEnd[6] = {};
  size_t count = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (count == 5) return Refuse("more lines than a statement has");
    const size_t lf = bytes.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? bytes.size() : lf;
    lines[count] = bytes.substr(pos, end - pos);
    lineEnd[count] = lf == std::string_view::npos ? bytes.size() : lf + 1;
    ++count;
    pos = lineEnd[count - 1];
  }
  if (count != 5) return Refuse("fewer lines than a statement has");
  if (lines[0] != kFirstLine) return Refuse("not a signed manifest statement of this format");

  static const char* const kKeys[] = {"version=", "manifest-sha256=", "expires=", "signature="};
  std::string_view values[4];
  for (size_t i = 0; i < 4; ++i) {
    std::string_view line = lines[i + 1];
    // CR LF is allowed only after the signature, which a file transfer may have added.
    if (i == 3 && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view key = kKeys[i];
    if (line.substr(0, key.size()) != key)
      return Refuse("line " + std::to_string(i + 2) + " is not " +
                    std::string(key.substr(0, key.size() - 1)));
    values[i] = line.substr(key.size());
  }

  Parsed p;
  if (!ParseDecimal(values[0], p.statement.version) || p.statement.version < 1) return Refuse("bad version");
  if (!IsLowerHex(values[1], 64)) return Refuse("bad manifest-sha256");
  p.statement.manifestSha256 = std::string(values[1]);
  if (!ParseDecimal(values[2], p.statement.expires)) return Refuse("bad expires");
  if (!IsLowerHex(values[3], 128) || !FromHex(values[3], p.signature.data(), p.signature.size()))
    return Refuse("bad signature");
  p.signedPart = std::string(bytes.substr(0, lineEnd[3]));
  p.ok = true;
  return p;
}

std::string CheckStatement(std::string_view bytes, const Expectation& expected) {
  const Parsed p = ParseStatement(bytes);
  if (!p.ok) return "Versions.sig: " + p.problem;
  if (!signing::Verify(expected.key, p.signedPart, p.signature))
    return "the signature does not verify with the configured key";
  const Statement& s = p.statement;
  if (s.version != expected.publishedVersion)
    return "the signed version " + std::to_string(s.version) + " is not the published version " +
           std::to_string(expected.publishedVersion);
  if (s.version <= expected.installedVersion)
    return "the signed version " + std::to_string(s.version) + " is not above the installed version " +
           std::to_string(expected.installedVersion);
  if (s.expires <= expected.now) return "the statement expired at " + std::to_string(s.expires);
  if (s.manifestSha256 != expected.manifestSha256) return "Versions.txt is not the manifest that was signed";
  return std::string();
}

}  // namespace signedstatement
