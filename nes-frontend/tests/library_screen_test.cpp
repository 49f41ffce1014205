// The library screen's state: what the grid holds for each tab and FIND
// text, selecting rows and paths, the LAST STATE facts, and the small texts
// and colours the drawing takes from a game.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "screens/library_screen.h"
#include "state/state_error.h"

namespace larkspire::library_screen_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The default code is all digits, so a FIND text of letters can't match it by chance.
trellis::LibraryEntry game(const std::string& path, const std::string& title, const std::string& subtitle = "",
                           const std::string& code = "00000000") {
  trellis::LibraryEntry e;
  e.path = path;
  e.title = title;
  e.subtitle = subtitle;
  e.code = code;
  return e;
}

// Four games in library order; the last played one is /g/b.nes.
trellis::GameLibrary four_games() {
  trellis::GameLibrary lib;
  lib.entries = {game("/g/a.nes", "Alpha Quest", "", "1A2B3C4D"), game("/g/b.nes", "Beta Racer", "Turbo Édition"),
                 game("/g/c.nes", "Çapa Kid", "", "DEADBEEF"), game("/g/delta_file.nes", "Delta")};
  // The doubled slash is deliberate: comparing the paths as plain strings would not find /g/b.nes,
  // and the console would stay empty.
  lib.last_played_path = fs::path("/g//b.nes");
  return lib;
}

// VisibleRows holds indices into lib.entries, so it is valid only with the library it was filtered
// from. The console game is kept apart in `console` and is not in this list.
std::vector<std::string> row_paths(const trellis::GameLibrary& lib, const VisibleRows& v) {
  std::vector<std::string> out;
  for (std::size_t i : v.rows) out.push_back(lib.entries[i].path.string());
  return out;
}

TEST(LibraryScreenFilter, TabsFindAndTheConsoleGame) {
  struct Case {
    const char* name;
    LibraryTab tab;
    std::string find;
    std::vector<std::string> favourites;
    bool ejected;
    std::optional<std::size_t> console;
    std::vector<std::string> rows;
  };
  // Newest first, with one path the library does not have. /g/b.nes is the console game, so on the
  // Recent tab c and a are left, in that order.
  const std::vector<std::string> recent = {"/g/c.nes", "/g/gone.nes", "/g/b.nes", "/g/a.nes"};
  // `console` is an index into the entries, so 1 is /g/b.nes. FIND narrows the rows but never
  // hides the console game; the Favourites tab does hide it when it is not starred. Ejecting it
  // returns it to the rows, where FIND applies to it again.
  const Case cases[] = {
      {"all, no find: console game left out of the rows",
       LibraryTab::All,
       "",
       {},
       false,
       1,
       {"/g/a.nes", "/g/c.nes", "/g/delta_file.nes"}},
      {"find in capitals", LibraryTab::All, "ALPHA", {}, false, 1, {"/g/a.nes"}},
      {"find in small letters", LibraryTab::All, "alpha", {}, false, 1, {"/g/a.nes"}},
      {"find by subtitle, full Unicode lower-casing", LibraryTab::All, "ÉDITION", {}, true, std::nullopt, {"/g/b.nes"}},
      {"find by accented title", LibraryTab::All, "çapa", {}, false, 1, {"/g/c.nes"}},
      {"find by code", LibraryTab::All, "beef", {}, false, 1, {"/g/c.nes"}},
      {"file names are not searched", LibraryTab::All, "delta_file", {}, false, 1, {}},
      {"console game shown though it does not match", LibraryTab::All, "zzz", {}, false, 1, {}},
      {"recent: newest first, gone paths dropped", LibraryTab::Recent, "", {}, false, 1, {"/g/c.nes", "/g/a.nes"}},
      {"favourites: library order, console only when starred",
       LibraryTab::Favourites,
       "",
       {"/g/c.nes", "/g/a.nes"},
       false,
       std::nullopt,
       {"/g/a.nes", "/g/c.nes"}},
      {"favourites with the console game starred", LibraryTab::Favourites, "", {"/g/b.nes"}, false, 1, {}},
      {"ejected: no console game, it joins the rows",
       LibraryTab::All,
       "",
       {},
       true,
       std::nullopt,
       {"/g/a.nes", "/g/b.nes", "/g/c.nes", "/g/delta_file.nes"}},
  };
  const trellis::GameLibrary lib = four_games();
  for (const Case& c : cases) {
    LibraryScreen s;
    s.tab = c.tab;
    s.find = c.find;
    for (const auto& f : c.favourites) s.favourites.emplace_back(f);
    // recent_files stays empty here, so recent games must also be found by path alone.
    for (const auto& r : recent) s.recent.emplace_back(r);
    if (c.ejected) s.ejected = lib.last_played_path;
    const VisibleRows v = s.filter_entries(lib);
    EXPECT_EQ(v.console, c.console) << c.name;
    EXPECT_EQ(row_paths(lib, v), c.rows) << c.name;
  }
}

