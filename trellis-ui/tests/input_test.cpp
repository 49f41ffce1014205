/*
 * Checks how buttons, key codes and pad codes map to one another, from the text shown for a key
 * code to the walk that reports which entries are held. A binding table is an array in which
 * position i belongs to kButtonList.bits[i], so the tests compare whole arrays after a change.
 * Tables come from pairs or from defaults, and rebind then changes them in place. The walk reads
 * such a table together with the held keys and pad bits, and ends with 255.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "input/bindings.h"

namespace trellis::input_test {
namespace {

using Pairs = std::vector<std::pair<std::uint8_t, std::uint16_t>>;

// Many rows sit at the ends of a run of codes, so a shifted table shows up: 10 is A and 35 is Z,
// 36 is F1 and 36 + 14 = 50 is F15.
TEST(KeyName, DisplayTexts) {
  struct Case {
    std::uint8_t code;
    const char* name;
  };
  // clang-format off
  const Case cases[] = {
      {0, "0"},          {9, "9"},           {10, "A"},           {35, "Z"},         {36, "F1"},
      {50, "F15"},       {51, "\u2193"},     {52, "\u2190"},      {53, "\u2192"},    {54, "\u2191"},
      {55, "Apostrophe"}, {60, "LeftBracket"}, {65, "Slash"},      {66, "Bksp"},      {67, "Del"},
      {69, "Enter"},     {70, "Esc"},        {71, "Home"},        {76, "Pause"},     {77, "Space"},
      {78, "Tab"},       {79, "NumLock"},    {81, "ScrollLock"},  {82, "L Shift"},   {83, "R Shift"},
      {84, "L Ctrl"},    {85, "R Ctrl"},     {86, "NumPad0"},     {95, "NumPad9"},   {96, "NumPadDot"},
      {101, "NumPadEnter"}, {102, "L Alt"},  {103, "R Alt"},      {104, "LeftSuper"}, {105, "RightSuper"},
      {106, "?"},        {107, "?"},         {255, "?"},
  };
  // clang-format on
  for (const auto& tc : cases) EXPECT_EQ(key_name(tc.code), tc.name) << int(tc.code);
}

TEST(KeyName, AllTextsAreDistinct) {
  std::set<std::string> names;
  // Codes 0 to 106 make 107 texts, with the "?" of 106 among them. Code 107 stays out because it
  // also gives "?" and would be a duplicate.
  for (int code = 0; code < 107; ++code) names.insert(key_name(static_cast<std::uint8_t>(code)));
  EXPECT_EQ(names.size(), 107u);
}

TEST(KeyBindings, FromPairsLaterPairWinsAndUnnamedStayUnbound) {
  // A pair is key first, button bit second. Bit 0x01 gets key 23 and then 30, so 30 stays.
  const KeyBindings kb = KeyBindings::from_pairs(kButtonList, Pairs{{23, 0x01}, {11, 0x02}, {30, 0x01}, {69, 0x08}});
  EXPECT_EQ(kb.key_for(0x01), 30);
  EXPECT_EQ(kb.key_for(0x02), 11);
  EXPECT_EQ(kb.key_for(0x08), 69);
  EXPECT_EQ(kb.key_for(0x04), kNoKey);
  EXPECT_EQ(key_name(kb.key_for(0x80)), "?");
}

KeyBindings full() {
  // A..RIGHT on keys 10..17.
  Pairs p;
  for (std::size_t i = 0; i < 8; ++i) p.push_back({static_cast<std::uint8_t>(10 + i), kButtonList.bits[i]});
  return KeyBindings::from_pairs(kButtonList, p);
}

// rebind returns the bit of the button that had to give up the key, or nullopt when no other
// button held it. In the last row 0x80 moves from 17 to 20: position 1 gets 17, while position 2
// keeps 20, so a key can still be held twice afterwards.
TEST(KeyBindings, RebindSwapsWithTheFirstHolder) {
  struct Case {
    std::array<std::uint8_t, 8> start;
    std::uint16_t bit;
    std::uint8_t key;
    std::optional<std::uint16_t> result;
    std::array<std::uint8_t, 8> after;
  };
  const Case cases[] = {
      // Same key again: nothing changes.
      {{10, 11, 12, 13, 14, 15, 16, 17}, 0x01, 10, std::nullopt, {10, 11, 12, 13, 14, 15, 16, 17}},
      // A takes B's key: they swap.
      {{10, 11, 12, 13, 14, 15, 16, 17}, 0x01, 11, 0x02, {11, 10, 12, 13, 14, 15, 16, 17}},
      // A free key: just bound.
      {{10, 11, 12, 13, 14, 15, 16, 17}, 0x10, 40, std::nullopt, {10, 11, 12, 13, 40, 15, 16, 17}},
      // Unbinding while two buttons are unbound: the first of them takes the old key.
      {{10, 106, 12, 106, 14, 15, 16, 17}, 0x20, 106, 0x02, {10, 15, 12, 106, 14, 106, 16, 17}},
      // Only the first holder trades.
      {{10, 20, 20, 13, 14, 15, 16, 17}, 0x80, 20, 0x02, {10, 17, 20, 13, 14, 15, 16, 20}},
  };
  for (const auto& tc : cases) {
    KeyBindings kb = full();
    // Overwrites the table directly, so a row can start with a key held twice or with buttons
    // unbound.
    kb.key_codes = tc.start;
    EXPECT_EQ(kb.rebind(tc.bit, tc.key), tc.result);
    EXPECT_EQ(kb.key_codes, tc.after);
  }
}

TEST(PadBindings, DefaultsAndRebind) {
  PadBindings pb = PadBindings::with_defaults(kButtonList);
  const std::array<std::uint16_t, 8> defaults{1, 2, 11, 12, 16, 17, 18, 19};
  EXPECT_EQ(pb.pad_codes, defaults);
  EXPECT_EQ(pb.code_for(0x01), 1);
  EXPECT_EQ(pb.code_for(0x80), 19);
  EXPECT_EQ(pb.rebind(0x02, 1), 0x01);  // B takes South from A, A gets East
  EXPECT_EQ(pb.code_for(0x01), 2);
  EXPECT_EQ(pb.code_for(0x02), 1);
  EXPECT_EQ(pb.rebind(0x04, 5), std::nullopt);
  EXPECT_EQ(pb.code_for(0x04), 5);
}

// EXPECT_DEATH runs its statement in a child process, so the tables stay usable here. 0x03 joins
// two known bits and is refused too: a lookup takes exactly one button.
TEST(BindingsDeathTest, UnknownBitStopsWithItsHexValue) {
  const PadBindings pb = PadBindings::with_defaults(kButtonList);
  EXPECT_DEATH(pb.code_for(0x100), "button bit 0x100 is not in the set");
  const KeyBindings kb = full();
  EXPECT_DEATH(kb.key_for(0x03), "button bit 0x3 is not in the set");
  EXPECT_DEATH(KeyBindings::from_pairs(kButtonList, Pairs{{1, 0}}), "button bit 0x0 is not in the set");
}

TEST(ButtonList, Constants) {
  EXPECT_EQ(kButtonList.names[2], "SELECT");
  EXPECT_EQ(kButtonList.bits[7], 0x80);
  const std::array<std::uint16_t, 9> nav{0x10, 0x20, 0x40, 0x80, 0x01, 0x02, 0x04, 0x08, 0x08};
  EXPECT_EQ(kButtonList.nav_bits, nav);
}

TEST(HeldButtons, YieldsMatchingIdsInEntryOrder) {
  const KeyBindings kb = full();  // UP on key 14, A on key 10, START on 13
  std::vector<HeldEntry> entries;
  for (std::size_t i = 0; i < 9; ++i)
    entries.push_back({kButtonList.nav_bits[i], static_cast<std::uint8_t>(i < 4), static_cast<std::uint8_t>(i)});
  // Ids 0 to 3 read the first source and the others the second. UP's key 14 gives 0 and pad bit
  // 0x80 gives 3; pad bit 0x02 gives 5, and key 13 gives both 7 and 8, which share bit 0x08. Key
  // 10 would be id 4, but it is held in the wrong source.
  const std::uint8_t first_keys[] = {14, 10};  // UP (and A, which reads the other source)
  const std::uint8_t second_keys[] = {13};     // START
  HeldButtons walk{entries, 0, HeldSource{first_keys, &kb, 0x80 /* RIGHT from a pad */},
                   HeldSource{second_keys, &kb, 0x02 /* B from a pad */}};
  std::vector<int> ids;
  for (std::uint8_t id; (id = walk.next()) != 255;) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int>{0, 3, 5, 7, 8}));
  // A finished walk keeps answering 255, so 255 cannot serve as an entry's id.
  EXPECT_EQ(walk.next(), 255);
}

TEST(HeldButtons, EmptyEntriesNeverFire) {
  const KeyBindings kb = full();
  // Both entries have bit 0, which belongs to no button. Even with every pad bit set and the
  // unbound code 106 among the held keys, neither may be reported.
  const HeldEntry entries[] = {{0, 1, 1}, {0, 0, 2}};
  const std::uint8_t keys[] = {10, 11, 106};
  HeldButtons walk{entries, 0, HeldSource{keys, &kb, 0xFFFF}, HeldSource{keys, &kb, 0xFFFF}};
  EXPECT_EQ(walk.next(), 255);
}

}  // namespace
}  // namespace trellis::input_test
