// The library screen as drawn on an off-screen canvas: the layout it records
// for the next update (columns, page size, scroll range, click areas and
// buttons), and whole pictures checked against hashes of pictures that were
// looked at.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screen_test_support.h"
#include "screens/library_screen.h"

namespace larkspire::library_screen_draw_test {
namespace {

namespace fs = std::filesystem;

// Only these fields are set; `unreadable` keeps its default, so a test that needs a game that
// can't be played fills it in afterwards.
trellis::LibraryEntry game(const std::string& path, const std::string& title, const std::string& subtitle,
                           const std::string& code, uint64_t rom_len, bool battery = false) {
  trellis::LibraryEntry e;
  e.path = path;
  e.title = title;
  e.subtitle = subtitle;
  e.code = code;
  e.rom_len = rom_len;
  e.save = battery ? "battery" : "none";
  return e;
}

// A 256x240 picture of diagonal colour bands, standing in for a capture.
trellis::ArtImage picture(uint64_t id, uint8_t tint, uint32_t w = 256, uint32_t h = 240) {
  trellis::ArtImage a;
  a.width = w;
  a.height = h;
  a.id = id;
  // Three bytes a pixel, rows packed with no padding. Widening w first makes the whole product a
  // size_t and not a 32-bit one.
  a.rgb.resize(std::size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &a.rgb[(std::size_t{y} * w + x) * 3];
      // x + y is constant along a diagonal, so sums 0 to 23 are in a band, 24 to 47 are not, and
      // so on.
      const bool band = ((x + y) / 24) % 2 == 0;
      p[0] = band ? tint : 30;
      // Green follows the row, so a picture drawn upside down or cut at the wrong edge changes the
      // golden hash. Heights up to 256 fit without wrapping.
      p[1] = static_cast<uint8_t>(y);
      p[2] = band ? 40 : static_cast<uint8_t>(255 - tint);
    }
  return a;
}

// The same n gives the same library each time, which the golden hashes and the tests that build it
// twice rely on. Paths are numbered and so unique; no last played game is set, so the console is
// empty until a test fills it.
trellis::GameLibrary games(std::size_t n) {
  trellis::GameLibrary lib;
  lib.folders = {"/home/p/Games", "/mnt/Roms"};
  const char* titles[] = {"Crater Patrol",  "Moonlit Harbour", "Quarry Run", "The Long Orchard Expedition",
                          "Velvet Circuit", "Zinc Sparrow"};
  for (std::size_t i = 0; i < n; ++i) {
    // The six titles repeat with a number from the seventh game on: i = 6 gives "Crater Patrol 2",
    // as 6 / 6 + 1 = 2.
    const std::string t = titles[i % 6] + (i >= 6 ? " " + std::to_string(i / 6 + 1) : std::string());
    lib.entries.push_back(game("/home/p/Games/" + std::to_string(i) + ".nes", t, i % 3 == 1 ? "Europe · Rev A" : "",
                               fmt::format("{:08X}", 0x1F2E3D4Cu * (i + 1)), 40'976 + i * 65'536, i % 2 == 0));
  }
  return lib;
}

// All tests here draw with the same font set, since the widths of texts go into the layout and the
// pictures.
trellis::Canvas canvas(uint32_t w, uint32_t h) { return trellis::Canvas(w, h, trellis::FontSet::load_bundled()); }

// draw_library writes the layout into the LibraryScreen it is given, so the test draws once and
// then reads the fields back. No update runs in between.
TEST(LibraryScreenDraw, LayoutRecordedForTheUpdate) {
  struct Case {
    const char* name;
    uint32_t w, h;
    std::size_t games;
    uint64_t columns;
    uint64_t rows_per_page;
    float max_scroll;
    float list_height;
    float tv_x;
    float resume_x;
  };
  // The numbers fit together: a grid of r rows is 60 + 154 r px tall, and the view is at most the
  // window's height less 152. For 640x480 that is 522 px of content in 328 px, leaving 194 to
  // scroll; for 9 games the 522 px fit, so the list shrinks to them and max_scroll is 0.
  const Case cases[] = {
      // 9 games, one in the console: 9 cells, 3 grid rows, 522 px of content.
      {"1280x800", 1280, 800, 9, 4, 3, 0, 522, 804, 804 + 302},
      // 30 games: 8 grid rows (1292 px) in a 648 px view.
      {"1280x800 scrolling", 1280, 800, 30, 4, 4, 644, 648, 804, 804 + 302},
      // Narrow: a 220 px list of one column, the television right after it
      // and its details 324 px wide, up to 40 px from the window's edge.
      {"640x480", 640, 480, 3, 1, 1, 194, 328, 276, 600 - 134},
  };
  for (const Case& c : cases) {
    trellis::GameLibrary lib = games(c.games);
    lib.last_played_path = lib.entries[0].path;
    LibraryScreen s = LibraryScreen::create();
    // With 9 or 30 games this is entry 3, a card in the grid; with 3 games 3 % 3 = 0, so the
    // narrow case selects the console game itself.
    s.select_path(lib.entries[3 % c.games].path);
    // The card must carry the selected game's path, or resume_rect stays empty and the ASSERT
    // below stops the test.
    s.card = LibraryCard{true, 1234, 75, std::chrono::sys_seconds{}, lib.entries[3 % c.games].path};
    trellis::Canvas cv = canvas(c.w, c.h);
    draw_library(s, cv, lib);
    EXPECT_EQ(s.columns, c.columns) << c.name;
    EXPECT_EQ(s.rows_per_page, c.rows_per_page) << c.name;
    EXPECT_FLOAT_EQ(s.max_scroll, c.max_scroll) << c.name;
    EXPECT_FLOAT_EQ(s.list_rect.height, c.list_height) << c.name;
    EXPECT_FLOAT_EQ(s.find_rect.x + s.find_rect.width, static_cast<float>(c.w) - 40) << c.name;
    // An ASSERT, since the next check reads tab_hits[2]; the same goes for the two rects
    // dereferenced further down.
    ASSERT_EQ(s.tab_hits.size(), 3u) << c.name;
    EXPECT_LT(s.tab_hits[2].x + s.tab_hits[2].width, s.find_rect.x) << c.name;
    ASSERT_TRUE(s.play_rect) << c.name;
    ASSERT_TRUE(s.resume_rect) << c.name;
    // These two buttons belong to the empty library, which EmptyLibraryButtons covers.
    EXPECT_FALSE(s.open_rect || s.settings_rect) << c.name;
    EXPECT_FLOAT_EQ(s.play_rect->x, c.tv_x) << c.name;
    EXPECT_FLOAT_EQ(s.resume_rect->x, c.resume_x) << c.name;
    // Play ends 12 px before Resume starts: at 1280 wide it runs from 804 to 1094, and 1094 + 12 =
    // 1106.
    EXPECT_FLOAT_EQ(s.play_rect->x + s.play_rect->width + 12, c.resume_x) << c.name;
    EXPECT_FLOAT_EQ(s.resume_rect->y, s.play_rect->y) << c.name;
    EXPECT_LE(s.play_rect->y + 44, static_cast<float>(c.h) - 44) << c.name << ": the buttons stay above the footer";
    // Selecting a game raises this flag; after the draw it has to be down, or the same selection
    // would count as new again.
    EXPECT_FALSE(s.selection_changed) << c.name;
    // Every click area lies inside the well.
    for (const CardHit& h : s.hits) {
      // Cards scrolled partly out of view must have their click areas clipped, or a click on the
      // header or footer would reach a game. For 9 games the areas lie between 94 and 94 + 522 -
      // 24 = 592; the 0.01 allows for float rounding.
      EXPECT_GE(h.y, 94) << c.name;
      EXPECT_LE(h.y + h.height, 94 + s.list_rect.height - 24 + 0.01f) << c.name;
    }
  }
}

TEST(LibraryScreenDraw, SelectionScrollsIntoViewAndStaleCardsHideResume) {
  trellis::GameLibrary lib = games(30);
  LibraryScreen s = LibraryScreen::create();
  // No game is in the console, yet cell 0 stays reserved for it, so entry 29 is cell 30 and 30 / 4
  // columns gives row 7.
  s.select_path(lib.entries[29].path);  // cell 30, grid row 7
  s.card = LibraryCard{true, 1, 1, {}, lib.entries[0].path};
  trellis::Canvas cv = canvas(1280, 800);
  draw_library(s, cv, lib);
  // top = 7 x 154 + 53 = 1131; lo = 1131 + 136 - 648 = 619.
  EXPECT_FLOAT_EQ(s.scroll_target, 619);
  EXPECT_TRUE(s.play_rect);
  EXPECT_FALSE(s.resume_rect) << "the card is for another game";

  // The console game (cell 0) brings the first row back: its top at 53
  // allows at most 53 - 22.
  lib.last_played_path = lib.entries[5].path;
  s.select_path(lib.entries[5].path);
  draw_library(s, cv, lib);
  // The list was at 619, so the row lay above the view. The target moves only as far as the 22 px
  // margin asks, 53 - 22 = 31, and not to 0.
  EXPECT_FLOAT_EQ(s.scroll_target, 31);
}

// The footer offers F3's Resume, and the column its Resume state button,
// only where F3 would start the game from a state: its LAST STATE, read
// for it, has one and the game can be played.
TEST(LibraryScreenDraw, ResumeIsOfferedOnlyWhereF3Resumes) {
  struct Case {
    const char* name;
    std::optional<LibraryCard> card;
    bool unreadable;
    bool offered;
  };
  const trellis::GameLibrary lib = games(3);
  const fs::path selected = lib.entries[0].path;
  // The first case meets all the conditions, and each other case breaks one of them, so a failure
  // names the condition that was missed.
  const Case cases[] = {
      {"a state", LibraryCard{true, 1, 1, {}, selected, 3}, false, true},
      {"LAST STATE not read yet", std::nullopt, false, false},
      {"no loadable state of its own", LibraryCard{false, 0, 0, {}, selected}, false, false},
      {"the card of another game", LibraryCard{true, 1, 1, {}, lib.entries[1].path, 3}, false, false},
      {"a game that can't be played", LibraryCard{true, 1, 1, {}, selected, 3}, true, false},
  };
  for (const Case& c : cases) {
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1280, 800}, {640, 480}}) {
      SCOPED_TRACE(fmt::format("{}, {}x{}", c.name, w, h));
      // A fresh library for each run, as the unreadable mark would otherwise stay for the next
      // one. Its paths equal those of `lib`, from which the cards were made.
      trellis::GameLibrary shown = games(3);
      if (c.unreadable) shown.entries[0].unreadable = "image truncated in header";
      LibraryScreen s = LibraryScreen::create();
      s.select_path(selected);
      s.card = c.card;
      trellis::Canvas cv = canvas(w, h);
      trellis::TextLog log;
      // The log has to be attached before drawing, as it collects texts while they are drawn.
      cv.log_texts(&log);
      draw_library(s, cv, shown);
      // Whole texts are compared, so the column's "Resume state" button does not pass for the
      // footer's "Resume".
      const bool hint = std::any_of(log.texts.begin(), log.texts.end(),
                                    [](const trellis::DrawnText& t) { return t.text == "Resume"; });
      EXPECT_EQ(hint, c.offered) << test::logged_text(log);
      EXPECT_EQ(s.resume_rect.has_value(), c.offered);
      // The hint, the button and offers_resume must give one answer, or the screen would promise a
      // key that does nothing.
      EXPECT_EQ(s.offers_resume(shown), c.offered);
    }
  }
}