// A recent game started by another path to a file the scan listed (a
// linked folder) is on the Recent tab as that file's card, once; a path to
// a file the library does not list shows nothing.
TEST(LibraryScreenFilter, RecentGamesByTheirFiles) {
  trellis::GameLibrary lib = four_games();
  // The last two entries of `recent` are the ones to drop: `elsewhere` is a file the scan did not
  // list, and the fifth has no file id at all.
  const trellis::FileId a{1, 10}, c{1, 30}, elsewhere{2, 99};
  lib.listed_files = {{a, "/g/a.nes"}, {c, "/g/c.nes"}};
  LibraryScreen s;
  s.tab = LibraryTab::Recent;
  s.recent = {"/home/Games/c.nes", "/g/a.nes", "/home/Games/a.nes", "/other/x.nes", "/away/d.nes"};
  // Runs parallel to `recent`: item i is the file behind path i. The third names file a again by
  // another path, so it must not give a second card.
  s.recent_files = {c, a, a, elsewhere, std::nullopt};
  // Cards come in the order their file first appears: c from the first path, a from the second.
  EXPECT_EQ(row_paths(lib, s.filter_entries(lib)), (std::vector<std::string>{"/g/c.nes", "/g/a.nes"}));
}

TEST(LibraryScreenFilter, NoConsoleGameWithoutALastPlayedEntry) {
  trellis::GameLibrary lib = four_games();
  LibraryScreen s;
  // A last played path that is not among the entries counts as no console game, and so all four
  // games stay in the rows.
  lib.last_played_path = fs::path("/elsewhere/x.nes");
  EXPECT_FALSE(s.filter_entries(lib).console);
  EXPECT_EQ(s.filter_entries(lib).rows.size(), 4u);
  lib.last_played_path.reset();
  EXPECT_FALSE(s.filter_entries(lib).console);
}

TEST(LibraryScreenSelect, RowsAndPaths) {
  const trellis::GameLibrary lib = four_games();
  // Fixed times are passed in throughout, so selected_at can be compared exactly and the test does
  // not depend on the real clock.
  LibraryScreen s = LibraryScreen::create(Clock::time_point{});
  const VisibleRows v = s.filter_entries(lib);
  struct Case {
    std::size_t row;
    std::optional<std::string> want;
  };
  // Row 0 is the console game and row r is v.rows[r - 1]. With three games in the rows, 3 is the
  // last and 4 is past the end, which must select nothing.
  const Case cases[] = {{0, "/g//b.nes"}, {1, "/g/a.nes"}, {3, "/g/delta_file.nes"}, {4, std::nullopt}};
  for (const Case& c : cases) {
    // Each case works on a copy, so a selection made by one case can't hide a failure in the next.
    LibraryScreen t = s;
    t.select_row(v, lib.entries, c.row, Clock::time_point{} + 5s);
    EXPECT_EQ(t.selected.has_value(), c.want.has_value()) << c.row;
    if (c.want) {
      EXPECT_TRUE(trellis::same_path(*t.selected, fs::path(*c.want))) << c.row;
    }
    EXPECT_EQ(t.selection_changed, c.want.has_value()) << c.row;
  }

  // Row 0 selects nothing without a console game.
  LibraryScreen t = s;
  VisibleRows none = v;
  none.console.reset();
  t.select_row(none, lib.entries, 0);
  EXPECT_FALSE(t.selected);

  // The same path again (spelled differently) keeps the wait and the scroll as they were.
  t.select_path("/g/a.nes", Clock::time_point{} + 1s);
  // Lowered by hand, so that the check below shows whether the second call raises it again.
  t.selection_changed = false;
  // The "." makes this a different path to a plain comparison, so it must be normalised. If it
  // counted as new, selected_at would move from 1 s to 9 s.
  t.select_path("/g/./a.nes", Clock::time_point{} + 9s);
  EXPECT_EQ(t.selected_at, Clock::time_point{} + 1s);
  EXPECT_FALSE(t.selection_changed);
  // Slots are numbered like rows: 0 is the console, so the first game in the rows is 1.
  EXPECT_EQ(t.selected_slot(v, lib.entries), 1u);
}

