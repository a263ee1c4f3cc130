// Picture pixels as numbers people read and type: exact decimals in plain notation, and what typed text is a number.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>

#include "base/Decimal.h"
#include "caption/CaptionText.h"

namespace {

TEST(ExactDecimal, ShortestPlainDecimalOfTheFloat) {
  // 1e-5 must come out as 0.00001, although the exponent form is shorter. 3.0000002 is the float
  // next above 3, so dropping its last digit would read back as 3.
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0"},
      {44.0f, "44"},
      {-3.0f, "-3"},
      {12.5f, "12.5"},
      {0.1f, "0.1"},
      {1e-5f, "0.00001"},
      {1234.5677f, "1234.5677"},
      {16777216.0f, "16777216"},
      {3.0000002f, "3.0000002"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(ExactDecimal(value), text) << text;
}

TEST(ExactDecimal, ReadsBackBitForBit) {
  // The fixed seed repeats the same sequence of bit patterns, which covers subnormals, both signs
  // and extreme exponents. Infinities and NaN, about 1 pattern in 256, are skipped.
  std::mt19937 random(22);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    const auto value = std::bit_cast<float>(bits(random));
    if (!std::isfinite(value)) continue;
    const std::string text = ExactDecimal(value);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    const std::optional<float> back = ParseDecimal(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Bits are compared because -0.0 == 0.0 would hide a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(value)) << text;
  }
}

TEST(ParseDecimal, NumbersAndEverythingElse) {
  const std::pair<const char*, std::optional<float>> cases[] = {
      {"12", 12.0f},         {" 12.5 ", 12.5f},     {"+7", 7.0f},           {"-0.25", -0.25f},
      {".5", 0.5f},          {"1e2", 100.0f},       {"12,5", std::nullopt}, {"12px", std::nullopt},
      {"", std::nullopt},    {"  ", std::nullopt},  {"+-1", std::nullopt},  {"+ 1", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e39", std::nullopt}, {"0x10", std::nullopt},
  };
  // Blanks around a number are accepted, but one after the sign is not. 1e39 is refused because
  // the largest float is about 3.4e38.
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseDecimal(text), expected) << '"' << text << '"';
}

TEST(RangeText, LeftTopRightBottomExactly) {
  EXPECT_EQ(RangeText({0, 0, 44, 44}), "0,0,44,44");
  EXPECT_EQ(RangeText({2.5f, 0.1f, 46.5f, 1e-5f}), "2.5,0.1,46.5,0.00001");
}

TEST(ToUtf8, EncodesUtf16AndReplacesLoneSurrogates) {
  // The expected literal is split before the 9 because a hex escape takes every hex digit that
  // follows, so \xA79 would be one escape. The b's below are split off for the same reason.
  EXPECT_EQ(ToUtf8(u"Buy \u00a79 \u4e2d \U0001F600"),
            "Buy \xC2\xA7"
            "9 \xE4\xB8\xAD \xF0\x9F\x98\x80");
  EXPECT_EQ(ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)}),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(ToU16(ToUtf8(u"Ausschneiden \u05d0")), u"Ausschneiden \u05d0");
}

}  // namespace
