// The library screen's per-frame update: tabs, the FIND text, moving over
// the grid, eject, clicks and the actions it ends with, and carrying out
// the actions that change settings.toml.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/library_actions.h"
#include "nrom_test_support.h"
#include "overlay/mod.h"
#include "settings/settings_read.h"
#include "slots/beside_rom.h"
#include "slots/slot_files.h"
#include "slots/slots.h"

namespace larkspire::app_library_actions_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = LibraryActionKind;

// Frames are timed from this fixed point and not from the real clock, so the hover, rest and
// message delays come out the same on each run.
const Clock::time_point kT0 = Clock::time_point{} + 100s;

// `unreadable` is left unset, which makes the entry playable; the path need not exist on disk.
trellis::LibraryEntry game(const std::string& path, const std::string& title) {
  trellis::LibraryEntry e;
  e.path = path;
  e.title = title;
  e.code = "12345678";
  return e;
}

// Nine games; the last played one is the console game.
trellis::GameLibrary library_of(std::size_t n, bool console = true) {
  trellis::GameLibrary lib;
  for (std::size_t i = 0; i < n; ++i)
    lib.entries.push_back(game("/g/" + std::to_string(i) + ".nes", "Game " + std::string(1, char('A' + i))));
  // The check on n matters because back() on an empty vector is undefined.
  if (console && n > 0) lib.last_played_path = lib.entries.back().path;
  lib.folders = {"/g"};
  return lib;
}

// A new press also counts as the first of its repeats, so it goes into both lists. The mouse sits
// at -1, -1, outside the hit rectangles used here, so keyboard frames don't hover or click by
// accident.
FrameInput keys(std::vector<uint8_t> pressed, std::vector<uint8_t> held = {}) {
  FrameInput in;
  in.keys_pressed = pressed;
  in.keys_repeated = pressed;
  in.keys_held = std::move(held);
  in.mouse_x = -1;
  in.mouse_y = -1;
  return in;
}

FrameInput events(std::vector<MenuEvent> ev) {
  FrameInput in = keys({});
  in.menu_events = std::move(ev);
  return in;
}

// The text arrives as one frame's typed characters, together with any menu events the same key
// presses caused.
FrameInput typing(std::u32string text, std::vector<MenuEvent> ev = {}) {
  FrameInput in = events(std::move(ev));
  in.typed.assign(text.begin(), text.end());
  return in;
}

FrameInput click(float x, float y) {
  FrameInput in = keys({});
  in.mouse_x = x;
  in.mouse_y = y;
  in.mouse_clicked = true;
  in.mouse_down = true;
  return in;
}

// A screen that has seen one frame of the library (first selection made).
LibraryScreen settled(const trellis::GameLibrary& lib) {
  // The first frame makes the automatic selection, so tests that start from here see only the
  // effect of their own input.
  LibraryScreen s = LibraryScreen::create(kT0);
  library_input(s, lib, keys({}), kT0);
  return s;
}

TEST(LibraryGrid, StepsOverTheCells) {
  struct Case {
    std::size_t cur;
    int dx, dy;
    bool console;
    std::size_t want;
  };
  // Four columns, nine games after the console cell: cells 0..9.
  const Case cases[] = {
      {6, 0, 1, true, 9},   // the shorter last line
      {9, 0, 1, true, 9},   // nothing below
      {2, 0, -1, true, 2},  // nothing above the first line
      {5, 0, -1, true, 1},  {0, 0, 1, true, 4}, {1, -1, 0, true, 0},
      {0, -1, 0, true, 0},  {9, 1, 0, true, 9}, {1, -1, 0, false, 1},  // no console game: cell 0 is not taken
      {4, 0, -1, false, 4},                                            // nor from above
      {3, 1, 0, true, 4},                                              // along the cell numbers to the next line
  };
  for (const Case& c : cases)
    EXPECT_EQ(grid_step(c.cur, 9, 4, c.dx, c.dy, c.console), c.want)
        << "from " << c.cur << " by (" << c.dx << ", " << c.dy << ") console " << c.console;
}

TEST(LibraryInput, FirstFrameSelectsTheConsoleGameElseTheFirstEntry) {
  const trellis::GameLibrary with = library_of(3);
  LibraryScreen s = settled(with);
  // The last played game is the last entry, so a result of entry 2 shows that the console game
  // goes before the first row.
  EXPECT_EQ(s.selected, fs::path("/g/2.nes"));
  EXPECT_TRUE(s.auto_selected);

  const trellis::GameLibrary without = library_of(3, false);
  EXPECT_EQ(settled(without).selected, fs::path("/g/0.nes"));

  // An empty library selects nothing and tries again later.
  LibraryScreen e = settled(library_of(0));
  // The flag must stay false while there is nothing to select, or games found by a later scan
  // would never get their first selection.
  EXPECT_FALSE(e.auto_selected);
}