TEST(LibraryScreenDraw, EmptyLibraryButtons) {
  struct Case {
    const char* name;
    std::vector<fs::path> folders;
    bool open;
    float settings_x;
  };
  // Without a folder there is no Open button and Settings takes the column's left edge, 804. With
  // one, Settings moves to 1106, where Resume stands beside Play.
  const Case cases[] = {{"no folder", {}, false, 804}, {"a folder", {"/home/p/Games"}, true, 804 + 302}};
  for (const Case& c : cases) {
    trellis::GameLibrary lib;
    lib.folders = c.folders;
    LibraryScreen s = LibraryScreen::create();
    trellis::Canvas cv = canvas(1280, 800);
    draw_library(s, cv, lib);
    EXPECT_EQ(s.open_rect.has_value(), c.open) << c.name;
    ASSERT_TRUE(s.settings_rect) << c.name;
    EXPECT_FLOAT_EQ(s.settings_rect->x, c.settings_x) << c.name;
    EXPECT_FALSE(s.play_rect) << c.name;
    EXPECT_TRUE(s.hits.empty()) << c.name;
    // The column count comes from the window's width, so it is 4 even with no card to lay out.
    EXPECT_EQ(s.columns, 4u) << c.name;
  }
}

// Texts that were cut or broken where the screen has room for them whole:
// an empty tab's message, and a one-word title on its card.
TEST(LibraryScreenDraw, TextsShowWhole) {
  struct Case {
    const char* name;
    LibraryTab tab;
    uint32_t w, h;
    std::string want;
  };
  const Case cases[] = {
      {"recent, 1280x800", LibraryTab::Recent, 1280, 800, "Games you play appear here."},
      {"recent, 640x480", LibraryTab::Recent, 640, 480, "Games you play appear here."},
      {"a one-word title", LibraryTab::All, 1280, 800, "APP-SHOWCASE"},
      {"a one-word title, 640x480", LibraryTab::All, 640, 480, "APP-SHOWCASE"},
  };
  for (const Case& c : cases) {
    trellis::GameLibrary lib = games(3);
    lib.entries[0].title = "APP-SHOWCASE";
    LibraryScreen s = LibraryScreen::create();
    // `recent` is left empty, so the Recent tab has no card and shows its message although the
    // library holds three games.
    s.tab = c.tab;
    trellis::Canvas cv = canvas(c.w, c.h);
    trellis::TextLog log;
    cv.log_texts(&log);
    draw_library(s, cv, lib);
    EXPECT_NE(test::logged_text(log).find(c.want), std::string::npos) << c.name << ": " << test::logged_text(log);
  }
}

