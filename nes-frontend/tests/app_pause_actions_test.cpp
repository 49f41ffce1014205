/*
 * Feeds the pause overlay's page handler one frame of input at a time, then checks both the action
 * it returns and the overlay state it changed in place. Table rows start from a fresh overlay
 * whose page and cursors are set directly, so a test can begin on an inner page without walking
 * there through the menu. Cases that need several frames keep calling with the same overlay,
 * because arming, scrolling and form errors live in it between calls. Time is passed in as a
 * value, so no test waits on a real clock. The hotkey filter and the scroll rule are called
 * directly, without an overlay.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/pause_actions.h"

namespace larkspire::app_pause_actions_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = PauseAction::Kind;
using E = MenuEvent;

// A fixed instant well after the clock's epoch, so subtracting a message age of a few seconds
// still gives an ordinary time.
const Clock::time_point kNow = Clock::time_point{} + 1000s;

// Owns one frame's input so that tables can store it; run() hands its four parts to the handler.
struct Frame {
  // Not explicit, and every argument has a default, so a row can write {{E::Up}} for events alone
  // or {{}, U"x"} for typed text alone.
  Frame(std::vector<MenuEvent> e = {}, std::u32string t = {}, std::vector<uint8_t> p = {}, std::vector<uint8_t> r = {})
      : events(std::move(e)), typed(std::move(t)), pressed(std::move(p)), repeated(std::move(r)) {}
  std::vector<MenuEvent> events;
  std::u32string typed;
  std::vector<uint8_t> pressed;
  std::vector<uint8_t> repeated;
};

// The overlay is taken by reference, so changes carry over to the next call. Callers that leave
// out previews see every slot as empty.
PauseAction run(PauseOverlay& o, const Frame& f, const SlotPreviews& previews = {}, Clock::time_point now = kNow) {
  PauseInput in{f.events, f.typed, f.pressed, f.repeated};
  return handle_pause_page(o, in, previews, now);
}

// The entries are identical on purpose: only the index in the returned action tells which row was
// hit.
std::vector<CheatLine> some_cheats(int n) {
  std::vector<CheatLine> out;
  for (int i = 0; i < n; ++i) out.push_back({"CHEAT", "SXIOPO", false, false});
  return out;
}

std::vector<CheatLine> some_known(int n) {
  std::vector<CheatLine> out;
  for (int i = 0; i < n; ++i) out.push_back({"KNOWN", "AAAAAA", false, false});
  return out;
}

// For kinds that carry no slot, index or text. An action of {} in the tables means that the frame
// asks for nothing.
PauseAction act(Kind k) { return PauseAction::of(k); }

TEST(PauseActions, MainMenu) {
  struct Case {
    uint64_t cursor;
    std::vector<MenuEvent> events;
    uint64_t want_cursor;
    PauseAction want;
    PausePage want_page;
  };
  // The menu has rows 0 to 7 and wraps at both ends. Moves are applied before Accept, so Down and
  // Accept from row 6 give Quit on row 7. Back beats Accept even when it comes later in the list.
  // Confirm opens a row just as Accept does here, unlike on the slot pages.
  const Case cases[] = {
      {0, {E::Up}, 7, {}, PausePage::MainMenu},
      {7, {E::Down}, 0, {}, PausePage::MainMenu},
      {3, {E::Up, E::Down}, 3, {}, PausePage::MainMenu},
      {2, {E::Back}, 2, act(Kind::Resume), PausePage::MainMenu},
      {1, {E::Accept, E::Back}, 1, act(Kind::Resume), PausePage::MainMenu},
      {0, {E::Accept}, 0, act(Kind::Resume), PausePage::MainMenu},
      {1, {E::Accept}, 1, {}, PausePage::SaveSlot},
      {2, {E::Confirm}, 2, {}, PausePage::LoadSlot},
      {3, {E::Accept}, 3, {}, PausePage::CheatList},
      {4, {E::Accept}, 4, act(Kind::Reset), PausePage::MainMenu},
      {5, {E::Accept}, 5, act(Kind::OpenSettings), PausePage::MainMenu},
      {6, {E::Accept}, 6, act(Kind::OpenBench), PausePage::MainMenu},
      {7, {E::Accept}, 7, act(Kind::Quit), PausePage::MainMenu},
      {6, {E::Down, E::Accept}, 7, act(Kind::Quit), PausePage::MainMenu},
      // Select and Start do nothing on the main menu (Start also gives Confirm).
      {0, {E::Select}, 0, {}, PausePage::MainMenu},
  };
  for (const auto& c : cases) {
    auto o = new_pause_overlay(1, {}, {});
    o.menu_cursor = c.cursor;
    EXPECT_EQ(run(o, {c.events}), c.want) << c.cursor;
    EXPECT_EQ(o.menu_cursor, c.want_cursor) << c.cursor;
    EXPECT_EQ(o.page, c.want_page) << c.cursor;
  }

  // Eight presses of Down go round to RESUME.
  auto o = new_pause_overlay(1, {}, {});
  // Each press is its own frame; eight steps over eight rows end where they began.
  for (int i = 0; i < 8; ++i) run(o, {{E::Down}});
  EXPECT_EQ(o.menu_cursor, 0u);

  // Opening CHEATS disarms and pulls a stale cursor back into the list.
  o.menu_cursor = 3;
  // With one cheat and no known cheats the list has two rows, ADD CODE and the cheat, so cursor 9
  // is pulled back to 1 and scroll 5 to 0.
  o.cheats = some_cheats(1);
  o.cheat_cursor = 9;
  o.cheat_scroll = 5;
  o.delete_armed = 9;
  run(o, {{E::Accept}});
  EXPECT_EQ(o.page, PausePage::CheatList);
  EXPECT_EQ(o.cheat_cursor, 1u);
  EXPECT_EQ(o.cheat_scroll, 0u);
  EXPECT_FALSE(o.delete_armed);
}

TEST(PauseActions, SlotPages) {
  SlotPreviews previews;
  // Previews are indexed from 0 while actions number slots from 1, so index 1 is slot 2.
  previews[1] = SlotPreview{};                                  // slot 2 readable
  previews[6] = SlotPreview{.problem = std::string("broken")};  // slot 7 unreadable
  struct Case {
    const char* name;
    PausePage page;
    uint64_t bank, column;
    std::vector<MenuEvent> events;
    uint64_t want_bank, want_column;
    PauseAction want;
    PausePage want_page;
  };
  const auto save = PausePage::SaveSlot;
  const auto load = PausePage::LoadSlot;
  // Each bank is a two by two grid, and the slot number is bank * 4 + column + 1: bank 1, column 2
  // is slot 7. Left and Right both switch between neighbours and act once per frame, as do Up and
  // Down, so an opposite pair still moves one step. Select and Start each turn the bank, so
  // together they cancel. Saving works over an empty or broken slot, but loading needs a readable
  // preview.
  const Case cases[] = {
      {"back", save, 0, 1, {E::Back, E::Accept}, 0, 1, {}, PausePage::MainMenu},
      {"select turns bank", save, 0, 1, {E::Select}, 1, 1, {}, save},
      {"start turns bank", load, 1, 1, {E::Start, E::Confirm}, 0, 1, {}, load},
      {"select and start cancel", save, 0, 0, {E::Select, E::Start}, 0, 0, {}, save},
      {"left", save, 0, 0, {E::Left}, 0, 1, {}, save},
      {"left and right once", save, 0, 0, {E::Left, E::Right}, 0, 1, {}, save},
      {"up", save, 0, 1, {E::Up}, 0, 3, {}, save},
      {"up and down once", save, 0, 3, {E::Up, E::Down}, 0, 1, {}, save},
      {"save empty", save, 0, 0, {E::Accept}, 0, 0, PauseAction::with_slot(Kind::SaveSlot, 1), save},
      {"save over broken", save, 1, 2, {E::Accept}, 1, 2, PauseAction::with_slot(Kind::SaveSlot, 7), save},
      {"move then save",
       save,
       0,
       0,
       {E::Right, E::Down, E::Accept},
       0,
       3,
       PauseAction::with_slot(Kind::SaveSlot, 4),
       save},
      {"load readable", load, 0, 1, {E::Accept}, 0, 1, PauseAction::with_slot(Kind::LoadSlot, 2), load},
      {"load empty", load, 0, 0, {E::Accept}, 0, 0, {}, load},
      {"load broken", load, 1, 2, {E::Accept}, 1, 2, {}, load},
      {"confirm is not accept", load, 0, 1, {E::Confirm}, 0, 1, {}, load},
  };
  for (const auto& c : cases) {
    auto o = new_pause_overlay(1, {}, {});
    o.page = c.page;
    o.slot_bank = c.bank;
    o.slot_column = c.column;
    EXPECT_EQ(run(o, {c.events}, previews), c.want) << c.name;
    EXPECT_EQ(o.slot_bank, c.want_bank) << c.name;
    EXPECT_EQ(o.slot_column, c.want_column) << c.name;
    EXPECT_EQ(o.page, c.want_page) << c.name;
  }
}

TEST(PauseActions, CheatListMoves) {
  struct Case {
    const char* name;
    int cheats, known;
    uint64_t cursor;
    std::vector<MenuEvent> events;
    uint64_t want_cursor;
    PauseAction want;
    PausePage want_page;
  };
  const auto list = PausePage::CheatList;
  // Row 0 is ADD CODE, row 1 opens the known cheats if there are any, and the player's cheats
  // follow. A cheat's index is therefore its row minus 2 with known cheats (row 3 is index 1) and
  // minus 1 without (row 1 is index 0).
  const Case cases[] = {
      {"up wraps", 1, 1, 0, {E::Up}, 2, {}, list},
      {"down wraps", 1, 1, 2, {E::Down}, 0, {}, list},
      {"back", 1, 1, 2, {E::Back, E::Accept}, 2, {}, PausePage::MainMenu},
      {"add code", 1, 1, 0, {E::Accept}, 0, {}, PausePage::AddCode},
      {"known row", 1, 1, 1, {E::Accept}, 1, {}, PausePage::KnownCheats},
      {"toggle", 2, 1, 3, {E::Accept}, 3, PauseAction::with_index(Kind::ToggleCheat, 1), list},
      {"no known: row 1 is a cheat", 2, 0, 1, {E::Accept}, 1, PauseAction::with_index(Kind::ToggleCheat, 0), list},
      {"move then toggle", 2, 0, 0, {E::Up, E::Accept}, 2, PauseAction::with_index(Kind::ToggleCheat, 1), list},
      {"only ADD CODE", 0, 0, 0, {E::Down, E::Accept}, 0, {}, PausePage::AddCode},
  };
  for (const auto& c : cases) {
    auto o = new_pause_overlay(1, some_cheats(c.cheats), some_known(c.known));
    o.page = list;
    o.cheat_cursor = c.cursor;
    // Leftovers from an earlier visit, there to show that opening the form empties it.
    o.form_error = "OLD";
    o.code_text = "OLD";
    EXPECT_EQ(run(o, {c.events}), c.want) << c.name;
    EXPECT_EQ(o.cheat_cursor, c.want_cursor) << c.name;
    EXPECT_EQ(o.page, c.want_page) << c.name;
    if (o.page == PausePage::AddCode) {
      EXPECT_EQ(o.code_text, "") << c.name;
      EXPECT_FALSE(o.form_error) << c.name;
      EXPECT_EQ(o.form_field, 0) << c.name;
    }
  }

  // The scroll keeps the cursor in the ten rows shown, never past the end.
  auto o = new_pause_overlay(1, some_cheats(12), some_known(1));
  // Twelve cheats plus ADD CODE and the known row make 14 rows. Up wraps to row 13, and the
  // smallest scroll that shows it in ten rows is 13 - 9 = 4.
  o.page = list;
  run(o, {{E::Up}});
  EXPECT_EQ(o.cheat_cursor, 13u);
  EXPECT_EQ(o.cheat_scroll, 4u);
  run(o, {{E::Down}});
  EXPECT_EQ(o.cheat_cursor, 0u);
  EXPECT_EQ(o.cheat_scroll, 0u);
  // Ten moves from row 0 reach row 10, the first one outside the opening window, so the list
  // scrolls by one.
  for (int i = 0; i < 10; ++i) run(o, {{E::Down}});
  EXPECT_EQ(o.cheat_scroll, 1u);

  // Opening the known cheats clamps their cursor.
  o = new_pause_overlay(1, {}, some_known(3));
  o.page = list;
  o.cheat_cursor = 1;
  // Three known cheats have rows 0 to 2, so 7 is pulled back to 2.
  o.known_cursor = 7;
  run(o, {{E::Accept}});
  EXPECT_EQ(o.known_cursor, 2u);
}

// Deleting takes two presses on the same row: the first arms it, the second returns the action and
// disarms.
TEST(PauseActions, CheatDeleteArming) {
  // Steps of a case share one overlay, so each depends on what the previous one armed.
  struct Step {
    Frame frame;
    std::optional<std::size_t> want_armed;
    PauseAction want;
  };
  struct Case {
    const char* name;
    uint64_t cursor;
    std::vector<Step> steps;
  };
  const auto del = [](std::size_t i) { return PauseAction::with_index(Kind::DeleteCheat, i); };
  // The armed value is a list row, while the action carries a cheat index: arming row 2 deletes
  // index 0. Idle frames between the presses keep the row armed, but moving the cursor clears it.
  // Down and Select in one frame move first, so they arm the new row instead of deleting the old
  // one.
  const Case cases[] = {
      {"select on ADD CODE does nothing", 0, {{{{E::Select}}, std::nullopt, {}}}},
      {"select twice deletes",
       2,
       {{{{E::Select}}, 2, {}}, {{}, 2, {}}, {{}, 2, {}}, {{{E::Select}}, std::nullopt, del(0)}}},
      {"delete key twice deletes",
       3,
       {{{{}, U"", {kKeyDelete}}, 3, {}}, {{{}, U"", {kKeyDelete}}, std::nullopt, del(1)}}},
      {"another row arms instead",
       2,
       {{{{E::Select}}, 2, {}}, {{{E::Down, E::Select}}, 3, {}}, {{{E::Select}}, std::nullopt, del(1)}}},
      {"moving away disarms", 2, {{{{E::Select}}, 2, {}}, {{{E::Down}}, std::nullopt, {}}}},
  };
  for (const auto& c : cases) {
    // One known row pushes the two cheats to rows 2 and 3.
    auto o = new_pause_overlay(1, some_cheats(2), some_known(1));
    o.page = PausePage::CheatList;
    o.cheat_cursor = c.cursor;
    int i = 0;
    for (const auto& s : c.steps) {
      EXPECT_EQ(run(o, s.frame), s.want) << c.name << " step " << i;
      EXPECT_EQ(o.delete_armed, s.want_armed) << c.name << " step " << i;
      ++i;
    }
  }
}

TEST(PauseActions, AddCodeTyping) {
  struct Case {
    const char* name;
    uint8_t field;
    std::string code, name_text;
    Frame frame;
    std::string want_code, want_name;
  };
  const std::string fifteen = "ABCDEFGHIJKLMNO";
  // Field 0 is the code and field 1 the name; both are upper-cased. The code stops at 16
  // characters and the name at 15. Backspace is read from the repeated keys, not from the typed
  // text, where control characters are dropped. It runs after the frame's text, so "A" plus typed
  // "BC" ends as "AB", and it removes a whole character even if that takes two bytes, as the
  // middle dot does.
  const Case cases[] = {
      {"lower case up", 0, "", "", {{}, U"a7e"}, "A7E", ""},
      {"code drops others", 0, "", "", {{}, U"-* :+?1\u00E9"}, ":+?1", ""},
      {"seventeenth ignored", 0, "ABCDEFGHIJKLMNOP", "", {{}, U"Q"}, "ABCDEFGHIJKLMNOP", ""},
      {"control characters dropped", 0, "", "", {{}, U"\x08\x1B\r\x7F\x85X"}, "X", ""},
      {"name takes glyphs", 1, "SXIOPO", "", {{}, U"lives x9!"}, "SXIOPO", "LIVES X9!"},
      {"name drops missing glyphs", 1, "SXIOPO", "", {{}, U"a$b\u00E9c\u00B7"}, "SXIOPO", "ABC\u00B7"},
      {"sixteenth name character ignored", 1, "", fifteen, {{}, U"Z"}, "", fifteen},
      {"backspace code", 0, "ABC", "", {{}, U"", {}, {kKeyBackspace}}, "AB", ""},
      {"backspace name multibyte", 1, "A", "X\u00B7", {{}, U"", {}, {kKeyBackspace}}, "A", "X"},
      {"backspace empty", 1, "A", "", {{}, U"", {}, {kKeyBackspace}}, "A", ""},
      {"backspace after typing", 0, "A", "", {{}, U"BC", {}, {kKeyBackspace}}, "AB", ""},
  };
  for (const auto& c : cases) {
    auto o = new_pause_overlay(1, {}, {});
    o.page = PausePage::AddCode;
    o.form_field = c.field;
    o.code_text = c.code;
    o.name_text = c.name_text;
    EXPECT_EQ(run(o, c.frame), PauseAction{}) << c.name;
    EXPECT_EQ(o.code_text, c.want_code) << c.name;
    EXPECT_EQ(o.name_text, c.want_name) << c.name;
    EXPECT_EQ(o.page, PausePage::AddCode) << c.name;
  }
}

TEST(PauseActions, AddCodeLeavingAndSubmitting) {
  struct Case {
    const char* name;
    uint8_t field;
    std::string code;
    Frame frame;
    PausePage want_page;
    uint8_t want_field;
    std::optional<std::string> want_error;
    PauseAction want;
  };
  const auto form = PausePage::AddCode;
  // Escape steps back from name to code, and from code to the list. Text typed in the same frame
  // makes Back and Accept count for nothing, so a letter key that is also a menu button only
  // types; Escape still works then. A valid code moves on to the name field, while a bad one stays
  // put and sets the error. Submitting the name returns the action but leaves the form open.
  const Case cases[] = {
      {"escape on code", 0, "", {{}, U"", {kKeyEscape}}, PausePage::CheatList, 0, {}, {}},
      {"escape on name", 1, "SXIOPO", {{}, U"", {kKeyEscape}}, form, 0, {}, {}},
      {"B leaves", 0, "", {{E::Back}}, PausePage::CheatList, 0, {}, {}},
      {"B while typing stays", 0, "", {{E::Back}, U"b"}, form, 0, {}, {}},
      {"escape while typing leaves", 0, "", {{E::Back}, U"b", {kKeyEscape}}, PausePage::CheatList, 0, {}, {}},
      {"back wins over submit", 0, "SXIOPO", {{}, U"", {kKeyEscape, kKeyEnter}}, PausePage::CheatList, 0, {}, {}},
      {"poke accepted", 0, "7E00:FF", {{}, U"", {kKeyEnter}}, form, 1, {}, {}},
      {"keypad enter", 0, "SXIOPO", {{}, U"", {kKeyNumPadEnter}}, form, 1, {}, {}},
      {"A submits", 0, "SXIOPOAA", {{E::Accept}}, form, 1, {}, {}},
      {"A while typing does not", 0, "SXIOPO", {{E::Accept}, U"a"}, form, 0, {}, {}},
      {"register", 0, "2007:00", {{}, U"", {kKeyEnter}}, form, 0, "2007 IS A REGISTER", {}},
      {"wrong shape", 0, "ABCDE", {{}, U"", {kKeyEnter}}, form, 0, "6 OR 8 LETTERS, OR AAAA:VV", {}},
      {"empty code", 0, "", {{}, U"", {kKeyEnter}}, form, 0, "6 OR 8 LETTERS, OR AAAA:VV", {}},
      {"not a genie letter", 0, "BCDEFG", {{}, U"", {kKeyEnter}}, form, 0, "NO B IN GAME GENIE CODES", {}},
      {"name submitted", 1, "SXIOPO", {{}, U"", {kKeyEnter}}, form, 1, {}, PauseAction::add_cheat("SXIOPO", "LIVES")},
  };
  for (const auto& c : cases) {
    auto o = new_pause_overlay(1, {}, {});
    o.page = form;
    o.form_field = c.field;
    o.code_text = c.code;
    // Only the name rows need a name, which must come back in the action beside the code.
    if (c.field == 1) o.name_text = "LIVES";
    EXPECT_EQ(run(o, c.frame), c.want) << c.name;
    EXPECT_EQ(o.page, c.want_page) << c.name;
    EXPECT_EQ(o.form_field, c.want_field) << c.name;
    EXPECT_EQ(o.form_error, c.want_error) << c.name;
  }

  // Typing clears a shown error; a frame with only control characters does not.
  auto o = new_pause_overlay(1, {}, {});
  o.page = form;
  o.form_error = "6 OR 8 LETTERS, OR AAAA:VV";
  run(o, {{}, U"\x08"});
  EXPECT_TRUE(o.form_error);
  // The code field drops a dash, yet it still counts as typing and clears the error.
  run(o, {{}, U"-"});
  EXPECT_FALSE(o.form_error);
}

TEST(PauseActions, KnownCheats) {
  struct Case {
    const char* name;
    int known;
    uint64_t cursor;
    std::vector<MenuEvent> events;
    uint64_t want_cursor, want_scroll;
    PauseAction want;
  };
  // Up and Down wrap, but the jumps of ten stop at the ends: Start from 5 among 12 entries lands
  // on 11, not 3. Confirm arriving with Start toggles nothing. An empty list keeps the cursor at 0
  // and gives no action.
  const Case cases[] = {
      {"up wraps", 3, 0, {E::Up}, 2, 0, {}},
      {"down wraps", 3, 2, {E::Down}, 0, 0, {}},
      {"start jumps ten", 25, 3, {E::Start, E::Confirm}, 13, 4, {}},
      {"start stops at the end", 12, 5, {E::Start}, 11, 2, {}},
      {"select jumps back", 25, 13, {E::Select}, 3, 3, {}},
      {"select stops at 0", 25, 4, {E::Select}, 0, 0, {}},
      {"toggle", 3, 1, {E::Accept}, 1, 0, PauseAction::with_index(Kind::ToggleKnown, 1)},
      {"nothing to toggle", 0, 0, {E::Down, E::Accept}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    auto o = new_pause_overlay(1, {}, some_known(c.known));
    o.page = PausePage::KnownCheats;
    o.known_cursor = c.cursor;
    // Starts with the cursor on the last visible row, as 13 - 9 = 4. The test on 9 keeps the
    // unsigned subtraction from wrapping round.
    o.known_scroll = c.cursor > 9 ? c.cursor - 9 : 0;
    EXPECT_EQ(run(o, {c.events}), c.want) << c.name;
    EXPECT_EQ(o.known_cursor, c.want_cursor) << c.name;
    EXPECT_EQ(o.known_scroll, c.want_scroll) << c.name;
    EXPECT_EQ(o.page, PausePage::KnownCheats) << c.name;
  }
  auto o = new_pause_overlay(1, {}, some_known(3));
  o.page = PausePage::KnownCheats;
  // Back wins over Accept here too, and goes up one level to the cheat list, not to the main menu.
  run(o, {{E::Back, E::Accept}});
  EXPECT_EQ(o.page, PausePage::CheatList);
}

TEST(PauseActions, MessageExpiry) {
  struct Case {
    Clock::duration age;
    bool kept;
  };
  // A message is kept while its age is under 1500 ms and is gone at exactly 1500. A negative age,
  // meaning a time stamp ahead of now, counts as still fresh.
  for (const Case& c : {Case{0s, true}, Case{1200ms, true}, Case{1499ms, true}, Case{1500ms, false}, Case{3s, false},
                        Case{-4s, true}}) {
    auto o = new_pause_overlay(1, {}, {});
    o.message = OverlayMessage{"SAVED TO SLOT 1", kNow - c.age};
    // An empty frame is enough, since expiry depends on the time passed in and not on input.
    run(o, {});
    EXPECT_EQ(o.message.has_value(), c.kept) << std::chrono::duration_cast<std::chrono::milliseconds>(c.age).count();
  }
}

TEST(PauseActions, Hotkeys) {
  using H = HotkeyAction;
  const std::vector<H> all = {H::Pause, H::FrameStep, H::Bench, H::SaveStates};
  const auto on_menu = pause_hotkeys(PausePage::CheatList, all);
  EXPECT_TRUE(on_menu.pause && on_menu.frame_step && on_menu.bench && on_menu.save_states);
  // The code form takes text, so all four hotkeys are off there even though the list asks for
  // them; otherwise typing a letter could trigger one.
  const auto typing = pause_hotkeys(PausePage::AddCode, all);
  EXPECT_FALSE(typing.pause || typing.frame_step || typing.bench || typing.save_states);
  // Only actions in the list are switched on, and Reset sets none of the four flags.
  const auto some = pause_hotkeys(PausePage::MainMenu, std::vector<H>{H::Reset, H::Pause});
  EXPECT_TRUE(some.pause);
  EXPECT_FALSE(some.bench || some.frame_step || some.save_states);
}

TEST(PauseActions, ScrollRule) {
  struct Case {
    uint64_t cursor, scroll, rows, want;
  };
  // Ten rows are visible. The scroll moves only as far as needed: cursor 15 gives 15 - 9 = 6, and
  // cursor 4 above scroll 6 gives 4. It is also capped at rows - 10, so scroll 8 with 12 rows
  // drops to 2 although row 11 was already in view, and lists shorter than ten rows stay at 0.
  for (const Case& c : {Case{0, 0, 3, 0}, Case{2, 5, 3, 0}, Case{9, 0, 20, 0}, Case{10, 0, 20, 1}, Case{15, 3, 20, 6},
                        Case{4, 6, 20, 4}, Case{19, 0, 20, 10}, Case{11, 8, 12, 2}})
    EXPECT_EQ(scroll_to_show(c.cursor, c.scroll, c.rows), c.want) << c.cursor << " " << c.scroll << " " << c.rows;
}

}  // namespace
}  // namespace larkspire::app_pause_actions_test
