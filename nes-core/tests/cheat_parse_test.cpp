// Cheat text parsing: letter codes, pokes, joined lists and every error.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cheats/cheat.h"
#include "param_names.h"

namespace nes::cheat_parse_test {
namespace {

// The order here is address, value, compare, while Cheat's own initialisers in the list tests put
// compare first, so values can't be pasted from one to the other.
struct CodeCase {
  std::string text;
  uint16_t address;
  uint8_t value;
  std::optional<uint8_t> compare;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

// GoogleTest requires names that are unique within an instantiation and made of letters, digits
// and underscores, so a new row's text must not map to a name already taken.
std::string code_name(const ::testing::TestParamInfo<CodeCase>& info) {
  return nes::testing::param_name(info.param.text);
}

class CheatCodeDecodes : public ::testing::TestWithParam<CodeCase> {};

// Takes one code at a time, with no joining by plus signs. The ASSERT returns before got is
// dereferenced, which would be undefined for a refused text.
TEST_P(CheatCodeDecodes, ToAddressValueAndCompare) {
  const auto& c = GetParam();
  const auto got = parse_cheat_code(c.text);
  ASSERT_TRUE(got.has_value()) << c.text;
  EXPECT_EQ(got->address, c.address) << c.text;
  EXPECT_EQ(got->value, c.value) << c.text;
  EXPECT_EQ(got->compare, c.compare) << c.text;
}

// Each letter carries four bits that scatter over the result: in ANAAAA the N gives value bits 4-6
// (0x70) and address bit 7 (0x80). Address bit 15 is set even when all letters are A, so letter
// codes reach only 0x8000 and up. Appending AA to SXIOPO keeps the address, but the value drops
// from 0xAD to 0xA5 and the lost bit 3 becomes compare 0x08.
INSTANTIATE_TEST_SUITE_P(
    LetterCodes, CheatCodeDecodes,
    ::testing::Values(
        // A well-known published code.
        CodeCase{"SXIOPO", 0x91D9, 0xAD, std::nullopt},
        // Same letters in another case, with a hyphen and spaces.
        CodeCase{"sxiopo", 0x91D9, 0xAD, std::nullopt}, CodeCase{"SXI-OPO", 0x91D9, 0xAD, std::nullopt},
        CodeCase{"  S X I O P O  ", 0x91D9, 0xAD, std::nullopt}, CodeCase{"sXi-oP o", 0x91D9, 0xAD, std::nullopt},
        // Each letter position alone at the highest value (N = 15) shows
        // where its four bits land.
        CodeCase{"AAAAAA", 0x8000, 0x00, std::nullopt}, CodeCase{"NAAAAA", 0x8000, 0x87, std::nullopt},
        CodeCase{"ANAAAA", 0x8080, 0x70, std::nullopt}, CodeCase{"AANAAA", 0x8070, 0x00, std::nullopt},
        CodeCase{"AAANAA", 0xF008, 0x00, std::nullopt}, CodeCase{"AAAANA", 0x8807, 0x00, std::nullopt},
        CodeCase{"AAAAAN", 0x8700, 0x08, std::nullopt},
        // Bit 3 of the third letter is not used (E = 8).
        CodeCase{"AAEAAA", 0x8000, 0x00, std::nullopt}, CodeCase{"NNNNNN", 0xFFFF, 0xFF, std::nullopt},
        // Eight letters: the sixth letter's bit 3 moves to the compare byte,
        // the value's bit 3 comes from the eighth.
        CodeCase{"AAAAAAAA", 0x8000, 0x00, 0x00}, CodeCase{"AAAAANAA", 0x8700, 0x00, 0x08},
        CodeCase{"AAAAAANA", 0x8000, 0x00, 0x87}, CodeCase{"AAAAAAAN", 0x8000, 0x08, 0x70},
        CodeCase{"NNNNNNNN", 0xFFFF, 0xFF, 0xFF}, CodeCase{"sxio-po-aa", 0x91D9, 0xA5, 0x08}),
    code_name);

// Short numbers are filled with zeros on the left, so abc?f:1 gives address 0x0ABC, compare 0x0F
// and value 0x01. 1FFF and 6000 are the accepted neighbours of the refused range 0x2000-0x5FFF.
INSTANTIATE_TEST_SUITE_P(
    Pokes, CheatCodeDecodes,
    ::testing::Values(CodeCase{"0300:05", 0x0300, 0x05, std::nullopt}, CodeCase{"0300?07:05", 0x0300, 0x05, 0x07},
                      CodeCase{"6000:00", 0x6000, 0x00, std::nullopt}, CodeCase{"1FFF:ff", 0x1FFF, 0xFF, std::nullopt},
                      CodeCase{"0:5", 0x0000, 0x05, std::nullopt}, CodeCase{"abc?f:1", 0x0ABC, 0x01, 0x0F},
                      CodeCase{" 03 00 - ? 7 : 0 5 ", 0x0300, 0x05, 0x07},
                      CodeCase{"FFFF:80", 0xFFFF, 0x80, std::nullopt}),
    code_name);

struct ErrorCase {
  std::string text;
  CheatError error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class CheatTextRefused : public ::testing::TestWithParam<ErrorCase> {};

// One bad code refuses the whole list, including good codes before it.
TEST_P(CheatTextRefused, WithItsError) {
  const auto& c = GetParam();
  const auto got = parse_cheats(c.text);
  ASSERT_FALSE(got.has_value()) << c.text;
  EXPECT_EQ(got.error(), c.error) << c.text;
}

constexpr CheatError kBadForm{CheatError::Kind::BadForm};
CheatError bad_char(char32_t c) { return {CheatError::Kind::BadChar, c, 0}; }
CheatError bad_address(uint16_t a) { return {CheatError::Kind::BadAddress, 0, a}; }

// Some rows fix which error wins when two would fit. A colon makes the text a poke, so 12G4:05 is
// BadForm and not BadChar. Without one, a foreign character wins over a wrong length: SXIO and an
// accented letter make five characters, yet give BadChar. The character is reported in upper case,
// so sxiopb names B.
INSTANTIATE_TEST_SUITE_P(
    All, CheatTextRefused,
    ::testing::Values(ErrorCase{"2002:00", bad_address(0x2002)}, ErrorCase{"5FFF:00", bad_address(0x5FFF)},
                      ErrorCase{"4016?01:00", bad_address(0x4016)}, ErrorCase{"12345:00", kBadForm},
                      ErrorCase{"1234:123", kBadForm}, ErrorCase{":05", kBadForm}, ErrorCase{"1234?:05", kBadForm},
                      ErrorCase{"1234?123:05", kBadForm}, ErrorCase{"12G4:05", kBadForm}, ErrorCase{"1234:", kBadForm},
                      ErrorCase{"1234:05:06", kBadForm},
                      // A malformed poke is BadForm even in the register area.
                      ErrorCase{"2002:123", kBadForm}, ErrorCase{"SXIOPB", bad_char(U'B')},
                      ErrorCase{"sxiopb", bad_char(U'B')}, ErrorCase{"SXIOP", kBadForm}, ErrorCase{"SXIOPOA", kBadForm},
                      ErrorCase{"SXIOPO+BADBAD", bad_char(U'B')}, ErrorCase{"SX1OPO", bad_char(U'1')},
                      ErrorCase{"SXIO\xC3\xA9", bad_char(U'\u00E9')}, ErrorCase{"+", kBadForm}, ErrorCase{"", kBadForm},
                      ErrorCase{" + \t+ ", kBadForm}, ErrorCase{"---", kBadForm},
                      ErrorCase{"SXIOPO+0300:05+2000:01", bad_address(0x2000)}),
    [](const auto& info) { return nes::testing::param_name(info.param.text); });

// Order carries meaning, because the bus applies the first matching patch of an address.
TEST(CheatList, JoinedCodesKeepTextOrder) {
  const auto got = parse_cheats("SXIOPO+0300:05");
  ASSERT_TRUE(got.has_value());
  const std::vector<Cheat> want{Cheat{std::nullopt, 0x91D9, 0xAD}, Cheat{std::nullopt, 0x0300, 0x05}};
  EXPECT_EQ(*got, want);
}

// The empty piece between the two plus signs and the blank one at the end add nothing to the list,
// though a text with no code at all is BadForm.
TEST(CheatList, WhiteSpaceAndEmptyPiecesAroundPlusAreSkipped) {
  // Unicode white space (no-break space, ideographic space) trims too.
  const auto got = parse_cheats(" \t0300?07:05 ++\xC2\xA0SXIOPO\xE3\x80\x80+ ");
  ASSERT_TRUE(got.has_value());
  const std::vector<Cheat> want{Cheat{0x07, 0x0300, 0x05}, Cheat{std::nullopt, 0x91D9, 0xAD}};
  EXPECT_EQ(*got, want);
}

// The first three texts stop inside a two-, three- and four-byte sequence, where a decoder
// trusting the lead byte would run over the end. FF and FE never occur in UTF-8, and the good poke
// after them does not save the list. Which error comes back is left open.
TEST(CheatList, MalformedUtf8NeverReadsPastTheEnd) {
  for (const std::string text : {"\xC3", "SXIO\xE3\x80", "\xF0\x9F\x98", "\xFF\xFE+0300:05"}) {
    const auto got = parse_cheats(text);
    EXPECT_FALSE(got.has_value());
  }
}

// An empty text, a third digit and a sign are refused, not read as 0, cut short or wrapped to
// 0xFF.
TEST(HexByte, OneOrTwoDigits) {
  EXPECT_EQ(parse_hex_byte("7"), 0x07);
  EXPECT_EQ(parse_hex_byte("a5"), 0xA5);
  EXPECT_EQ(parse_hex_byte("FF"), 0xFF);
  EXPECT_EQ(parse_hex_byte(""), std::nullopt);
  EXPECT_EQ(parse_hex_byte("100"), std::nullopt);
  EXPECT_EQ(parse_hex_byte("G1"), std::nullopt);
  EXPECT_EQ(parse_hex_byte("-1"), std::nullopt);
}

}  // namespace
}  // namespace nes::cheat_parse_test
