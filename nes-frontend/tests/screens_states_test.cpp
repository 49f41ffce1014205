// The save-states screen's layout, change detection, drawing and slot-file
// deletion, drawn on an off-screen canvas.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pixels/display_palette.h"
#include "screen_test_support.h"
#include "screens/states_screen.h"
#include "slots/beside_rom.h"
#include "slots/slot_files.h"
#include "text/font_set.h"

namespace larkspire::screens_states_test {
namespace {

namespace fs = std::filesystem;
using trellis::SlotInfo;
using trellis::SlotList;

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "states-screen" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write_file(const fs::path& p, std::size_t bytes) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(bytes, 'x');
}

// A slot whose picture is four quadrants of distinct colours.
SlotInfo slot(uint8_t n, uint64_t frames, uint64_t seconds, uint64_t len, bool broken = false) {
  SlotInfo s;
  s.slot = n;
  s.path = fs::path("/games") / ("Quest.s" + std::to_string(n) + ".state");
  s.thumbnail.resize(trellis::kThumbnailEntries);
  for (std::size_t i = 0; i < s.thumbnail.size(); ++i) {
    const std::size_t x = i % 256, y = i / 256;
    s.thumbnail[i] = static_cast<uint16_t>((x < 128 ? 0x16 : 0x2A) + (y < 120 ? 0 : 0x01) + n);
  }
  s.frames = frames;
  s.play_seconds = seconds;
  s.file_len = len;
  s.saved_at = std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000 + n * 60}};
  if (broken) s.problem = "corrupt state: short file";
  return s;
}

// A slot as the slot list holds one whose file it does not read.
SlotInfo kept_slot(uint8_t n, std::string_view reason) {
  SlotInfo p;
  p.slot = n;
  p.path = fs::path("/games") / ("Quest.s" + std::to_string(n) + ".state");
  p.thumbnail.assign(trellis::kThumbnailEntries, 0);
  p.problem = std::string(reason);
  return p;
}

