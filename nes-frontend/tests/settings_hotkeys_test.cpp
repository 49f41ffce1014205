/*
 * Checks the conversion between hotkeys stored by name and the list of key numbers and actions, in
 * both directions. One default list serves as the baseline: the reading cases change at most one
 * pair of it and compare the whole list, so a stray change elsewhere fails too. The writing tests
 * edit a copy of that list and look at the names that come out.
 */
#include <gtest/gtest.h>

#include "settings/hotkeys.h"

namespace larkspire::settings_hotkeys_test {
namespace {

using A = HotkeyAction;

// Order matters, since the tests address pairs by index: 1 is pause on P, 10 is reset, 11 is
// rewind. Pause has two pairs, 70 (Esc) and 25 (P), so twelve pairs cover eleven actions.
const std::vector<HotkeyPair> kDefaultList{
    {70, A::Pause},      {25, A::Pause},      {23, A::FrameStep}, {45, A::DumpIo},
    {46, A::Screenshot}, {40, A::SaveNow},    {36, A::SaveState}, {38, A::LoadState},
    {47, A::Bench},      {37, A::SaveStates}, {39, A::Reset},     {66, A::Rewind},
};

TEST(Hotkeys, DefaultsAreTheDocumentedNames) {
  auto d = default_hotkeys();
  const std::map<std::string, std::string> want{
      {"bench", "F12"},     {"dump_io", "F10"},    {"frame_step", "N"},   {"load_state", "F3"},
      {"pause", "P"},       {"reset", "F4"},       {"rewind", "Bksp"},    {"save_now", "F5"},
      {"save_state", "F1"}, {"save_states", "F2"}, {"screenshot", "F11"},
  };
  EXPECT_EQ(d.keys, want);
  EXPECT_EQ(d.fast_forward, "Tab");
  EXPECT_EQ(hotkeys_from_settings(d), (HotkeyList{kDefaultList, 78}));
  EXPECT_EQ(hotkeys_from_settings(HotkeyBindings{{}, "Tab"}), (HotkeyList{kDefaultList, 78}));
}

TEST(Hotkeys, StoredNamesChangeOnlyTheirAction) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> keys;
    std::string fast_forward;
    std::size_t position;  // pair that differs from the default list
    std::uint8_t key;      // its key
    std::uint8_t ff;
  };
  // A case that expects no change still names a pair and its default key, 0 with 70 or 1 with 25,
  // so the assignment in the loop alters nothing.
  const Case cases[] = {
      {"reset on F9", {{"reset", "F9"}}, "Tab", 10, 44, 78},
      {"pause on Esc keeps P", {{"pause", "Esc"}}, "Tab", 1, 25, 78},
      {"pause on no key keeps P", {{"pause", "?"}}, "Tab", 1, 25, 78},
      {"pause on unknown name keeps P", {{"pause", "Banana"}}, "Tab", 1, 25, 78},
      {"names are case-sensitive", {{"pause", "p"}}, "Tab", 1, 25, 78},
      {"fast-forward may be Escape", {}, "Esc", 0, 70, 70},
      {"fast-forward naming no key is Tab", {}, "?", 0, 70, 78},
      {"unknown fast-forward name is Tab", {}, "Turbo", 0, 70, 78},
      {"unknown actions are ignored", {{"turbo", "T"}, {"Pause", "Q"}}, "Tab", 0, 70, 78},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = hotkeys_from_settings({c.keys, c.fast_forward});
    auto want = kDefaultList;
    want[c.position].key = c.key;
    EXPECT_EQ(list.pairs, want);
    EXPECT_EQ(list.fast_forward, c.ff);
    // Written back, the list names exactly the eleven actions.
    auto back = hotkeys_to_settings(list);
    EXPECT_EQ(back.keys.size(), kHotkeyActionCount);
    EXPECT_EQ(back.keys.count("turbo"), 0u);
  }
}

TEST(Hotkeys, TwoActionsMayShareAKey) {
  auto list = hotkeys_from_settings({{{"reset", "R"}, {"rewind", "R"}}, "Tab"});
  EXPECT_EQ(list.pairs[10], (HotkeyPair{27, A::Reset}));
  EXPECT_EQ(list.pairs[11], (HotkeyPair{27, A::Rewind}));
}

TEST(Hotkeys, ActionWithOnlyEscapeIsNotStoredAndReadsBackAsDefault) {
  HotkeyList list{kDefaultList, 78};
  list.pairs.erase(list.pairs.begin() + 1);  // pause keeps only Escape
  auto stored = hotkeys_to_settings(list);
  EXPECT_EQ(stored.keys.count("pause"), 0u);
  EXPECT_EQ(stored.keys.size(), kHotkeyActionCount - 1);
  // An action missing from the stored names falls back to its default, so P is back at index 1.
  EXPECT_EQ(hotkeys_from_settings(stored).pairs[1], (HotkeyPair{25, A::Pause}));
}

TEST(Hotkeys, FirstNonEscapePairOfAnActionIsStored) {
  HotkeyList list{kDefaultList, 78};
  list.pairs.push_back({30, A::Reset});  // a later, second reset key
  list.pairs[1].key = 11;                // pause on B
  auto stored = hotkeys_to_settings(list);
  // List order decides: F4 at index 10 comes before the appended pair. For pause, the Esc pair at
  // index 0 is passed over and index 1, now key 11, gives the name.
  EXPECT_EQ(stored.keys.at("reset"), "F4");
  EXPECT_EQ(stored.keys.at("pause"), "B");
}

}  // namespace
}  // namespace larkspire::settings_hotkeys_test