// An index or systems file left as it is this run is said on the screen,
// under the details, whatever the column shows.
TEST(LibraryScreenDraw, FilesKeptAsTheyAreAreSaid) {
  struct Case {
    const char* name;
    bool index_left, systems_left, empty;
    std::string want;
  };
  const Case cases[] = {
      {"index", true, false, false, "index.toml is kept as it is: play times last until you quit"},
      {"index, empty library", true, false, true, "index.toml is kept as it is: play times last until you quit"},
      {"both", true, true, false, "index.toml and systems.toml are kept as they are: play times last until you quit"},
      {"systems", false, true, false, "systems.toml is kept as it is: new games are looked at again next time"},
      {"neither", false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trellis::GameLibrary lib = c.empty ? trellis::GameLibrary{} : games(3);
    lib.index_left = c.index_left;
    lib.systems_left = c.systems_left;
    LibraryScreen s = LibraryScreen::create();
    // An empty library has no entries[0] to select.
    if (!c.empty) s.select_path(lib.entries[0].path);
    trellis::Canvas cv = canvas(1280, 800);
    trellis::TextLog log;
    cv.log_texts(&log);
    draw_library(s, cv, lib);
    const std::string drawn = test::logged_text(log);
    // An empty string is found in any text, so "neither" looks for "kept as" instead and expects
    // not to find it. The other cases look for their full sentence and expect it.
    EXPECT_EQ(drawn.find(c.want.empty() ? "kept as" : c.want) != std::string::npos, !c.want.empty()) << drawn;
  }
}

TEST(LibraryScreenDraw, GoldenPictures) {
  struct Case {
    const char* file;
    uint32_t w, h;
    bool empty;
    uint64_t hash;
    bool index_kept = false;
  };
  // The hashes cover whole pictures, so any change to fonts, colours or layout alters them; look
  // at the new picture before taking over its hash.
  const Case cases[] = {
      {"library_games.png", 1280, 800, false, 0x4c94e64930305409},
      {"library_small.png", 960, 600, false, 0x7ca3f18b97653a01},
      {"library_800x500.png", 800, 500, false, 0xfc81194d444a8ab6},
      {"library_640x480.png", 640, 480, false, 0x92b41a7c2afc5c45},
      {"library_empty.png", 1280, 800, true, 0x063c347f1e96f0b6},
      {"library_empty_640x480.png", 640, 480, true, 0xf4af1c954315d59e},
      {"library_index_kept.png", 1280, 800, false, 0x9669c4908070c676, true},
      {"library_index_kept_640x480.png", 640, 480, false, 0x4ba4f5825ced9f80, true},
  };
  for (const Case& c : cases) {
    trellis::GameLibrary lib;
    LibraryScreen s = LibraryScreen::create();
    if (!c.empty) {
      lib = games(8);
      // One library brings many card states into a single picture: unreadable, in the console,
      // with and without art, starred, and lifted.
      lib.entries[6].unreadable = "bad header: not an iNES image";
      lib.entries[6].title = "broken_dump_final_v2.nes";
      lib.last_played_path = lib.entries[1].path;
      lib.art.emplace(lib.entries[1].path, picture(1, 200));
      lib.art.emplace(lib.entries[3].path, picture(2, 90));
      // Half the size of the other two, so the drawing has to scale art of different sizes.
      lib.art.emplace(lib.entries[4].path, picture(3, 150, 128, 120));
      trellis::IndexEntry played;
      played.path = lib.entries[3].path.string();
      played.played_secs = 5'400;
      lib.index.push_back(played);
      s.favourites = {lib.entries[2].path, lib.entries[1].path};
      s.select_path(lib.entries[3].path);
      // The selected game's own card, but without a state, so these pictures show no Resume.
      s.card = LibraryCard{false, 0, 0, {}, lib.entries[3].path};
      s.find = "";
      s.lift.emplace(lib.entries[0].path, 0.6f);
    } else {
      lib.folders = {"/home/p/Games"};
      lib.scanning = true;
    }
    lib.index_left = c.index_kept;
    trellis::Canvas cv = canvas(c.w, c.h);
    draw_library(s, cv, lib);
    // Written before the hash is compared, so a picture that fails can be looked at.
    test::write_canvas_png(cv, fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / c.file);
    const uint64_t h = XXH3_64bits(cv.pixels().data(), cv.pixels().size());
    EXPECT_EQ(h, c.hash) << c.file << std::hex << " hash 0x" << h;
  }
}

}  // namespace
}  // namespace larkspire::library_screen_draw_test
