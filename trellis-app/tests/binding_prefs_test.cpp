/*
 * Checks the two-way conversion between binding tables, which hold one numeric code per console
 * button, and the preference maps, which hold a button name and a readable key or pad name.
 * Writing turns each code into its name, with "?" for a code that has none. Reading starts from a
 * table of defaults and replaces a code only where the map gives a known button an exactly
 * matching name. The tests therefore pass defaults along with each map, and a bad entry shows up
 * as an unchanged default.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "prefs/binding_prefs.h"

namespace trellis::binding_prefs_test {
namespace {

using Pairs = std::vector<std::pair<std::uint8_t, std::uint16_t>>;

// A, B, Select, Start, Up, Down, Left, Right on X, Z, R Shift, Enter and the arrows.
KeyBindings player_keys() {
  // Each pair is a key code and the bit of the button it drives. The tests below index the result
  // by position: 0 is A, 1 is B, 2 is Select, 3 is Start and 4 is Up.
  return KeyBindings::from_pairs(
      kButtonList,
      Pairs{{33, 0x01}, {35, 0x02}, {83, 0x04}, {69, 0x08}, {54, 0x10}, {51, 0x20}, {52, 0x40}, {53, 0x80}});
}

TEST(BindingPrefs, PadButtonNamesAreTheStoredOnes) {
  // The index in this list is the pad code, so inserting a name in the middle would shift the
  // codes after it.
  const std::vector<std::string> names = {"?",       "South",   "East",    "C",       "North",   "West",   "Z",
                                          "LB",      "RB",      "LT",      "RT",      "Select",  "Start",  "Mode",
                                          "L Stick", "R Stick", "D\u2191", "D\u2193", "D\u2190", "D\u2192"};
  for (std::uint16_t code = 0; code < names.size(); ++code) EXPECT_EQ(pad_button_name(code), names[code]) << code;
  // The list covers codes 0 to 19, so 20 is the first one past its end and 0xffff is the largest
  // the type can hold.
  EXPECT_EQ(pad_button_name(20), "?");
  EXPECT_EQ(pad_button_name(0xffff), "?");
}

TEST(BindingPrefs, DefaultTablesToMaps) {
  const BindingMap pads = pad_bindings_to_prefs(PadBindings::with_defaults(kButtonList));
  const BindingMap want_pads = {{"A", "South"},       {"B", "East"},        {"DOWN", "D\u2193"}, {"LEFT", "D\u2190"},
                                {"RIGHT", "D\u2192"}, {"SELECT", "Select"}, {"START", "Start"},  {"UP", "D\u2191"}};
  EXPECT_EQ(pads, want_pads);

  const BindingMap keys = key_bindings_to_prefs(player_keys());
  const BindingMap want_keys = {{"A", "X"},         {"B", "Z"},          {"DOWN", "\u2193"},
                                {"LEFT", "\u2190"}, {"RIGHT", "\u2192"}, {"SELECT", "R Shift"},
                                {"START", "Enter"}, {"UP", "\u2191"}};
  EXPECT_EQ(keys, want_keys);

  // Walking the map must give the button names in alphabetical order, not in the order of the
  // binding table.
  std::vector<std::string> order;
  for (const auto& [k, v] : keys) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "DOWN", "LEFT", "RIGHT", "SELECT", "START", "UP"}));
}

TEST(BindingPrefs, UnboundButtonsAndOutOfTableCodesWriteQuestionMark) {
  KeyBindings kb = player_keys();
  kb.key_codes[0] = kNoKey;
  kb.key_codes[1] = 200;  // never a key; must not read past the name table
  PadBindings pb = PadBindings::with_defaults(kButtonList);
  // Code 0 has "?" as its own table entry, while 999 lies past the table. Both must come out the
  // same.
  pb.pad_codes[0] = 0;
  pb.pad_codes[1] = 999;
  EXPECT_EQ(key_bindings_to_prefs(kb).at("A"), "?");
  EXPECT_EQ(key_bindings_to_prefs(kb).at("B"), "?");
  EXPECT_EQ(pad_bindings_to_prefs(pb).at("A"), "?");
  EXPECT_EQ(pad_bindings_to_prefs(pb).at("B"), "?");
}

TEST(BindingPrefs, KeyMapLaidOverDefaults) {
  struct Case {
    const char* what;
    BindingMap map;
    std::array<std::uint8_t, 8> want;
  };
  const std::array<std::uint8_t, 8> d = player_keys().key_codes;
  // Copies the defaults and changes one position, so comparing whole arrays also proves that the
  // other seven codes stayed put.
  auto with = [&](std::size_t pos, std::uint8_t code) {
    auto k = d;
    k[pos] = code;
    return k;
  };
  const Case cases[] = {
      {"empty map", {}, d},
      {"exact name", {{"A", "Space"}}, with(0, 77)},
      {"case differs", {{"A", "space"}}, d},
      {"question mark keeps", {{"B", "?"}}, d},
      {"unknown name keeps", {{"B", "Hyper"}}, d},
      {"empty value keeps", {{"B", ""}}, d},
      {"one entry", {{"UP", "W"}}, with(4, 32)},
      {"unicode arrow", {{"A", "\u2191"}}, with(0, 54)},
      {"name with space", {{"SELECT", "L Ctrl"}}, with(2, 84)},
      {"button key case-sensitive", {{"a", "Space"}}, d},
      {"unknown button ignored", {{"TURBO", "Space"}}, d},
      {"trailing NUL is not a name", {{"A", std::string("Space\0", 6)}}, d},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(key_bindings_from_prefs(tc.map, player_keys()).key_codes, tc.want) << tc.what;
  }
}

TEST(BindingPrefs, SameKeyForTwoButtonsIsKept) {
  // Both buttons end up on code 26. Reading does not look for duplicates or put either button back
  // on its default.
  const KeyBindings kb = key_bindings_from_prefs({{"A", "Q"}, {"B", "Q"}}, player_keys());
  EXPECT_EQ(kb.key_for(0x01), 26);
  EXPECT_EQ(kb.key_for(0x02), 26);
}

TEST(BindingPrefs, PadMapLaidOverDefaults) {
  struct Case {
    const char* what;
    BindingMap map;
    std::size_t pos;
    std::uint16_t want;
  };
  const Case cases[] = {
      {"question mark keeps Start", {{"START", "?"}}, 3, 12},
      {"unknown keeps", {{"START", "Triangle"}}, 3, 12},
      {"lower case keeps", {{"START", "south"}}, 3, 12},
      {"west", {{"A", "West"}}, 0, 5},
      {"extra face C", {{"B", "C"}}, 1, 3},
      {"right trigger", {{"B", "RT"}}, 1, 10},
      {"mode", {{"SELECT", "Mode"}}, 2, 13},
      {"stick press", {{"UP", "R Stick"}}, 4, 15},
      {"dpad", {{"UP", "D\u2192"}}, 4, 19},
  };
  for (const auto& tc : cases) {
    const PadBindings pb = pad_bindings_from_prefs(tc.map, PadBindings::with_defaults(kButtonList));
    EXPECT_EQ(pb.pad_codes[tc.pos], tc.want) << tc.what;
    // One map entry may change one position only; the rest must still equal the defaults.
    for (std::size_t i = 0; i < 8; ++i) {
      if (i == tc.pos) continue;
      EXPECT_EQ(pb.pad_codes[i], PadBindings::with_defaults(kButtonList).pad_codes[i]) << tc.what;
    }
  }
}

TEST(BindingPrefs, EveryNameReadsBackToItsCode) {
  // Starts at 1 because 0 is written as "?", which reads back as "keep the default". For A that
  // would give 1 (South), not 0.
  for (std::uint16_t code = 1; code < kPadButtonCount; ++code) {
    PadBindings pb = PadBindings::with_defaults(kButtonList);
    pb.pad_codes[0] = code;
    EXPECT_EQ(pad_bindings_from_prefs(pad_bindings_to_prefs(pb), PadBindings::with_defaults(kButtonList)).pad_codes,
              pb.pad_codes)
        << code;
  }
  for (int code = 0; code < 106; ++code) {
    KeyBindings kb = player_keys();
    // This position defaults to 53, so a name that failed to read back would show up as 53 for any
    // other code.
    kb.key_codes[7] = static_cast<std::uint8_t>(code);
    EXPECT_EQ(key_bindings_from_prefs(key_bindings_to_prefs(kb), player_keys()).key_codes, kb.key_codes) << code;
  }
}

TEST(BindingPrefs, ReadAndWriteBackCleansTheMap) {
  // The misspelled "Spcae" leaves A on X, "N" is taken for B, EXTRA is dropped, and "?" leaves
  // Start on Enter. Writing back then gives the eight real buttons and nothing else.
  const BindingMap dirty = {{"A", "Spcae"}, {"B", "N"}, {"EXTRA", "Q"}, {"START", "?"}};
  const BindingMap clean = key_bindings_to_prefs(key_bindings_from_prefs(dirty, player_keys()));
  BindingMap want = key_bindings_to_prefs(player_keys());
  want["B"] = "N";
  EXPECT_EQ(clean, want);
  EXPECT_EQ(clean.size(), 8u);
}

}  // namespace
}  // namespace trellis::binding_prefs_test