// Slot numbers start at 1. state_start stays empty, and such a slot still counts for the game
// below: only start bytes that name another game or version rule it out.
trellis::SlotInfo slot(uint8_t n, int64_t saved, uint64_t frames, bool broken = false) {
  trellis::SlotInfo s;
  s.slot = n;
  s.saved_at = std::chrono::sys_seconds(std::chrono::seconds(saved));
  s.frames = frames;
  s.play_seconds = frames / 60;
  if (broken) s.problem = "corrupt state: short file";
  return s;
}

// A slot whose state begins as one of the game with this CRC does.
trellis::SlotInfo of_game(trellis::SlotInfo s, uint32_t crc, uint32_t version = nes::StateError::kCurrentVersion) {
  // The start of a state as the card reads it: four letters, then version and CRC, each with its
  // lowest byte first. 0x1A2B3C4D becomes 4D 3C 2B 1A, making 12 bytes in all.
  s.state_start = {'N', 'E', 'S', 'S'};
  for (uint32_t v : {version, crc})
    for (int i = 0; i < 4; ++i) s.state_start.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return s;
}

TEST(LibraryScreenLastState, NewestLoadableSlotOfTheGameWins) {
  constexpr uint32_t kGame = 0x1A2B3C4D, kOther = 0xDEADBEEF;
  struct Case {
    const char* name;
    std::vector<trellis::SlotInfo> slots;
    bool has_state;
    uint64_t frames;
  };
  // In the cases that expect a state, frames equals the slot number, so one number tells which
  // slot won. A slot is first ruled out for being broken, of another game or of another version;
  // only then do time and, on a tie, the higher number decide.
  const Case cases[] = {
      {"no slots", {}, false, 0},
      {"only a broken slot", {slot(3, 500, 10, true)}, false, 0},
      {"newest wins", {slot(1, 100, 1), slot(2, 300, 2), slot(5, 200, 5)}, true, 2},
      {"equal times: the higher slot", {slot(2, 300, 2), slot(7, 300, 7)}, true, 7},
      {"broken newer slot ignored", {slot(4, 100, 4), slot(6, 900, 6, true)}, true, 4},
      {"another game's newer state ignored",
       {of_game(slot(1, 100, 1), kGame), of_game(slot(2, 300, 2), kOther)},
       true,
       1},
      {"only another game's state", {of_game(slot(2, 300, 2), kOther)}, false, 0},
      // A state this build can't read is nobody's, whatever game it names.
      {"a newer state of another version ignored",
       {of_game(slot(1, 100, 1), kGame), of_game(slot(2, 300, 2), kGame, nes::StateError::kCurrentVersion + 1)},
       true,
       1},
      {"only states of other versions",
       {of_game(slot(2, 300, 2), kGame, nes::StateError::kCurrentVersion + 1),
        of_game(slot(3, 300, 3), kGame, nes::StateError::kCurrentVersion - 1)},
       false,
       0},
  };
  for (const Case& c : cases) {
    trellis::SlotList list;
    // The list is indexed from 0 and slots from 1, so slot 1 goes to list[0].
    for (const auto& s : c.slots) list[s.slot - 1] = s;
    const LibraryCard card = last_state_card(list, "/g/a.nes", kGame);
    EXPECT_EQ(card.has_state, c.has_state) << c.name;
    EXPECT_EQ(card.frames, c.frames) << c.name;
    if (c.has_state) {
      EXPECT_EQ(card.slot, c.frames) << c.name << ": its frames are its number";
    }
    // The path is set even without a state, as the screen uses it to tell whose card this is.
    EXPECT_EQ(card.path, fs::path("/g/a.nes")) << c.name;
  }

  // Without the game's CRC (its ROM can't be read now) a state of another
  // version still counts for nothing.
  trellis::SlotList list;
  list[1] = of_game(slot(2, 300, 2), kGame, nes::StateError::kCurrentVersion + 1);
  EXPECT_FALSE(last_state_card(list, "/g/a.nes", std::nullopt).has_state);
  // With no CRC there is nothing to compare the game with, so a readable state of any game counts.
  // Slot 1 wins although slot 2 is newer, because slot 2's version rules it out.
  list[0] = of_game(slot(1, 100, 1), kOther);
  EXPECT_EQ(last_state_card(list, "/g/a.nes", std::nullopt).slot, 1);
}