TEST(LibraryInput, TabsByKeysPadsAndClicks) {
  struct Case {
    const char* name;
    FrameInput in;
    LibraryTab from;
    std::optional<LibraryTab> to;
  };
  FrameInput lb = keys({});
  lb.pad_pressed = {kPadLeftShoulder};
  FrameInput rb = keys({});
  rb.pad_pressed = {kPadRightShoulder};
  FrameInput both = keys({kLibraryKeyF4}, {kLibraryKeyRightShift});
  both.pad_pressed = {kPadRightShoulder};  // the pad overrides the keys
  // The tabs run All, Recent, Favourites and round again; F4 and RB go forward, Shift+F4 and LB
  // back. In the combined case Shift+F4 alone would give Favourites from All, so landing on Recent
  // shows that RB won.
  const Case cases[] = {
      {"F4", keys({kLibraryKeyF4}), LibraryTab::All, LibraryTab::Recent},
      {"F4 wraps", keys({kLibraryKeyF4}), LibraryTab::Favourites, LibraryTab::All},
      {"Shift+F4", keys({kLibraryKeyF4}, {kLibraryKeyLeftShift}), LibraryTab::All, LibraryTab::Favourites},
      {"LB", lb, LibraryTab::Recent, LibraryTab::All},
      {"RB", rb, LibraryTab::Recent, LibraryTab::Favourites},
      {"RB over Shift+F4", both, LibraryTab::All, LibraryTab::Recent},
      {"click on Favourites", click(50, 20), LibraryTab::All, LibraryTab::Favourites},
      {"click on the current tab", click(50, 20), LibraryTab::Favourites, std::nullopt},
  };
  const trellis::GameLibrary lib = library_of(4);
  for (const Case& c : cases) {
    LibraryScreen s = settled(lib);
    s.tab = c.from;
    // The rectangles are set by hand, as x, y, width, height and tab, because nothing is drawn
    // here. The click at (50, 20) falls in the second, which covers x 40 to 80.
    s.tab_hits = {{0, 0, 40, 56, LibraryTab::All}, {40, 0, 40, 56, LibraryTab::Favourites}};
    // A scroll far down the list makes the jump back to the top visible, since the old position
    // means nothing in another tab's list.
    s.scroll = s.scroll_target = 300;
    const LibraryAction a = library_input(s, lib, c.in, kT0 + 1s);
    if (!c.to) {
      // Choosing the tab that is already open must not report SetTab, because carrying that action
      // out writes settings.toml.
      EXPECT_EQ(a.kind, Kind::None) << c.name;
      EXPECT_EQ(s.tab, c.from) << c.name;
      continue;
    }
    EXPECT_EQ(a.kind, Kind::SetTab) << c.name;
    EXPECT_EQ(a.tab, *c.to) << c.name;
    EXPECT_EQ(s.tab, *c.to) << c.name;
    EXPECT_EQ(s.scroll, 0) << c.name;
  }
}

TEST(LibraryInput, ATabThatHidesTheSelectionSelectsAgain) {
  const trellis::GameLibrary lib = library_of(4, false);
  LibraryScreen s = settled(lib);
  s.favourites = {"/g/2.nes"};
  ASSERT_EQ(s.selected, fs::path("/g/0.nes"));
  // Shift+F4 wraps from All to Favourites. Game 0 is not among them, so the same frame moves the
  // selection to game 2, the first row still shown.
  library_input(s, lib, keys({kLibraryKeyF4}, {kLibraryKeyLeftShift}), kT0 + 1s);
  EXPECT_EQ(s.tab, LibraryTab::Favourites);
  EXPECT_EQ(s.selected, fs::path("/g/2.nes"));
}

