// Whole decimal numbers in text: the one reading of a number that the programs, the
// tools and the servers share. The whole text is the number: no blank, no "+", a "-"
// only for a signed type, nothing after the digits, and a value the type holds.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace txt {

template <class Int>
std::optional<Int> ParseWhole(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Int value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// ParseWhole, with 0 for a text that is not such a number.
template <class Int>
Int WholeOr0(std::string_view text) {
  return ParseWhole<Int>(text).value_or(Int{0});
}

}  // namespace txt
