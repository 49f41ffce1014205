#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/pad_ports.h"

namespace larkspire {
namespace {

constexpr trellis::PadId kId = {0x03, 0x00, 0x00, 0x00, 0x5e, 0x04, 0x00, 0x00,
                                0x8e, 0x02, 0x00, 0x00, 0x10, 0x01, 0xab, 0xcd};

TEST(ParsePadGuid, Forms) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<trellis::PadId> want;
  };
  const Case cases[] = {
      {"plain digits", "030000005e0400008e0200001001abcd", kId},
      {"grouped 8-4-4-4-12", "030000005e-0400-008e-0200-001001abcd", kId},
      {"grouped as a uuid", "03000000-5e04-0000-8e02-00001001abcd", kId},
      {"upper case", "030000005E0400008E0200001001ABCD", kId},
      {"dashes at both ends and doubled", "--03000000--5e0400008e0200001001abcd-", kId},
      {"31 digits", "030000005e0400008e0200001001abc", std::nullopt},
      {"33 digits", "030000005e0400008e0200001001abcd0", std::nullopt},
      {"empty", "", std::nullopt},
      {"dashes only", "--------", std::nullopt},
      {"letter past f", "030000005e0400008e0200001001abcg", std::nullopt},
      {"space inside", "030000005e0400008e0200001001ab d", std::nullopt},
      {"sign is not a digit", "+30000005e0400008e0200001001abcd", std::nullopt},
      {"braces", "{030000005e0400008e0200001001ab}", std::nullopt},
      {"embedded NUL", std::string("030000005e0400008e0200001001ab\0d", 32), std::nullopt},
      {"non-ASCII bytes", "030000005e0400008e020000100\xc3\xa9" "bcd", std::nullopt},
      {"very long", std::string(100000, 'a'), std::nullopt},
  };
  for (const auto& tc : cases) EXPECT_EQ(parse_pad_guid(tc.text), tc.want) << tc.what;
}

TEST(ParsePadGuid, EveryByteValueRoundTrips) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int v = 0; v < 256; ++v) {
    std::string text(32, '0');
    text[30] = kDigits[v >> 4];
    text[31] = kDigits[v & 15];
    const auto id = parse_pad_guid(text);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ((*id)[15], v);
    EXPECT_EQ((*id)[0], 0);
  }
}

}  // namespace
}  // namespace larkspire