TEST(LibraryInput, FindText) {
  struct Case {
    const char* name;
    std::vector<FrameInput> frames;
    std::string find;
    bool focused;
    Kind last;
  };
  FrameInput bksp = keys({kLibraryKeyBackspace});
  FrameInput tab = keys({kLibraryKeyTab});
  // Whether the FIND field had the focus before the frame decides who gets a key that is both a
  // letter and a pad button. Unfocused, Accept wins and the letter is dropped; focused, the letter
  // is typed and nothing is played. The é takes two bytes in UTF-8, so a backspace that removed
  // one byte would leave broken text. The first Escape uses itself up on clearing the text, and so
  // only the second one quits.
  const Case cases[] = {
      {"slash only focuses", {typing(U"/")}, "", true, Kind::None},
      {"a letter types and focuses", {typing(U"m")}, "m", true, Kind::None},
      {"a letter with A pressed does not focus", {typing(U"z", {MenuEvent::Accept})}, "", false, Kind::Play},
      {"focused: letters and slashes go in", {typing(U"m"), typing(U"/é")}, "m/é", true, Kind::None},
      {"control characters dropped", {typing(U"a\u0008\u0085b")}, "ab", true, Kind::None},
      {"backspace removes a whole character", {typing(U"mé"), bksp}, "m", true, Kind::None},
      {"backspace unfocused does nothing", {typing(U"m"), tab, bksp}, "m", false, Kind::None},
      {"focused: A is only a letter", {typing(U"m"), typing(U"z", {MenuEvent::Accept})}, "mz", true, Kind::None},
      {"Escape clears", {typing(U"m"), keys({kLibraryKeyEscape})}, "", false, Kind::None},
      {"second Escape quits",
       {typing(U"m"), keys({kLibraryKeyEscape}), keys({kLibraryKeyEscape})},
       "",
       false,
       Kind::Quit},
      {"Tab focuses", {tab}, "", true, Kind::None},
  };
  const trellis::GameLibrary lib = library_of(4);
  for (const Case& c : cases) {
    LibraryScreen s = settled(lib);
    LibraryAction a;
    // Only the last frame's action is kept, so an action from an earlier frame of a case is not
    // looked at.
    for (const FrameInput& in : c.frames) a = library_input(s, lib, in, kT0 + 1s);
    EXPECT_EQ(s.find, c.find) << c.name;
    EXPECT_EQ(s.find_focused, c.focused) << c.name;
    EXPECT_EQ(a.kind, c.last) << c.name;
  }
}

TEST(LibraryInput, FindThatHidesTheSelectionSelectsTheConsoleElseTheFirstRow) {
  const trellis::GameLibrary lib = library_of(4);  // console game /g/3.nes "Game D"
  LibraryScreen s = settled(lib);
  s.select_path("/g/0.nes");
  // Matching ignores case: "game c" finds "Game C". That hides game 0, but the selection goes to
  // the console game "Game D", which stays selectable although the text doesn't match it.
  library_input(s, lib, typing(U"game c"), kT0 + 1s);
  EXPECT_EQ(s.selected, fs::path("/g/3.nes"));

  const trellis::GameLibrary no_console = library_of(4, false);
  LibraryScreen t = settled(no_console);
  library_input(t, no_console, typing(U"game c"), kT0 + 1s);
  EXPECT_EQ(t.selected, fs::path("/g/2.nes"));
}

TEST(LibraryInput, ArrowsMoveOverTheGrid) {
  const trellis::GameLibrary lib = library_of(10);  // console /g/9.nes, rows 0..8
  LibraryScreen s = settled(lib);
  // Drawing would normally leave the grid's shape here; without it the tests must set the columns
  // before moving up or down.
  s.columns = 4;
  s.rows_per_page = 2;
  struct Step {
    MenuEvent e;
    const char* want;
  };
  // Cell 0 is the console game /g/9.nes, cell k the game /g/{k - 1}.nes.
  const Step steps[] = {{MenuEvent::Right, "/g/0.nes"},  {MenuEvent::Down, "/g/4.nes"}, {MenuEvent::Down, "/g/8.nes"},
                        {MenuEvent::Down, "/g/8.nes"},   {MenuEvent::Left, "/g/7.nes"}, {MenuEvent::Select, "/g/9.nes"},
                        {MenuEvent::Select, "/g/9.nes"}, {MenuEvent::Left, "/g/9.nes"}, {MenuEvent::Up, "/g/9.nes"}};
  for (const Step& st : steps) {
    library_input(s, lib, events({st.e}), kT0 + 1s);
    EXPECT_EQ(s.selected, fs::path(st.want)) << static_cast<int>(st.e);
  }
  // The last direction of the frame decides.
  library_input(s, lib, events({MenuEvent::Down, MenuEvent::Right}), kT0 + 1s);
  // Right alone leads from cell 0 to cell 1, game 0. Down would have given game 3, and both moves
  // together game 4.
  EXPECT_EQ(s.selected, fs::path("/g/0.nes"));

  // With the selection gone (ejected) a move starts at the first row.
  library_input(s, lib, events({MenuEvent::Back}), kT0 + 1s);
  EXPECT_FALSE(s.selected);
  library_input(s, lib, events({MenuEvent::Down}), kT0 + 1s);
  // Starting from the console's cell, Down would have reached game 3; with no selection the
  // direction doesn't matter and the first row is taken.
  EXPECT_EQ(s.selected, fs::path("/g/0.nes"));
}

TEST(LibraryInput, EjectEmptiesTheConsoleUntilAnotherGameIsPlayed) {
  trellis::GameLibrary lib = library_of(3);
  LibraryScreen s = settled(lib);
  // An empty card stands in for one already read, so the check below can see that ejecting drops
  // it along with the selection.
  s.card = LibraryCard{};
  library_input(s, lib, events({MenuEvent::Back}), kT0 + 1s);
  EXPECT_FALSE(s.selected);
  EXPECT_FALSE(s.card);
  EXPECT_FALSE(s.filter_entries(lib).console);
  // This further frame matters because the library still names the same last played game, and an
  // automatic selection must not bring it back.
  library_input(s, lib, keys({}), kT0 + 2s);
  EXPECT_FALSE(s.filter_entries(lib).console) << "stays empty while the same game is the last played";

  lib.last_played_path = fs::path("/g/0.nes");
  library_input(s, lib, keys({}), kT0 + 3s);
  EXPECT_FALSE(s.ejected);
  // The console is given as an index into the library's entries, here entry 0.
  EXPECT_EQ(s.filter_entries(lib).console, 0u);
}