SlotList mixed_slots() {
  SlotList list;
  list[0] = slot(1, 12'345, 75, 190'000);
  list[1] = slot(2, 0, 0, 2'000, true);
  list[3] = slot(4, 987'654, 3'725, 200'000);
  list[6] = slot(7, 42, 1, 190'500);
  return list;
}

trellis::Canvas make_canvas(uint32_t w, uint32_t h) { return trellis::Canvas(w, h, trellis::FontSet::load_bundled()); }

std::array<uint8_t, 3> pixel(const trellis::Canvas& c, int x, int y) {
  const auto p = c.pixels().subspan((static_cast<std::size_t>(y) * c.width() + x) * 4, 3);
  return {p[0], p[1], p[2]};
}

std::array<uint8_t, 3> palette_rgb(uint16_t index) {
  const uint32_t v = active_palette().lookup(index);
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

TEST(StatesLayout, PaneScaleAndScrollRange) {
  struct Case {
    float w, h;
    float pane, scale, max_scroll;
  };
  const Case cases[] = {
      {1299, 800, 300, 1.0f, 946 + 56 - 700},
      {1300, 800, 360, 1.0f, 946 + 56 - 700},
      {1280, 800, 300, 1.0f, 302},
      {800, 600, 300, (800.0f - 424) / 816, 0},
      {500, 400, 300, 0.3f, 946 * 0.3f + 56 - 300},
      {1280, 90, 300, 1.0f, 946 + 56 - 1},  // the available height never drops below 1
  };
  for (const Case& c : cases) {
    const StatesLayout l = states_layout(c.w, c.h);
    EXPECT_EQ(l.pane_width, c.pane) << c.w;
    EXPECT_EQ(l.pane_x, c.w - 40 - c.pane) << c.w;
    EXPECT_FLOAT_EQ(l.scale, c.scale) << c.w;
    EXPECT_NEAR(l.max_scroll, std::max(0.0f, 946 * c.scale + 56 - l.available), 1e-3) << c.w;
    EXPECT_NEAR(l.max_scroll, c.max_scroll, 1e-3) << c.w;
  }
}

TEST(StatesLayout, FollowKeepsTheSelectedRowInView) {
  // 1280x500: scale 1, 400 pixels between header and footer, scrolls up to 602.
  const StatesLayout l = states_layout(1280, 500);
  ASSERT_EQ(l.available, 400);
  struct Case {
    float scroll;
    bool follow;
    uint8_t selected;
    float want;
  };
  const Case cases[] = {
      // Row 2 (slot 7): its bottom 24 px above the footer is the nearest view
      // from above; its top 24 px under the header would be 652, past the end.
      {0, true, 7, 598},
      {200, true, 7, 598},
      {640, true, 7, 602},
      // Row 1 (slot 4): between 274 (bottom in view) and 328 (top in view).
      {500, true, 4, 328},
      {300, true, 4, 300},
      {100, true, 4, 274},
      // Row 0 goes back to the top.
      {300, true, 1, 0},
      // Not following: only clamped.
      {300, false, 1, 300},
      {-50, false, 1, 0},
      {9000, false, 1, 602},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(states_scroll(l, c.scroll, c.follow, c.selected), c.want)
        << c.scroll << " slot " << int(c.selected);
}

TEST(StatesScreen, SizeTexts) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1'000, "1000 B"},
      {1'023, "1023 B"},
      {1'024, "1 KB"},
      {1'025, "2 KB"},
      {1'048'575, "1024 KB"},
      {1'048'576, "1 MB"},
      {1'572'864, "1.5 MB"},
      {3 * 1'048'576, "3 MB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(format_slot_size(bytes), want) << bytes;
}

TEST(StatesScreen, SlotViewsNoticeVisibleChanges) {
  const std::optional<SlotInfo> base = slot(3, 100, 10, 5000);
  struct Case {
    const char* name;
    void (*change)(SlotInfo&);
    bool same;
  };
  const Case cases[] = {
      {"nothing", [](SlotInfo&) {}, true},
      {"frames", [](SlotInfo& s) { s.frames++; }, false},
      {"play time", [](SlotInfo& s) { s.play_seconds++; }, false},
      {"save time", [](SlotInfo& s) { s.saved_at += std::chrono::seconds(1); }, false},
      {"file length", [](SlotInfo& s) { s.file_len++; }, false},
      {"sampled entry", [](SlotInfo& s) { s.thumbnail[97 * 300] ^= 1; }, false},
      {"unsampled entry", [](SlotInfo& s) { s.thumbnail[98] ^= 1; }, true},
      {"problem", [](SlotInfo& s) { s.problem = "can't load: x"; }, false},
      {"read-only", [](SlotInfo& s) { s.read_only = true; }, false},
      {"creator", [](SlotInfo& s) { s.creator = "other"; }, true},
  };
  for (const Case& c : cases) {
    std::optional<SlotInfo> changed = base;
    c.change(*changed);
    EXPECT_EQ(slot_view_of(base) == slot_view_of(changed), c.same) << c.name;
  }
  // Empty views are equal whatever numbers they carry; empty differs from filled.
  SlotView a, b;
  b.frame_count = 9;
  EXPECT_EQ(a, b);
  EXPECT_NE(slot_view_of(std::nullopt), slot_view_of(base));
  // A save time before 1970 stamps as 0.
  std::optional<SlotInfo> early = base;
  early->saved_at = std::chrono::sys_seconds{std::chrono::seconds{-5}};
  EXPECT_EQ(slot_view_of(early).stamp, 5000u);
}

TEST(StatesScreen, StripsAreRedrawnOnlyWhenASlotChanges) {
  trellis::Canvas canvas = make_canvas(1280, 800);
  SlotList slots = mixed_slots();
  StatesScreen screen = StatesScreen::open(1);
  draw_save_states(screen, canvas, {slots, "Quest", true});
  draw_save_states(screen, canvas, {slots, "Quest", true});
  EXPECT_EQ(screen.strip_renders, 1u);
  EXPECT_EQ(screen.strips.size(), 3u);
  slots[4] = slot(5, 1, 1, 100);
  draw_save_states(screen, canvas, {slots, "Quest", true});
  EXPECT_EQ(screen.strip_renders, 2u);
  // A screen opened afresh on unchanged slots renders once, and then no more.
  StatesScreen again = StatesScreen::open(1);
  draw_save_states(again, canvas, {slots, "Quest", true});
  draw_save_states(again, canvas, {slots, "Quest", true});
  EXPECT_EQ(again.strip_renders, 1u);
}

// After slots change, only the strips that hold them are drawn again: the
// screen must still look exactly as one opened afresh on the same slots,
// at full and reduced scale, for a card on each strip, saved, emptied and
// broken.
TEST(StatesScreen, ChangedSlotsLookAsOnAFreshScreen) {
  struct Size {
    uint32_t w, h;
  };
  for (const Size size : {Size{1280, 800}, Size{800, 500}}) {
    trellis::Canvas canvas = make_canvas(size.w, size.h);
    trellis::Canvas fresh_canvas = make_canvas(size.w, size.h);
    SlotList slots = mixed_slots();
    StatesScreen screen = StatesScreen::open(5);
    draw_save_states(screen, canvas, {slots, "Quest", true});
    const std::function<void()> changes[] = {
        [&] { slots[4] = slot(5, 99, 99, 100); },
        [&] { slots[0].reset(); },
        [&] { slots[7] = slot(8, 7, 7, 7, true); },
        [&] { slots[3]->thumbnail[97 * 40] ^= 0x3F; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
      changes[i]();
      draw_save_states(screen, canvas, {slots, "Quest", true});
      StatesScreen fresh = StatesScreen::open(5);
      draw_save_states(fresh, fresh_canvas, {slots, "Quest", true});
      std::size_t differ = 0;
      int64_t x0 = size.w, y0 = size.h, x1 = -1, y1 = -1;
      for (std::size_t p = 0; p < canvas.pixels().size(); p += 4) {
        if (std::equal(&canvas.pixels()[p], &canvas.pixels()[p] + 4, &fresh_canvas.pixels()[p])) continue;
        ++differ;
        const auto x = static_cast<int64_t>(p / 4 % size.w), y = static_cast<int64_t>(p / 4 / size.w);
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
      EXPECT_EQ(differ, 0u) << size.w << "x" << size.h << " change " << i << ": pixels from (" << x0 << "," << y0
                            << ") to (" << x1 << "," << y1 << ")";
    }
  }
}

TEST(StatesScreen, HitAreasFollowTheLayout) {
  trellis::Canvas canvas = make_canvas(1280, 800);
  const SlotList slots = mixed_slots();
  StatesScreen screen = StatesScreen::open(4);
  draw_save_states(screen, canvas, {slots, "Quest", false});
  // Slot 1's card: its centre (140, 138) on the first strip, tilted a little.
  const HitRect& first = screen.card_areas[0];
  EXPECT_NEAR(first.x + 128, 40 + 140, 2.0);
  EXPECT_NEAR(first.y + 120, 84 + 138 - screen.scroll, 3.0);
  EXPECT_EQ(first.width, 256);
  EXPECT_EQ(screen.cards_area.y, 56);
  EXPECT_EQ(screen.cards_area.height, 700);
  // No game: Load spans the pane, no Save over, and a filled slot has the delete link.
  ASSERT_TRUE(screen.load_area);
  EXPECT_EQ(screen.load_area->x, 1280 - 40 - 300);
  EXPECT_EQ(screen.load_area->width, 300);
  EXPECT_FALSE(screen.save_over_area);
  EXPECT_TRUE(screen.delete_area);
  EXPECT_EQ(screen.confirm_buttons[0].width, 0);

  // A running game splits the row; an empty slot has no delete link.
  screen.selected = 3;
  draw_save_states(screen, canvas, {slots, "Quest", true});
  EXPECT_EQ(screen.load_area->width, std::round(290 * 0.69f));
  ASSERT_TRUE(screen.save_over_area);
  EXPECT_EQ(screen.save_over_area->x + screen.save_over_area->width, 1280 - 40);
  EXPECT_FALSE(screen.delete_area);

  // The dialog's box sits at (420, 314) on a 1280x800 canvas.
  screen.confirm = std::pair<uint8_t, uint8_t>{1, 4};
  draw_save_states(screen, canvas, {slots, "Quest", true});
  EXPECT_EQ(screen.confirm_buttons[0].x, 448);
  EXPECT_EQ(screen.confirm_buttons[0].y, 414);
  EXPECT_EQ(screen.confirm_buttons[1].x, 590);
}

// The window's texts of one frame and the cards' texts on their strips,
// drawn afresh.
struct DrawnTexts {
  std::string cards;
  std::vector<std::string> window;
  bool shows(std::string_view text) const { return std::find(window.begin(), window.end(), text) != window.end(); }
};

DrawnTexts draw_logged(StatesScreen& screen, trellis::Canvas& canvas, const StatesInput& input) {
  draw_save_states(screen, canvas, input);
  trellis::TextLog strip_log;
  screen.strip_canvas->log_texts(&strip_log);
  screen.views.clear();
  trellis::TextLog log;
  canvas.log_texts(&log);
  draw_save_states(screen, canvas, input);
  canvas.log_texts(nullptr);
  screen.strip_canvas->log_texts(nullptr);
  DrawnTexts out{test::logged_text(strip_log), {}};
  for (const trellis::DrawnText& t : log.texts) out.window.push_back(t.text);
  return out;
}

// A slot whose file is a link, or the ROM itself, is never loaded nor saved
// over: its card says what it is, and neither the pane nor the footer
// offers to load it or save over it; deleting it (the link or the second
// name, never what it points at) stays.
TEST(StatesScreen, AKeptSlotSaysWhatItIsAndOffersOnlyWhatWorks) {
  trellis::Canvas canvas = make_canvas(1280, 800);
  SlotList slots = mixed_slots();
  slots[4] = kept_slot(5, trellis::kLinkNotFollowed);
  slots[5] = kept_slot(6, trellis::kIsTheRom);
  for (const uint8_t selected : {5, 6}) {
    for (const bool running : {true, false}) {
      SCOPED_TRACE(fmt::format("slot {}, game {}", selected, running ? "running" : "not running"));
      StatesScreen screen = StatesScreen::open(selected);
      const DrawnTexts drawn = draw_logged(screen, canvas, {slots, "Quest", running});
      EXPECT_NE(drawn.cards.find("5 A LINK \u2013 6 THE ROM \u2013"), std::string::npos) << drawn.cards;
      for (const char* offer : {"Load", "F3", "Save over", "F1"}) EXPECT_FALSE(drawn.shows(offer)) << offer;
      EXPECT_FALSE(screen.load_area);
      EXPECT_FALSE(screen.save_over_area);
      ASSERT_TRUE(screen.delete_area);
      EXPECT_TRUE(drawn.shows("Delete this state"));
      EXPECT_TRUE(drawn.shows("Del"));
    }
  }
}

// Sizes say what is there: no size where no slot has a file, bytes below a
// kilobyte, and none for a kept slot, whose link or ROM is not the slot's.
TEST(StatesScreen, SizesSayWhatIsThere) {
  struct Case {
    const char* name;
    SlotList slots;
    uint8_t selected;
    const char* status;
    const char* size;  // the pane's SIZE; none for an empty slot
  };
  SlotList link_only;
  link_only[4] = kept_slot(5, trellis::kLinkNotFollowed);
  SlotList small;
  small[1] = slot(2, 0, 0, 600, true);
  const Case cases[] = {
      {"no slots", {}, 1, "0 of 8 slots", nullptr},
      {"a link only", link_only, 5, "1 of 8 slots \u00B7 0 B", "\u2013"},
      {"a short file", small, 2, "1 of 8 slots \u00B7 600 B", "600 B"},
      {"mixed", mixed_slots(), 1, "4 of 8 slots \u00B7 569 KB", "186 KB"},
  };
  trellis::Canvas canvas = make_canvas(1280, 800);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatesScreen screen = StatesScreen::open(c.selected);
    const DrawnTexts drawn = draw_logged(screen, canvas, {c.slots, "Quest", true});
    EXPECT_TRUE(drawn.shows(c.status)) << fmt::format("{}", fmt::join(drawn.window, " | "));
    const auto at = std::find(drawn.window.begin(), drawn.window.end(), "SIZE");
    if (!c.size) {
      EXPECT_EQ(at, drawn.window.end());
      continue;
    }
    ASSERT_NE(at, drawn.window.end());
    ASSERT_NE(at + 1, drawn.window.end());
    EXPECT_EQ(*(at + 1), c.size);
  }
}

// A slot its owner made read-only loads as ever but is never saved over:
// its card says so where a card says what it is, Load spans the pane, and
// neither the pane nor the footer offers to save over it.
TEST(StatesScreen, AReadOnlySlotLoadsButIsNotSavedOver) {
  trellis::Canvas canvas = make_canvas(1280, 800);
  SlotList slots = mixed_slots();
  slots[0]->read_only = true;
  StatesScreen screen = StatesScreen::open(1);
  const DrawnTexts drawn = draw_logged(screen, canvas, {slots, "Quest", true});
  EXPECT_NE(drawn.cards.find("1 READ-ONLY 1:15 2 CAN'T LOAD"), std::string::npos) << drawn.cards;
  for (const char* offer : {"Load", "F3"}) EXPECT_TRUE(drawn.shows(offer)) << offer;
  for (const char* offer : {"Save over", "F1"}) EXPECT_FALSE(drawn.shows(offer)) << offer;
  ASSERT_TRUE(screen.load_area);
  EXPECT_EQ(screen.load_area->width, 300) << "Load spans the pane";
  EXPECT_FALSE(screen.save_over_area);
  EXPECT_TRUE(screen.delete_area);
}

// The label rows on the strips with the longest numbers a slot file holds:
// the middle label gives way to the number and the time, as little as it
// must, and no text runs into another or off its strip.
TEST(StatesScreen, LabelsOnTheStripsNeverMeet) {
  trellis::Canvas canvas = make_canvas(1280, 800);
  SlotList slots;
  for (uint8_t n = 1; n <= 8; ++n) slots[n - 1] = slot(n, UINT64_MAX, UINT32_MAX, 200'000);
  slots[1]->frames = 257'698'037'760;
  slots[2]->read_only = true;
  StatesScreen screen = StatesScreen::open(1);
  draw_save_states(screen, canvas, {slots, "Quest", true});
  trellis::Canvas& strip = *screen.strip_canvas;
  trellis::TextLog log;
  strip.log_texts(&log);
  screen.views.clear();
  draw_save_states(screen, canvas, {slots, "Quest", true});
  strip.log_texts(nullptr);
  ASSERT_EQ(log.panels.size(), 3u);
  std::vector<std::string> middles;
  for (std::size_t i = 0; i < log.panels.size(); ++i) {
    // Each strip on its own: they are drawn one after another in one place.
    trellis::TextLog one;
    one.width = log.width;
    one.height = log.height;
    one.panels = {log.panels[i]};
    for (trellis::DrawnText t : log.texts) {
      if (t.panel != i) continue;
      t.panel = 0;
      if (t.text.starts_with("FR") || t.text == "READ-ONLY") middles.push_back(t.text);
      one.texts.push_back(std::move(t));
    }
    EXPECT_TRUE(one.faults().empty()) << "strip " << i << ":\n" << fmt::format("{}", fmt::join(one.faults(), "\n"));
  }
  ASSERT_EQ(middles.size(), 8u);
  EXPECT_EQ(middles[1], "FR 257 698 037 760") << "whole where it fits beside the time";
  EXPECT_EQ(middles[2], "READ-ONLY");
  EXPECT_TRUE(middles[0].starts_with("FR 18 446 744")) << middles[0];
  EXPECT_TRUE(middles[0].ends_with("\u2026")) << middles[0];
}

// Cards too small for the labels on their strips to be read have them
// drawn on the window, as large as on full-size cards: the slot number
// and what says most of the slot where the whole row does not fit.
TEST(StatesScreen, CardLabelsAreReadableInASmallWindow) {
  struct Case {
    uint32_t w, h;
    std::vector<std::string> labels;
  };
  const std::string dash = "\u2013";
  const Case cases[] = {
      {640, 480, {"1 1:15", "2 CAN'T LOAD", "3 EMPTY", "4 1:02:05", "5 EMPTY", "6 EMPTY", "7 0:01", "8 EMPTY"}},
      {1024, 1000, {"1",     "FR 012 345", "1:15",       "2",          "CAN'T LOAD", dash,    "3",     "EMPTY",
                    dash,    "4",          "FR 987 654", "1:02:05",    "5",          "EMPTY", dash,    "6",
                    "EMPTY", dash,         "7",          "FR 000 042", "0:01",       "8",     "EMPTY", dash}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    trellis::Canvas canvas = make_canvas(c.w, c.h);
    const SlotList slots = mixed_slots();
    StatesScreen screen = StatesScreen::open(1);
    trellis::TextLog log;
    canvas.log_texts(&log);
    draw_save_states(screen, canvas, {slots, "Quest", true});
    canvas.log_texts(nullptr);
    std::vector<std::string> labels;
    for (const trellis::DrawnText& t : log.texts) {
      if (!t.panel || log.panels[*t.panel].name != "cards") continue;
      labels.push_back(t.text);
      if (t.text != dash) {
        EXPECT_GE(t.bottom - t.top, 7) << t.text << ": too small to read";
      }
    }
    EXPECT_EQ(labels, c.labels);
    EXPECT_TRUE(log.faults().empty()) << fmt::format("{}", fmt::join(log.faults(), "\n"));
  }
}

TEST(StatesScreen, CardsScrollUnderTheirHitAreas) {
  trellis::Canvas canvas = make_canvas(1280, 500);
  const SlotList slots = mixed_slots();
  StatesScreen screen = StatesScreen::open(1);
  screen.follow = false;
  int checked = 0;
  // Whole and fractional scrolls: the picture under each card's area is its
  // thumbnail, quadrant by quadrant.
  for (float scroll : {0.0f, 150.0f, 210.5f, 37.25f, 330.0f, 602.0f}) {
    screen.scroll = scroll;
    draw_save_states(screen, canvas, {slots, "Quest", true});
    ASSERT_EQ(screen.scroll, scroll);
    for (std::size_t k : {0u, 3u, 6u}) {
      const HitRect& a = screen.card_areas[k];
      const float cx = a.x + a.width / 2, cy = a.y + a.height / 2;
      if (cy - 60 < 60 || cy + 60 >= 450) continue;  // under the header or footer
      const auto n = static_cast<uint16_t>(k + 1);
      ++checked;
      EXPECT_EQ(pixel(canvas, static_cast<int>(cx - 60), static_cast<int>(cy - 60)), palette_rgb(0x16 + n))
          << scroll << " slot " << n;
      EXPECT_EQ(pixel(canvas, static_cast<int>(cx + 60), static_cast<int>(cy + 60)), palette_rgb(0x2B + n))
          << scroll << " slot " << n;
    }
  }
  EXPECT_GE(checked, 4);
}

TEST(StatesScreen, MagnifierShowsWhereTheMouseIs) {
  trellis::Canvas canvas = make_canvas(1280, 800);
  const SlotList slots = mixed_slots();
  StatesScreen screen = StatesScreen::open(1);
  // Available height 700: the magnifier is 276 across, centred at (1090, 209).
  draw_save_states(screen, canvas, {slots, "Quest", true});
  const uint16_t tl = 0x16 + 1, tr = 0x2A + 1, bl = 0x17 + 1;
  // Mouse away: the picture's middle sits under the centre, the top-left
  // quadrant up-left of it.
  EXPECT_EQ(pixel(canvas, 1085, 204), palette_rgb(tl));
  EXPECT_EQ(pixel(canvas, 1095, 204), palette_rgb(tr));
  EXPECT_EQ(pixel(canvas, 1085, 214), palette_rgb(bl));

  // Hovering the card's top-left corner shows the picture's top-left region
  // (clamped), never the black around it.
  const HitRect& card = screen.card_areas[0];
  screen.mouse_x = card.x + 1;
  screen.mouse_y = card.y + 1;
  draw_save_states(screen, canvas, {slots, "Quest", true});
  EXPECT_EQ(pixel(canvas, 1090 - 100, 209 - 100 + 30), palette_rgb(tl));
  EXPECT_EQ(pixel(canvas, 1090 + 100, 209 + 10), palette_rgb(tl));
}

TEST(StatesScreen, FillRectRgbBlendsAndIgnoresTheClip) {
  trellis::Canvas canvas = make_canvas(40, 40);
  canvas.clear(trellis::Rgb{200, 100, 0});
  canvas.set_clip(trellis::IRect{0, 0, 10, 10});
  fill_rect_rgb(canvas, 20, 20, 10, 10, trellis::Rgb{0, 0, 200}, 128);
  const auto mid = pixel(canvas, 25, 25);
  EXPECT_NEAR(mid[0], 100, 2);
  EXPECT_NEAR(mid[1], 50, 2);
  EXPECT_NEAR(mid[2], 100, 2);
  EXPECT_EQ(pixel(canvas, 15, 15), (std::array<uint8_t, 3>{200, 100, 0}));
  // Inverted, non-finite and overflowing rectangles draw nothing.
  const float inf = std::numeric_limits<float>::infinity();
  const float cases[][4] = {{5, 5, -3, 4}, {5, 5, 4, -3}, {NAN, 0, 4, 4}, {0, 0, inf, 4}, {3e38f, 0, 3e38f, 4}};
  for (const auto& r : cases) {
    canvas.clear(trellis::Rgb{200, 100, 0});
    fill_rect_rgb(canvas, r[0], r[1], r[2], r[3], trellis::Rgb{0, 0, 0}, 255);
    for (int y = 0; y < 40; y += 3)
      for (int x = 0; x < 40; x += 3) ASSERT_EQ(pixel(canvas, x, y), (std::array<uint8_t, 3>{200, 100, 0}));
  }
}

TEST(StatesFiles, DeleteRemovesTheStateAndThenItsPicture) {
  struct Case {
    const char* name;
    bool state, picture, state_is_folder;
    bool ok;
    bool picture_left;
  };
  const Case cases[] = {
      {"both", true, true, false, true, false},
      {"picture missing", true, false, false, true, false},
      {"state missing", false, true, false, true, false},
      {"neither", false, false, false, true, false},
      {"state cannot go", false, true, true, false, true},
  };
  for (const Case& c : cases) {
    const fs::path dir = fresh_dir(std::string("delete-") + std::to_string(&c - cases));
    const fs::path rom = dir / "Quest.nes";
    const fs::path state = dir / "Quest.s3.state";
    const fs::path picture = dir / "Quest.s3.png";
    write_file(dir / "Quest.s4.state", 10);
    if (c.state) write_file(state, 100);
    if (c.picture) write_file(picture, 10);
    if (c.state_is_folder) {
      fs::create_directories(state / "inside");  // a folder with content can't be removed as a file
    }
    const base::Result<void> r = delete_slot_files(rom, 3);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_TRUE(r.error().full().starts_with("deleting " + state.string() + ": ")) << r.error().full();
    } else {
      EXPECT_FALSE(fs::exists(state)) << c.name;
    }
    EXPECT_EQ(fs::exists(picture), c.picture_left) << c.name;
    EXPECT_TRUE(fs::exists(dir / "Quest.s4.state")) << c.name;
  }
}

// Golden pictures: written beside the test binary to be looked at, and
// compared by hash.
uint64_t canvas_hash(const trellis::Canvas& c) { return XXH3_64bits(c.pixels().data(), c.pixels().size()); }

// Save dates are shown in local time: the pictures are drawn in UTC.
struct UtcZone {
  std::optional<std::string> before;
  UtcZone() {
    if (const char* tz = std::getenv("TZ")) before = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (before) {
      setenv("TZ", before->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
};

TEST(StatesScreenGolden, Pictures) {
  use_pal_palette.store(false);
  const UtcZone utc;
  struct Case {
    const char* name;
    uint32_t w, h;
    uint8_t selected;
    bool running;
    bool dialog;
    bool empty;
    uint64_t want;
  };
  const Case cases[] = {
      {"states-1280-readable", 1280, 800, 4, true, false, false, 0x613177120b367d44},
      {"states-1280-unreadable-library", 1280, 800, 2, false, false, false, 0xee215ace764447aa},
      {"states-1280-dialog", 1280, 800, 7, true, true, false, 0x8f7155089e5247f2},
      {"states-1280-none", 1280, 800, 1, false, false, true, 0xf326b63eca9e8f71},
      {"states-800x500", 800, 500, 7, true, false, false, 0xc16022b25a459ad1},
      {"states-800x500-none", 800, 500, 1, true, false, true, 0x293eec110496ed48},
      {"states-640x480", 640, 480, 2, false, false, false, 0x3fd622f0f0ba64fa},
      {"states-640x480-dialog", 640, 480, 4, true, true, false, 0xb026499a2982d7e5},
      {"states-640x480-kept", 640, 480, 5, true, false, false, 0x7284773282f48f9d},
      {"states-1280-kept", 1280, 800, 6, true, false, false, 0x394391abe2d57657},
      {"states-1280-kept-read-only", 1280, 800, 7, true, false, false, 0xe9119cc76bdc3c7b},
  };
  for (const Case& c : cases) {
    trellis::Canvas canvas = make_canvas(c.w, c.h);
    // Files kept as they stand in slots 5 and 6, a read-only one in 7, the
    // longest play time in 8.
    SlotList slots = c.empty ? SlotList{} : mixed_slots();
    if (std::string_view(c.name).find("kept") != std::string_view::npos) {
      slots[4] = kept_slot(5, trellis::kLinkNotFollowed);
      slots[5] = kept_slot(6, trellis::kIsTheRom);
      slots[6]->read_only = true;
      slots[7] = slot(8, 257'698'037'760, 4'294'967'295, 200'000);
    }
    StatesScreen screen = StatesScreen::open(c.selected);
    if (c.dialog) screen.confirm = std::pair<uint8_t, uint8_t>{0, c.selected};
    // Dates of a past year read the same on any day.
    draw_save_states(screen, canvas, {slots, "Quest of the Golden Test", c.running});
    test::write_canvas_png(canvas,
                           fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "states-screen" / (std::string(c.name) + ".png"));
    const uint64_t h = canvas_hash(canvas);
    EXPECT_EQ(h, c.want) << c.name << std::hex << " hash 0x" << h;
  }
}

}  // namespace
}  // namespace larkspire::screens_states_test
