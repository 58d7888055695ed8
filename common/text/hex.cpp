/*
 * Converts bytes to lowercase hex text and parses hex text of an exact length back into a caller's
 * buffer.
 */
#include "text/hex.h"

namespace txt {

std::string HexLower(const unsigned char* bytes, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    // The high nibble comes first, so 0xA7 becomes "a7".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

bool FromHex(std::string_view hex, unsigned char* out, size_t len) {
  if (hex.size() != len * 2) return false;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Digit pairs map to bytes in order: "0aFF" with len 2 gives 0x0A, 0xFF. A bad digit stops the
  // loop with the earlier bytes already written.
  for (size_t i = 0; i < len; ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

}  // namespace txt