TEST(LibraryInput, PlayStarStatesAndResume) {
  struct Case {
    const char* name;
    FrameInput in;
    Kind kind;
  };
  // Start comes with a Confirm in the same frame, and the two must still end in a single Play. F3
  // gives no action because /g/2.nes has no slot files.
  const Case cases[] = {
      {"A plays", events({MenuEvent::Accept}), Kind::Play},
      {"Start plays", events({MenuEvent::Start, MenuEvent::Confirm}), Kind::Play},
      {"Enter plays", keys({kLibraryKeyEnter}), Kind::Play},
      {"F5 stars", keys({kLibraryKeyF5}), Kind::ToggleFavourite},
      {"F2 opens the states", keys({kLibraryKeyF2}), Kind::SaveStates},
      {"F3 without a state does nothing", keys({kLibraryKeyF3}), Kind::None},
  };
  const trellis::GameLibrary lib = library_of(3);
  for (const Case& c : cases) {
    LibraryScreen s = settled(lib);
    const LibraryAction a = library_input(s, lib, c.in, kT0 + 1s);
    EXPECT_EQ(a.kind, c.kind) << c.name;
    // The selection after the first frame is the console game, entry 2, so each action must carry
    // that path.
    if (c.kind != Kind::None) {
      EXPECT_EQ(a.path, fs::path("/g/2.nes")) << c.name;
    }
  }

  // F3 read the slots at once: LAST STATE now says "none".
  LibraryScreen s = settled(lib);
  library_input(s, lib, keys({kLibraryKeyF3}), kT0 + 1s);
  ASSERT_TRUE(s.card);
  EXPECT_FALSE(s.card->has_state);

  // An unreadable game cannot be played.
  trellis::GameLibrary broken = library_of(2);
  // Entry 1 is the last of two and so the console game, which means that the unreadable game is
  // the one selected when A is pressed.
  broken.entries[1].unreadable = "not an iNES image";
  LibraryScreen b = settled(broken);
  EXPECT_EQ(library_input(b, broken, events({MenuEvent::Accept}), kT0 + 1s).kind, Kind::None);
}

TEST(LibraryInput, EnterOnAnEmptyLibraryOpensTheFolderOrTheSettings) {
  trellis::GameLibrary lib = library_of(0);
  LibraryScreen s = settled(lib);
  LibraryAction a = library_input(s, lib, keys({kLibraryKeyEnter}), kT0 + 1s);
  // With a folder configured but no games in it, Enter shows the user where to put them; with no
  // folder at all, the next step is to add one in the settings.
  EXPECT_EQ(a, LibraryAction::with_path(Kind::OpenFolder, "/g"));
  lib.folders.clear();
  a = library_input(s, lib, keys({kLibraryKeyEnter}), kT0 + 1s);
  EXPECT_EQ(a.kind, Kind::OpenSettings);
}

TEST(LibraryInput, ClickSelectsThenPlaysAndButtons) {
  const trellis::GameLibrary lib = library_of(3);
  LibraryScreen s = settled(lib);
  s.hits = {{100, 100, 156, 108, "/g/0.nes"}, {300, 100, 156, 108, "/g/1.nes"}};
  s.play_rect = HitRect{800, 600, 290, 44};
  s.find_rect = HitRect{1000, 10, 226, 36};

  // The first click lands on a card that isn't selected and only selects it. The same click a
  // second later plays, so what counts is that the card is selected, not how quickly the clicks
  // follow each other.
  EXPECT_EQ(library_input(s, lib, click(310, 150), kT0 + 1s).kind, Kind::None);
  EXPECT_EQ(s.selected, fs::path("/g/1.nes"));
  EXPECT_EQ(library_input(s, lib, click(310, 150), kT0 + 2s), LibraryAction::with_path(Kind::Play, "/g/1.nes"));
  // The play button covers x 800 to 1090 and y 600 to 644 and acts on the selected game, wherever
  // its card is.
  EXPECT_EQ(library_input(s, lib, click(900, 620), kT0 + 3s), LibraryAction::with_path(Kind::Play, "/g/1.nes"));
  EXPECT_EQ(library_input(s, lib, click(1100, 20), kT0 + 4s).kind, Kind::None);
  EXPECT_TRUE(s.find_focused);
  EXPECT_EQ(library_input(s, lib, click(5, 5), kT0 + 5s).kind, Kind::None);
}

