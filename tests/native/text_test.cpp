// The text helpers every part shares: the one reading of whole decimal numbers
// (text/decimal.h: the game's argument, the updater's journal and statement, the
// manifest's sizes, the servers' options; the whole text, checked against the type)
// and hexadecimal bytes (text/hex.h: digests, keys, signatures).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "text/decimal.h"
#include "text/hex.h"

namespace {

TEST(Decimal, TheWholeTextIsTheNumberAndTheTypeHoldsIt) {
  struct Case {
    const char* text;
    std::optional<int32_t> asInt32;
    std::optional<uint64_t> asUint64;
  } cases[] = {
      {"0", 0, 0u},
      {"1001", 1001, 1001u},
      {"2147483647", 2147483647, 2147483647u},
      {"2147483648", std::nullopt, 2147483648u},
      {"-2147483648", INT32_MIN, std::nullopt},
      {"-1", -1, std::nullopt},
      {"007", 7, 7u},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"5x", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(txt::ParseWhole<int32_t>(k.text), k.asInt32) << '"' << k.text << '"';
    EXPECT_EQ(txt::ParseWhole<uint64_t>(k.text), k.asUint64) << '"' << k.text << '"';
    EXPECT_EQ(txt::WholeOr0<int32_t>(k.text), k.asInt32.value_or(0)) << '"' << k.text << '"';
  }
  // Only the bytes of the view count, not what follows them.
  EXPECT_EQ(txt::ParseWhole<int32_t>(std::string_view("12345", 3)), 123);
}

TEST(Hex, RoundTrip) {
  const unsigned char bytes[] = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(txt::HexLower(bytes, 4), "007f80ff");
  unsigned char back[4];
  ASSERT_TRUE(txt::FromHex("007F80ff", back, 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 4),
            std::string(reinterpret_cast<const char*>(bytes), 4));
  EXPECT_FALSE(txt::FromHex("007f80f", back, 4));
  EXPECT_FALSE(txt::FromHex("007f80fg", back, 4));
  EXPECT_FALSE(txt::FromHex("007f80ff00", back, 4));
}

}  // namespace
