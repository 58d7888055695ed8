// Bytes as hexadecimal text and back: digests, keys and signatures in the manifest,
// the signed statement, the key chain and the publish tool's files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace txt {

// Two lowercase digits a byte.
std::string HexLower(const unsigned char* bytes, size_t len);

// Exactly `len` bytes from 2 * `len` digits (either case) into `out`; false, with `out`
// written only in part, for any other text.
bool FromHex(std::string_view hex, unsigned char* out, size_t len);

}  // namespace txt