TEST(LibraryInput, HoverLiftsTheCardAndLetsItDownAFrameAtATime) {
  const trellis::GameLibrary lib = library_of(3);
  LibraryScreen s = settled(lib);
  s.hits = {{100, 100, 156, 108, "/g/0.nes"}};
  FrameInput over = keys({});
  over.mouse_x = 150;
  over.mouse_y = 150;
  // A second at rest before the hover is one frame of the animation, not
  // the whole of it.
  library_input(s, lib, over, kT0 + 1s);
  // A full lift takes 0.12 seconds and one step counts for at most 1/60 second, so the first frame
  // gives about 0.139 although a whole second has passed since the last one.
  EXPECT_NEAR(s.lift.at("/g/0.nes"), (1.0f / 60) / 0.12f, 1e-4);
  // Eight more steps bring the sum to about 9 * 0.139 = 1.25, which must be held at exactly 1.
  for (int i = 1; i <= 8; ++i) library_input(s, lib, over, kT0 + 1s + i * 17ms);
  EXPECT_EQ(s.lift.at("/g/0.nes"), 1.0f);
  for (int i = 1; i <= 8; ++i) library_input(s, lib, keys({}), kT0 + 2s + i * 17ms);
  // Eight steps down take off at least 1.1. The entry must then leave the map and not stay at 0,
  // so the map holds only cards that are in motion or lifted.
  EXPECT_FALSE(s.lift.contains("/g/0.nes"));
}

TEST(LibraryInput, LastStateIsReadOnceTheSelectionHasRested) {
  const trellis::GameLibrary lib = library_of(3);
  LibraryScreen s = settled(lib);
  // The rest is counted from here, and 120 ms is the first moment that is long enough: at 100 ms
  // the slots are not read yet, which spares the disk while the selection is moving quickly.
  s.selected_at = kT0;
  library_input(s, lib, keys({}), kT0 + 100ms);
  EXPECT_FALSE(s.card);
  library_input(s, lib, keys({}), kT0 + 120ms);
  ASSERT_TRUE(s.card);
  EXPECT_EQ(s.card->path, fs::path("/g/2.nes"));
}

TEST(LibraryActions, StarringWritesSettingsAtOnce) {
  const fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "library-actions-star";
  // A settings.toml left from an earlier run would already hold a star, and the first toggle would
  // then remove it.
  fs::remove_all(dir);
  fs::create_directories(dir);
  App app;
  app.settings = Settings::defaults();
  app.settings_path = dir / "settings.toml";

  run_library_action(app, LibraryAction::with_path(Kind::ToggleFavourite, "/g/a.nes"));
  // The file is read back to show that the star was written at once. The screen has its own copy
  // of the favourites, which must change with it or the star would not show.
  EXPECT_EQ(parse_settings(*app.settings_path).favourites, std::vector<fs::path>{"/g/a.nes"});
  EXPECT_EQ(app.library_screen.favourites, std::vector<fs::path>{"/g/a.nes"});

  // The doubled slash does not make another path, so this toggle finds the star and takes it away
  // instead of adding a second one.
  run_library_action(app, LibraryAction::with_path(Kind::ToggleFavourite, "/g//a.nes"));
  EXPECT_TRUE(parse_settings(*app.settings_path).favourites.empty());
  EXPECT_TRUE(app.library_screen.favourites.empty());

  LibraryAction tab;
  tab.kind = Kind::SetTab;
  tab.tab = LibraryTab::Recent;
  run_library_action(app, tab);
  EXPECT_EQ(parse_settings(*app.settings_path).library_tab, LibraryTab::Recent);

  run_library_action(app, LibraryAction{Kind::Quit, {}, {}});
  EXPECT_TRUE(app.quit);
}

// The library's Settings open on the page where its folders are added,
// whichever page was left last time, with that page's leftovers gone.
TEST(LibraryActions, SettingsOpenOnTheSystemPage) {
  for (const std::uint64_t left_on : {0u, 1u, 2u}) {
    App app;
    app.settings = Settings::defaults();
    app.settings_screen.page = left_on;
    app.settings_screen.scroll = {40, 80};
    app.settings_screen.hits.push_back({});
    run_library_action(app, LibraryAction{Kind::OpenSettings, {}, {}});
    EXPECT_EQ(app.screen, Screen::Settings);
    EXPECT_EQ(app.return_screen, Screen::Library);
    EXPECT_EQ(app.settings_screen.page, 1u) << "left on page " << left_on;
    // When the screen was already on page 1 no page change takes place, so the leftovers are
    // checked only for the other two starting pages.
    if (left_on != 1) {
      EXPECT_EQ(app.settings_screen.scroll, (std::array<float, 2>{0, 0}));
      EXPECT_TRUE(app.settings_screen.hits.empty());
    }
  }
}