TEST(LibraryScreenLastState, ReadsTheGamesSlotFiles) {
  const fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "library-screen-slots";
  // Slot files left by an earlier run would change the result.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A slot file that cannot be read is ignored: the card says there is no state.
  std::ofstream(dir / "game.s2.state") << "not a state";
  LibraryScreen s;
  // Slot files are looked for beside the ROM under its name without the extension, here
  // game.s2.state. The ROM itself is never created, so this also shows it is not needed.
  s.refresh_last_state(dir / "game.nes", std::nullopt);
  ASSERT_TRUE(s.card);
  EXPECT_FALSE(s.card->has_state);
  EXPECT_EQ(s.card->path, dir / "game.nes");
}

TEST(LibraryScreenTexts, FolderLabelsSizesAndPlayTimes) {
  EXPECT_EQ(folders_label({}), "");
  // The trailing slash leaves the path with an empty last part, so the label must step back to
  // "Games".
  const std::vector<fs::path> one = {"/home/p/Games/"};
  EXPECT_EQ(folders_label(one), "Games/");
  const std::vector<fs::path> three = {"/home/p/Games", "/mnt/Roms", "/x/y"};
  EXPECT_EQ(folders_label(three), "Games/ +2");
  const std::vector<fs::path> root = {"/"};
  // The root has no name to show, and adding the usual slash must not give "//".
  EXPECT_EQ(folders_label(root), "/");

  // Sizes round up to whole KB with a minimum of 1: 40,976 / 1024 is just over 40, so 41. One byte
  // short of a megabyte is still 1024 KB. From there on it is MB, with a decimal only when needed:
  // 1,572,864 / 1,048,576 = 1.5.
  const std::pair<uint64_t, const char*> sizes[] = {{0, "1 KB"},         {40'976, "41 KB"},     {1'048'575, "1024 KB"},
                                                    {1'048'576, "1 MB"}, {1'572'864, "1.5 MB"}, {4'194'304, "4 MB"}};
  for (const auto& [bytes, want] : sizes) EXPECT_EQ(rom_size_text(bytes), want) << bytes;

  // Hours and minutes with the seconds dropped, so 59 s is 0:00, while 0 means never played. 5,400
  // s is 1 h 30 min.
  const std::pair<uint64_t, const char*> played[] = {{0, "not yet"}, {59, "0:00"}, {5'400, "1:30"}, {36'000, "10:00"}};
  for (const auto& [secs, want] : played) EXPECT_EQ(played_text(secs), want) << secs;
}

TEST(LibraryScreenTexts, LabelColoursFollowTheCode) {
  auto colours = [](const std::string& code, bool unreadable) {
    trellis::LibraryEntry e = game("/g/x.nes", "X", "", code);
    if (unreadable) e.unreadable = "bad header";
    return label_colours(e);
  };
  // FNV-1a of "" is the offset basis; an empty code takes pair 1 all the same.
  EXPECT_EQ(colours("", false).background, trellis::Rgb::from_hex(0x7A1F1F));
  // The offset basis is 2,166,136,261, which leaves 1 when divided by 12, so the empty code needs
  // no special case to reach pair 1.
  EXPECT_EQ(colours("", false).text, trellis::Rgb::from_hex(0xF6E7C8));
  // FNV-1a("A") = 0xC40BF6CC, mod 12 = 0; FNV-1a("D") mod 12 = 3.
  EXPECT_EQ(colours("A", false).background, trellis::Rgb::from_hex(0xEFE4C4));
  EXPECT_EQ(colours("A", false).text, trellis::Rgb::from_hex(0x1F4D2B));
  EXPECT_EQ(colours("D", false).background, trellis::Rgb::from_hex(0xD8392C));
  // The same code as a readable game might have, yet grey: being unreadable goes before the code.
  EXPECT_EQ(colours("1A2B3C4D", true).background, trellis::Rgb::from_hex(0x6E6E74));
  EXPECT_EQ(colours("1A2B3C4D", true).text, trellis::Rgb::from_hex(0xE8E8E8));
}

}  // namespace
}  // namespace larkspire::library_screen_test
