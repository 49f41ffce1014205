/*
 * Checks how a game's file name is turned into a title and subtitle for display, and how text is
 * lowered for comparison. The names form a table in which each row becomes a test of its own, so
 * one wrong rule shows up as the rows it affects. Lowering is checked in a separate loop with
 * inputs that plain ASCII code would get wrong.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "library/title.h"

namespace trellis::library_title_test {
namespace {

struct TitleCase {
  const char* name;
  // Empty when the name holds no title at all, such as "(USA).nes", ".nes" or one with only spaces
  // before the extension; the caller then has to choose a title itself.
  std::optional<CleanTitle> want;
};

// GoogleTest prints a parameter through this operator, so a failing row shows its file name
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const TitleCase& c) { return os << c.name; }

class CleanTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(CleanTitleTest, GivesTitleAndSubtitle) {
  const auto& c = GetParam();
  const auto got = clean_title(c.name);
  // Must stop the test on a mismatch: the block below reads the expected value whenever a result
  // came back, and that value may be absent.
  ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
  if (got) {
    EXPECT_EQ(got->title, c.want->title);
    EXPECT_EQ(got->subtitle, c.want->subtitle);
  }
}

CleanTitle ct(const char* title, const char* subtitle = "") { return {title, subtitle}; }

// "Mega Stars - Rocket Garden - Night Run (Proto)" has three parts: the middle one is the title,
// and the subtitle joins the third, the first and then the tag. With two parts the first is the
// title unless it is a known series name. Language lists and well-formed versions vanish, so
// "(En,Ja)" and "(V1.2)" leave nothing, while "(En,,Fr)" and "(v1.0a)" do not fit the pattern and
// stay as tags.
INSTANTIATE_TEST_SUITE_P(
    Names, CleanTitleTest,
    testing::Values(
        TitleCase{"Rocket Garden (USA) (Rev 1).nes", ct("Rocket Garden", "USA")},
        TitleCase{"Rocket Garden (Europe) (En,Fr,De).nes", ct("Rocket Garden", "Europe")},
        TitleCase{"Star Path (En,Ja).nes", ct("Star Path")},
        TitleCase{"Star Path (USA, Europe).nes", ct("Star Path", "USA, Europe")},
        TitleCase{"Star Path (V1.2).nes", ct("Star Path")},
        TitleCase{"Star Path (Rev A) (Unl).nes", ct("Star Path", "Unl")},
        TitleCase{"Rocket Garden (Revision 2).nes", ct("Rocket Garden", "Revision 2")},
        TitleCase{"Rocket Garden (Reverse).nes", ct("Rocket Garden")},
        TitleCase{"Tower of Owls, The - Second Flight (Japan) (v1.1) [!].nes",
                  ct("The Tower of Owls", "Second Flight [!] \u00B7 Japan")},
        TitleCase{"Garden, A - Walk.nes", ct("A Garden", "Walk")},
        TitleCase{"Classic NES Series - Rocket Garden (USA).zip", ct("Rocket Garden", "Classic NES Series \u00B7 USA")},
        TitleCase{"Mega Stars - Rocket Garden - Night Run (Proto).nes",
                  ct("Rocket Garden", "Night Run \u00B7 Mega Stars \u00B7 Proto")},
        TitleCase{"Blue  Lake   (Beta 2)  (Hack).nes", ct("Blue Lake", "Beta 2 \u00B7 Hack")},
        TitleCase{"Sky (Ride (Part 2)).nes", ct("Sky", "Ride (Part 2)")},
        TitleCase{"Open (paren game.nes", ct("Open (paren game")},
        TitleCase{"Star Path ) (Beta).nes", ct("Star Path )", "Beta")}, TitleCase{"name.backup", ct("name.backup")},
        TitleCase{"Dir/Sub\\Star Path (Ja).nes", ct("Star Path")}, TitleCase{"(USA).nes", std::nullopt},
        // Extensions: five characters or a "-" stay; an empty one stays.
        TitleCase{"Game.nes-x", ct("Game.nes-x")}, TitleCase{"Game.", ct("Game.")}, TitleCase{".nes", std::nullopt},
        TitleCase{"   .nes", std::nullopt},
        // Version and revision edge cases.
        TitleCase{"Game (v).nes", ct("Game", "v")}, TitleCase{"Game (Rev).nes", ct("Game")},
        TitleCase{"Game (v1.0a).nes", ct("Game", "v1.0a")}, TitleCase{"Game (En,,Fr).nes", ct("Game", "En,,Fr")},
        TitleCase{"Game ().nes", ct("Game")},
        // Series names in any letter case; other two-part names keep order.
        TitleCase{"FAMICOM MINI - Star Path (Japan).nes", ct("Star Path", "FAMICOM MINI \u00B7 Japan")},
        TitleCase{"Game Boy Advance Video - Owls.nes", ct("Owls", "Game Boy Advance Video")},
        // Articles: exact case only; ", An" works.
        TitleCase{"Owl, the.nes", ct("Owl, the")}, TitleCase{"Apple, An - Tale.nes", ct("An Apple", "Tale")},
        // Unicode white space: tabs and no-break spaces collapse in the title,
        // stay inside tags.
        TitleCase{"Blue\t\u00A0Lake (Beta\u00A0 2).nes", ct("Blue Lake", "Beta\u00A0 2")},
        TitleCase{"\u2003Star\u3000Path\u2003.nes", ct("Star Path")},
        // Dashes at the ends are not separators once the name is trimmed.
        TitleCase{" - Star Path - .nes", ct("- Star Path -")},
        // Bytes that are not UTF-8 read as U+FFFD.
        TitleCase{"Bad \xff Name.nes", ct("Bad \xEF\xBF\xBD Name")}));

// The lowered text can differ in length from the input: U+0130 becomes "i" followed by a combining
// dot, two code points from one, and a stray byte 0xff becomes the three bytes of U+FFFD. Callers
// must not carry byte offsets from one to the other.
TEST(UnicodeLower, LowersFullyThroughIcu) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{"ABC", "abc"}, {"\u00C9COLE", "\u00E9cole"}, {"\u0130", "i\u0307"}, {"\xff", "\xEF\xBF\xBD"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace trellis::library_title_test