// A game file that can't be played (moved away since the library listed
// it, or not a game) starts nothing: the library stays and its footer says
// why, for Play and for F3 alike; standard error has the path.
TEST(LibraryActions, AGameThatCannotStartSaysWhyOnTheLibrary) {
  const fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "library-actions" / "cannot-start";
  fs::remove_all(dir);
  fs::create_directories(dir / "a folder.nes");
  // Builds a 16-byte iNES header and a body of zeros: 4 bytes of magic, the counts of program and
  // character banks (one each), flags 6 and 9 zero bytes. Such a header promises 0x4000 + 0x2000
  // bytes after it.
  const auto ines = [](uint8_t flags6, std::size_t body) {
    std::string image = std::string("NES\x1A\x01\x01", 6) + static_cast<char>(flags6) + std::string(9, '\0');
    return image + std::string(body, '\0');
  };
  std::ofstream(dir / "text.nes") << "not a game at all, only text";
  // The header is good but only 100 of the promised 24576 bytes follow, so the file counts as cut
  // short and not as a bad header.
  std::ofstream(dir / "short.nes", std::ios::binary) << ines(0, 100);
  // The upper four bits of flags 6 are the low bits of the mapper number, so 0xF0 asks for mapper
  // 15. The body is complete, which leaves the mapper as the only reason to refuse it.
  std::ofstream(dir / "board.nes", std::ios::binary) << ines(0xF0, 0x4000 + 0x2000);
  // Cut to its first ten bytes: shorter than its header, the magic whole.
  std::ofstream(dir / "cut.nes", std::ios::binary) << ines(0, 0x4000).substr(0, 10);
  // Opening a FIFO for reading waits for a writer, so the check that it is not a regular file must
  // not depend on a blocking open; otherwise this test would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.nes").c_str(), 0600), 0);
  std::ofstream(dir / "a file") << "not a folder";
  struct Case {
    const char* file;
    std::string said;
  };
  // "a file/game.nes" goes through a regular file as if it were a folder. The system reports that
  // differently from a missing name, but for the player both mean that the file isn't there.
  const Case cases[] = {
      {"renamed.nes", "CAN'T START: FILE MISSING"}, {"a file/game.nes", "CAN'T START: FILE MISSING"},
      {"a folder.nes", "CAN'T START: NOT A FILE"},  {"pipe.nes", "CAN'T START: NOT A FILE"},
      {"text.nes", "CAN'T START: BAD HEADER"},      {"short.nes", "CAN'T START: FILE CUT SHORT"},
      {"cut.nes", "CAN'T START: FILE CUT SHORT"},   {"board.nes", "CAN'T START: MAPPER 15 UNSUPPORTED"},
  };
  for (const Case& c : cases) {
    for (const Kind kind : {Kind::Play, Kind::ResumeState}) {
      SCOPED_TRACE(std::string(c.file) + (kind == Kind::Play ? ", Play" : ", F3"));
      App app;
      app.settings = Settings::defaults();
      app.settings.audio = AudioMode::Off;
      const fs::path rom = dir / c.file;
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      // The action gets its time from here, so the message's age in the frames below is counted
      // from kT0.
      run_library_action(app, LibraryAction::with_path(kind, rom), kT0);
      const std::string out = testing::internal::GetCapturedStdout();
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(app.screen, Screen::Library);
      EXPECT_FALSE(app.session);
      EXPECT_NE(err.find("cannot start " + rom.string() + ": "), std::string::npos) << err;
      ASSERT_TRUE(app.library_screen.message);
      EXPECT_EQ(app.library_screen.message->text, c.said);
      EXPECT_NE(out.find(c.said + "\n"), std::string::npos) << out;

      // It stays until the player does something once it could be read.
      LibraryScreen& s = app.library_screen;
      // F4 after one second comes too early to dismiss the message. A minute without input doesn't
      // remove it either, since time alone is not enough; the Down at 61 seconds meets both
      // conditions.
      library_input(s, app.library, keys({kLibraryKeyF4}), kT0 + 1s);
      EXPECT_TRUE(s.message);
      library_input(s, app.library, keys({}), kT0 + 60s);
      EXPECT_TRUE(s.message);
      library_input(s, app.library, events({MenuEvent::Down}), kT0 + 61s);
      EXPECT_FALSE(s.message);
    }
  }
}

// The slot file of a state image, saved at `at` (Unix seconds).
void put_slot(const fs::path& rom, uint8_t slot, int64_t at, const std::vector<uint8_t>& image) {
  // Only the ROM's name is used, to form the slot's path, so the ROM itself need not exist.
  const std::vector<uint8_t> bytes =
      slot_file_bytes(120, at, 2, std::vector<uint16_t>(trellis::kThumbnailEntries, 0x21), image);
  // The stream is a temporary and closes at the end of this statement, so the whole file is on
  // disk when the function returns.
  std::ofstream(trellis::slot_path(rom.string(), slot), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// F3 on the library starts the game from its newest state and says which.
// A slot holding another game's state, or a state of a version this build
// does not read, is never that one. When the newest state can't be loaded,
// or the one LAST STATE showed has gone or changed since the card was
// read, the game runs from power-on and the toast says so and why.
TEST(LibraryActions, ResumeSaysWhichStateItTookOrWhyTheGameStartedFresh) {
  const fs::path src = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(src)) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  base::Result<nes::Nes> own = nes::Nes::from_path(src.string());
  ASSERT_TRUE(own) << own.error().full();
  // The frames run here make the state's frame count higher than that of a game just started,
  // which is how a resumed game is told from a fresh one below.
  for (int i = 0; i < 5; ++i) own->step_frame();
  const std::vector<uint8_t> own_state = own->save_state();
  std::vector<uint8_t> damaged = own_state;
  // The first 64 bytes remain, so the slot is still taken for this game's newest state and the
  // damage shows only when it is loaded.
  damaged.resize(64);
  std::vector<uint8_t> newer = own_state;
  // Byte 4 of a state holds its version; one more than the current version makes it a state from a
  // newer build.
  newer[4] = static_cast<uint8_t>(nes::StateError::kCurrentVersion + 1);
  const std::vector<uint8_t> others = test::looping_console().save_state();
  // The same game as a PAL console runs it: its header says so, and its
  // ROM (and so its CRC) is the same.
  std::vector<uint8_t> pal_state;
  {
    std::ifstream in(src, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    // The header is 16 bytes, so this must hold before byte 9 is changed.
    ASSERT_GT(image.size(), 16u);
    // Bit 0 of byte 9 in an iNES header marks a PAL game.
    image[9] |= 1;
    base::Result<nes::Nes> pal = nes::Nes::from_image(image);
    ASSERT_TRUE(pal) << pal.error().full();
    ASSERT_EQ(pal->region, nes::Region::Pal);
    // The equal CRC is the point of this state: it passes as the game's own and is chosen, and
    // only the region stops it from loading.
    ASSERT_EQ(pal->crc, own->crc);
    for (int i = 0; i < 5; ++i) pal->step_frame();
    pal_state = pal->save_state();
  }
  // The images are held by pointer, so the vectors above must outlive the list of cases.
  struct Slot {
    uint8_t slot;
    int64_t at;
    const std::vector<uint8_t>* image;  // none: a link to a slot file of the game's own
  };
  struct Case {
    const char* name;
    std::vector<Slot> read;                // the slots as LAST STATE was read; none: no card
    std::optional<std::vector<Slot>> now;  // the slots at F3, when they changed
    std::optional<uint8_t> loaded;         // the slot the game runs from
    std::string toast;
    bool load_failed;  // "state load failed: " on standard error
  };
  // Slot 3 is newer than slot 1 by its saved time. The time decides, not the slot number.
  const Slot own1{1, 1'600'000'000, &own_state};
  const Slot own3{3, 1'700'000'000, &own_state};
  // Two outcomes are kept apart. A newer slot with another game's state, another version or a link
  // is passed over and the older state is used. A damaged or PAL state is chosen, fails to load,
  // and the game starts fresh without trying the older one. When the state shown has changed
  // since, an older usable state is still resumed; with none left, the toast names the slot that
  // was shown and the reason. With no card at all there is nothing to load, so no load failure is
  // reported.
  const std::vector<Case> cases = {
      {"its own newest state", {own1, own3}, std::nullopt, 3, "RESUMED SLOT 3", false},
      {"its own older state, another game's newer",
       {own1, {2, 1'700'000'000, &others}},
       std::nullopt,
       1,
       "RESUMED SLOT 1",
       false},
      {"its own older state, a newer one of another version",
       {own1, {2, 1'700'000'000, &newer}},
       std::nullopt,
       1,
       "RESUMED SLOT 1",
       false},
      {"its own older state, the newer slot a link",
       {own1, {3, 1'700'000'000, nullptr}},
       std::nullopt,
       1,
       "RESUMED SLOT 1",
       false},
      {"its own newest state damaged",
       {own1, {3, 1'700'000'000, &damaged}},
       std::nullopt,
       std::nullopt,
       "SLOT 3 DAMAGED STATE: STARTED FRESH",
       true},
      {"its own newest state of another region",
       {own1, {3, 1'700'000'000, &pal_state}},
       std::nullopt,
       std::nullopt,
       "SLOT 3 PAL STATE: STARTED FRESH",
       true},
      {"the state shown has gone", {own3}, std::vector<Slot>{}, std::nullopt, "SLOT 3 EMPTY: STARTED FRESH", true},
      {"the state shown has gone, an older one is left",
       {own1, own3},
       std::vector<Slot>{own1},
       1,
       "RESUMED SLOT 1",
       false},
      {"the state shown is now another game's",
       {own3},
       std::vector<Slot>{{3, 1'700'000'000, &others}},
       std::nullopt,
       "SLOT 3 ANOTHER GAME: STARTED FRESH",
       true},
      {"the state shown is now of another version",
       {own3},
       std::vector<Slot>{{3, 1'700'000'000, &newer}},
       std::nullopt,
       "SLOT 3 NEWER VERSION: STARTED FRESH",
       true},
      {"the state shown is now a link",
       {own3},
       std::vector<Slot>{{3, 1'700'000'000, nullptr}},
       std::nullopt,
       "SLOT 3 IS A LINK: STARTED FRESH",
       true},
      {"no state shown, only another game's",
       {},
       std::vector<Slot>{{2, 1'700'000'000, &others}},
       std::nullopt,
       "NO SAVE STATE: STARTED FRESH",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "library-actions" / "resume";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path rom = dir / "showcase.nes";
    fs::copy_file(src, rom);
    // The links below lead to this file, a good state of the same game, so a refusal can only come
    // from the link itself and not from what it leads to.
    put_slot(dir / "elsewhere.nes", 1, 1'700'000'000, own_state);
    const auto put = [&](const std::vector<Slot>& slots) {
      // All eight slots are emptied first, so a second call replaces the earlier set and doesn't
      // add to it. Removing a link leaves its target in place for the next one.
      for (uint8_t n = 1; n <= 8; ++n) fs::remove(trellis::slot_path(rom.string(), n));
      for (const Slot& slot : slots) {
        if (slot.image) {
          put_slot(rom, slot.slot, slot.at, *slot.image);
        } else {
          fs::create_symlink(dir / "elsewhere.s1.state", trellis::slot_path(rom.string(), slot.slot));
        }
      }
    };
    App app;
    app.settings = Settings::defaults();
    app.settings.audio = AudioMode::Off;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    put(c.read);
    // The card must be read between the two calls of `put`: it remembers the first set of slots
    // while the disk already holds the second when F3 is carried out.
    if (!c.read.empty()) app.library_screen.refresh_last_state(rom, own->crc);
    if (c.now) put(*c.now);
    run_library_action(app, LibraryAction::with_path(Kind::ResumeState, rom));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(app.session);
    EXPECT_EQ(app.screen, Screen::Game);
    if (c.loaded) {
      EXPECT_NE(out.find(fmt::format("resumed slot {}\n", *c.loaded)), std::string::npos) << out;
      // Equal counts mean that the state was loaded and no frame has run since.
      EXPECT_EQ(app.session->nes.frame_count(), own->frame_count());
      EXPECT_EQ(app.current_slot, *c.loaded);
    } else {
      EXPECT_EQ(out.find("resumed slot"), std::string::npos) << out;
      EXPECT_LT(app.session->nes.frame_count(), own->frame_count()) << "from power-on";
    }
    EXPECT_EQ(err.find("state load failed: ") != std::string::npos, c.load_failed) << err;
    ASSERT_TRUE(app.session->toast);
    EXPECT_EQ(app.session->toast->text, c.toast);
    EXPECT_NE(out.find(c.toast + "\n"), std::string::npos) << out;
    // Text that comes back unchanged from shortening fits on the picture, so the player sees the
    // reason to its end.
    EXPECT_EQ(shorten_text(c.toast), c.toast) << "cut on the picture";
  }
}

// The words of that toast, each whole on the game's picture.
TEST(LibraryActions, AResumeThatFailsSaysTheGameStartedFresh) {
  struct Case {
    trellis::SlotError error;
    std::string want;
  };
  // Known reasons become a few fixed words. The last case is a reason without any of its own: it
  // falls back to "NOT LOADED", because the raw text could be too long for the picture.
  const Case cases[] = {
      {trellis::SlotError::cant_load(nes::StateError{nes::StateError::Kind::WrongGame, 0, {}}.message()),
       "SLOT 4 ANOTHER GAME: STARTED FRESH"},
      {trellis::SlotError::cant_load(nes::StateError{nes::StateError::Kind::Version, 9, {}}.message()),
       "SLOT 4 NEWER VERSION: STARTED FRESH"},
      {trellis::SlotError::io("No space left on device"), "SLOT 4 DISK FULL: STARTED FRESH"},
      {trellis::SlotError::io(std::string(trellis::kLinkNotFollowed)), "SLOT 4 IS A LINK: STARTED FRESH"},
      {trellis::SlotError::io("a reason the player's words don't know, and long"), "SLOT 4 NOT LOADED: STARTED FRESH"},
  };
  for (const Case& c : cases) {
    const std::string line = resume_failure(4, c.error);
    EXPECT_EQ(line, c.want);
    EXPECT_EQ(shorten_text(line), line) << "cut on the picture";
  }
}

}  // namespace
}  // namespace larkspire::app_library_actions_test
