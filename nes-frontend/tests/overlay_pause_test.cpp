#include <gtest/gtest.h>
#include <xxhash.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "overlay/mod.h"
#include "overlay/pause.h"
#include "pixels/display_palette.h"
#include "screen_test_support.h"
#include "slots/beside_rom.h"

namespace larkspire::overlay_pause_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kBg = 0x20F;  // a dimmed game colour, as behind a real overlay
constexpr uint16_t kInk = 1538;
constexpr uint16_t kRed = 1539;
constexpr uint16_t kGrey = 1540;

const Clock::time_point kNow = Clock::time_point{} + 1000s;

OverlayLayer blank() { return OverlayLayer(kLayerSize, kBg); }

struct Piece {
  int32_t x;
  int32_t y;
  std::string text;
  uint16_t colour;
};

// Dots of two layers over a rectangle: equal, or the first that differs.
::testing::AssertionResult same_dots(const OverlayLayer& got, const OverlayLayer& want, int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      if (got[y * 256 + x] != want[y * 256 + x])
        return ::testing::AssertionFailure()
               << "dot (" << x << ", " << y << ") is " << got[y * 256 + x] << ", want " << want[y * 256 + x];
  return ::testing::AssertionSuccess();
}

SlotPreview filled(uint64_t seconds, uint16_t colour = 0x21) {
  SlotPreview p;
  p.grid.fill(colour);
  p.play_seconds = seconds;
  return p;
}

SlotPreview with_problem(std::string_view problem) {
  SlotPreview p;
  p.problem = std::string(problem);
  return p;
}

SlotPreview broken() { return with_problem("corrupt state: short file"); }

std::vector<CheatLine> some_cheats(int n) {
  std::vector<CheatLine> out;
  for (int i = 0; i < n; ++i) out.push_back({"CHEAT " + std::to_string(i + 1), "SXIOPO", i % 2 == 0, false});
  return out;
}

const std::vector<CheatLine> kKnown = {{"INFINITE LIVES", "SXIOPO", true, false},
                                       {"START ON WORLD 8", "AAAAAA", false, false}};

int32_t chars(const std::string& s) {
  int32_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The hint bar as drawn from scratch out of its pieces, which must stand
// apart by at least a space's width.
OverlayLayer hint_bar(const std::vector<Piece>& pieces) {
  auto l = blank();
  overlay_panel(l, 16, 144, 224, 24);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& p = pieces[i];
    if (i > 0) {
      const auto& q = pieces[i - 1];
      EXPECT_LE(q.x + 6 * chars(q.text) + 6, p.x) << "'" << q.text << "' runs into '" << p.text << "'";
    }
    EXPECT_LE(p.x + 6 * chars(p.text) - 2, 233) << p.text;
    overlay_text(l, p.x, 152, p.text, p.colour, 1);
  }
  return l;
}

TEST(PauseOverlayDraw, HintBarByPage) {
  struct Case {
    const char* name;
    PauseOverlay overlay;
    SlotPreviews previews;
    std::vector<Piece> want;
  };
  auto page = [](PausePage p) {
    PauseOverlay o = new_pause_overlay(1, some_cheats(3), kKnown);
    o.page = p;
    return o;
  };
  SlotPreviews slots;
  slots[1] = filled(3599);
  slots[2] = filled(3600);
  slots[6] = broken();
  slots[7] = filled(41 * 3600 + 400);

  std::vector<Case> cases;
  cases.push_back(
      {"main", page(PausePage::MainMenu), slots, {{23, 0, "PAUSED", kInk}, {126, 0, "A SELECT  B RESUME", kInk}}});
  {
    auto o = page(PausePage::SaveSlot);
    cases.push_back({"save empty",
                     o,
                     slots,
                     {{23, 0, "SLOT 1 \u00B7 EMPTY", kInk}, {150, 0, "A SAVE", kRed}, {198, 0, "B BACK", kInk}}});
    o.slot_column = 1;
    cases.push_back({"save filled",
                     o,
                     slots,
                     {{23, 0, "SLOT 2 \u00B7 59:59", kInk}, {120, 0, "A OVERWRITE", kRed}, {198, 0, "B BACK", kInk}}});
    o.slot_bank = 1;
    o.slot_column = 2;
    // Too long beside "A OVERWRITE  B BACK": the slot's line stays whole and
    // "B BACK" gives way to it.
    cases.push_back(
        {"save broken", o, slots, {{23, 0, "SLOT 7 \u00B7 CAN'T LOAD", kInk}, {168, 0, "A OVERWRITE", kRed}}});
    o.slot_column = 3;
    cases.push_back(
        {"save ten hours", o, slots, {{23, 0, "SLOT 8 \u00B7 41:06:40", kInk}, {168, 0, "A OVERWRITE", kRed}}});
    o.slot_bank = 0;
    o.slot_column = 2;
    cases.push_back(
        {"save one hour", o, slots, {{23, 0, "SLOT 3 \u00B7 1:00:00", kInk}, {168, 0, "A OVERWRITE", kRed}}});
    o.slot_column = 1;
    cases.push_back({"save minutes",
                     o,
                     slots,
                     {{23, 0, "SLOT 2 \u00B7 59:59", kInk}, {120, 0, "A OVERWRITE", kRed}, {198, 0, "B BACK", kInk}}});
  }
  {
    auto o = page(PausePage::LoadSlot);
    o.slot_column = 2;
    cases.push_back({"load readable",
                     o,
                     slots,
                     {{23, 0, "SLOT 3 \u00B7 1:00:00", kInk}, {150, 0, "A LOAD", kRed}, {198, 0, "B BACK", kInk}}});
    o.slot_column = 0;
    cases.push_back({"load empty", o, slots, {{23, 0, "SLOT 1 \u00B7 EMPTY", kInk}, {198, 0, "B BACK", kInk}}});
    o.slot_bank = 1;
    o.slot_column = 2;
    cases.push_back({"load broken", o, slots, {{23, 0, "SLOT 7 \u00B7 CAN'T LOAD", kInk}, {198, 0, "B BACK", kInk}}});
    o.slot_column = 3;
    cases.push_back({"load ten hours",
                     o,
                     slots,
                     {{23, 0, "SLOT 8 \u00B7 41:06:40", kInk}, {150, 0, "A LOAD", kRed}, {198, 0, "B BACK", kInk}}});
  }
  {
    auto o = page(PausePage::CheatList);
    cases.push_back({"add row",
                     o,
                     slots,
                     {{23, 0, "CHEATS \u00B7 2 ON", kInk}, {156, 0, "A ADD", kRed}, {198, 0, "B BACK", kInk}}});
    o.cheat_cursor = 1;
    cases.push_back(
        {"known row", o, slots, {{23, 0, "2 KNOWN CHEATS", kInk}, {150, 0, "A OPEN", kRed}, {198, 0, "B BACK", kInk}}});
    o.cheat_cursor = 3;
    cases.push_back({"cheat row",
                     o,
                     slots,
                     {{23, 0, "SXIOPO OFF", kInk}, {114, 0, "A TOGGLE", kRed}, {174, 0, "SEL DELETE", kInk}}});
    o.cheats[1].bad = true;
    o.cheats[1].code = "ZZZ";
    cases.push_back({"bad row",
                     o,
                     slots,
                     {{23, 0, "ZZZ BAD CODE", kInk}, {114, 0, "A TOGGLE", kRed}, {174, 0, "SEL DELETE", kInk}}});
    o.delete_armed = 3;
    cases.push_back({"armed", o, slots, {{23, 0, "ZZZ BAD CODE", kInk}, {114, 0, "SELECT AGAIN: DELETE", kRed}}});
    // A code too long for the room is cut; what the row is stays whole.
    o.cheats[1].code = "AAAA?CC:VV00";
    cases.push_back(
        {"armed long", o, slots, {{23, 0, "AAAA\u2026 BAD CODE", kInk}, {114, 0, "SELECT AGAIN: DELETE", kRed}}});
    o.delete_armed.reset();
    cases.push_back({"bad long",
                     o,
                     slots,
                     {{23, 0, "AAAA\u2026 BAD CODE", kInk}, {114, 0, "A TOGGLE", kRed}, {174, 0, "SEL DELETE", kInk}}});
    o.cheats[1].bad = false;
    o.cheats[1].code = "AAAA?CC:VV00AAAA";
    cases.push_back({"off long",
                     o,
                     slots,
                     {{23, 0, "AAAA?CC:V\u2026 OFF", kInk}, {114, 0, "A TOGGLE", kRed}, {174, 0, "SEL DELETE", kInk}}});
    auto plain = new_pause_overlay(1, some_cheats(1), {});
    plain.page = PausePage::CheatList;
    plain.cheat_cursor = 1;  // no known codes: row 1 is the first cheat
    cases.push_back({"no known",
                     plain,
                     slots,
                     {{23, 0, "SXIOPO ON", kInk}, {114, 0, "A TOGGLE", kRed}, {174, 0, "SEL DELETE", kInk}}});
  }
  {
    auto o = page(PausePage::AddCode);
    cases.push_back({"form", o, slots, {{126, 0, "ENTER OK  ESC BACK", kInk}}});
    o.form_error = "6 OR 8 LETTERS, OR AAAA:VV";
    cases.push_back({"form error", o, slots, {{23, 0, "6 OR 8 LETTERS, OR AAAA:VV", kRed}}});
    o.form_error = "6 OR 8 LETTERS, OR AAAA:VV, OR AAAA?CC:VV";
    cases.push_back({"long form error", o, slots, {{23, 0, "6 OR 8 LETTERS, OR AAAA:VV, OR AAA\u2026", kRed}}});
  }
  {
    auto o = page(PausePage::KnownCheats);
    o.known_cursor = 1;
    cases.push_back(
        {"known", o, slots, {{23, 0, "START ON WORLD 8", kInk}, {138, 0, "A ON/OFF", kRed}, {198, 0, "B BACK", kInk}}});
  }
  {
    auto o = page(PausePage::SaveSlot);
    o.message = OverlayMessage{"SAVED TO SLOT 1", kNow - 1200ms};
    cases.push_back({"message", o, slots, {{23, 0, "SAVED TO SLOT 1", kRed}}});
    o.message->set_at = kNow + 5s;  // a clock that went back counts as no time passed
    cases.push_back({"message ahead", o, slots, {{23, 0, "SAVED TO SLOT 1", kRed}}});
    // A message as long as a toast ends inside the bar, cut shorter.
    o.message->text = shorten_text("SAVE FAILED: RENAMING GAMES/QUEST.S1.STATE.TMP -> GAMES/QUEST.S1.STATE");
    cases.push_back({"long message", o, slots, {{23, 0, "SAVE FAILED: RENAMING GAMES/QUEST.\u2026", kRed}}});
    o.message->set_at = kNow - 1500ms;
    cases.push_back({"message over",
                     o,
                     slots,
                     {{23, 0, "SLOT 1 \u00B7 EMPTY", kInk}, {150, 0, "A SAVE", kRed}, {198, 0, "B BACK", kInk}}});
  }

  for (const auto& c : cases) {
    auto got = blank();
    draw_pause_overlay(c.overlay, got, c.previews, kNow);
    EXPECT_TRUE(same_dots(got, hint_bar(c.want), 16, 144, 224, 24)) << c.name;
  }
}

TEST(PauseOverlayDraw, MenuItemsAndMarker) {
  auto o = new_pause_overlay(0, {}, {});
  o.menu_cursor = 2;
  auto got = blank();
  draw_pause_overlay(o, got, {}, kNow);
  auto want = blank();
  overlay_panel(want, 16, 16, 92, 120);
  const char* items[] = {"RESUME", "SAVE STATE", "LOAD STATE", "CHEATS", "RESET", "SETTINGS", "BENCH", "QUIT"};
  for (int i = 0; i < 8; ++i) overlay_text(want, 31, 27 + 14 * i, items[i], i == 2 ? kRed : kInk, 1);
  overlay_marker(want, 23, 57);
  EXPECT_TRUE(same_dots(got, want, 0, 0, 256, 140));  // no page panel on the main menu

  // On a sub-page every item is grey and there is no marker.
  o.page = PausePage::LoadSlot;
  got = blank();
  draw_pause_overlay(o, got, {}, kNow);
  want = blank();
  overlay_panel(want, 16, 16, 92, 120);
  for (int i = 0; i < 8; ++i) overlay_text(want, 31, 27 + 14 * i, items[i], kGrey, 1);
  EXPECT_TRUE(same_dots(got, want, 0, 0, 110, 140));
}

TEST(PauseOverlayDraw, SlotCards) {
  auto o = new_pause_overlay(7, {}, {});
  o.page = PausePage::LoadSlot;
  ASSERT_EQ(o.chosen_slot(), 7);
  SlotPreviews slots;
  slots[4] = filled(75, 0x16);
  slots[6] = broken();
  auto l = blank();
  draw_pause_overlay(o, l, slots, kNow);
  auto at = [&](int x, int y) { return l[y * 256 + x]; };
  // Slot 5, top-left, filled with its preview; slot 7 bottom-left and chosen.
  EXPECT_EQ(at(124, 34), 0x16);
  EXPECT_EQ(at(155, 63), 0x16);
  EXPECT_EQ(at(123, 33), kInk);
  EXPECT_EQ(at(123, 79), kRed);
  EXPECT_EQ(at(156, 110), kRed);
  EXPECT_EQ(at(140, 95), 0);     // an unreadable thumbnail reads as colour 0
  EXPECT_EQ(at(180, 34), 1541);  // slot 6 is empty: pale
  // Labels under the cards: number at the card's left, time or BROKEN
  // right-aligned to cx + 48.
  auto want = l;
  overlay_fill(want, 124, 67, 50, 5, 1536);
  overlay_fill(want, 124, 113, 50, 5, 1536);
  overlay_text(want, 124, 67, "5", kInk, 1);
  overlay_text(want, 173 - 24, 67, "1:15", kInk, 1);
  overlay_text(want, 124, 113, "7", kRed, 1);
  overlay_text(want, 173 - 36, 113, "BROKEN", kRed, 1);
  EXPECT_TRUE(same_dots(l, want, 124, 67, 50, 51));
  // The bank label of the second bank, clear of the page title.
  auto bank = blank();
  overlay_panel(bank, 116, 16, 124, 120);
  overlay_text(bank, 204, 23, "\u25C2 5-8", kGrey, 1);
  EXPECT_TRUE(same_dots(l, bank, 196, 23, 38, 5));
}

// The label of a card ends at cx + 48. Beside the slot number it keeps a
// blank glyph's width clear of it; a longer label (every time with hours)
// stands on the line below, cut to the eight characters that fit there.
TEST(PauseOverlayDraw, CardLabelsStandApartFromTheSlotNumber) {
  struct Case {
    std::optional<uint64_t> seconds;  // none: unreadable
    const char* shown;
    bool below;
  };
  const Case cases[] = {
      {75, "1:15", false},
      {3599, "59:59", false},
      {std::nullopt, "BROKEN", false},
      {3600, "1:00:00", true},
      {4000, "1:06:40", true},
      {9 * 3600 + 59 * 60 + 59, "9:59:59", true},
      {36000, "10:00:00", true},
      {99 * 3600 + 59 * 60 + 59, "99:59:59", true},
      {100 * 3600, "100:00:\u2026", true},
      {4294967295, "1193046\u2026", true},
  };
  struct Card {
    uint64_t column;  // 0..3 in bank 0, so the slot is column + 1
    int32_t cx, cy;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    for (const Card card : {Card{0, 124, 34}, Card{3, 180, 80}}) {
      for (const bool chosen : {false, true}) {
        auto o = new_pause_overlay(1, {}, {});
        o.page = PausePage::LoadSlot;
        o.slot_column = chosen ? card.column : (card.column + 1) % 4;
        SlotPreviews slots;
        slots[card.column] = c.seconds ? filled(*c.seconds) : broken();
        auto got = blank();
        draw_pause_overlay(o, got, slots, kNow);
        // The rows under the card, from its left edge to the next card's.
        const uint16_t colour = chosen ? kRed : kInk;
        auto want = got;
        overlay_fill(want, card.cx, card.cy + 33, 55, 12, 1536);
        overlay_text(want, card.cx, card.cy + 33, std::to_string(card.column + 1), colour, 1);
        const int32_t n = chars(c.shown);
        overlay_text(want, card.cx + 49 - 6 * n, card.cy + (c.below ? 39 : 33), c.shown, colour, 1);
        EXPECT_TRUE(same_dots(got, want, card.cx, card.cy + 33, 55, 12))
            << "slot " << card.column + 1 << (chosen ? " chosen" : "");
        // Beside the number, five blank columns at least.
        if (!c.below) {
          EXPECT_GE(card.cx + 49 - 6 * n - (card.cx + 4), 6);
        }
      }
    }
  }
}

// The save page marks the slots no save goes over as the save-states
// screen's cards do: READ-ONLY across a read-only file's picture (as NONE
// on an empty card; the row under two neighbouring cards has no room for
// it twice), a link or the ROM named in the card's label. The load page
// shows a read-only slot as any other: it loads as ever.
TEST(PauseOverlayDraw, TheSavePageMarksTheSlotsNoSaveGoesOver) {
  SlotPreview read_only = filled(75);
  read_only.read_only = true;
  struct Case {
    const char* name;
    SlotPreview slot;
    PausePage page;
    bool stamped;       // READ-ONLY across the picture
    const char* label;  // under it
    bool below;
    int32_t from;  // the label's first dot, from the card's left edge
  };
  const Case cases[] = {
      {"read-only, save page", read_only, PausePage::SaveSlot, true, "1:15", false, 25},
      {"read-only, load page", read_only, PausePage::LoadSlot, false, "1:15", false, 25},
      {"plain, save page", filled(75), PausePage::SaveSlot, false, "1:15", false, 25},
      {"link, save page", with_problem(trellis::kLinkNotFollowed), PausePage::SaveSlot, false, "A LINK", false, 13},
      {"link, load page", with_problem(trellis::kLinkNotFollowed), PausePage::LoadSlot, false, "A LINK", false, 13},
      {"ROM, save page", with_problem(trellis::kIsTheRom), PausePage::SaveSlot, false, "THE ROM", true, 7},
  };
  struct Card {
    uint64_t column;
    int32_t cx, cy;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Card card : {Card{0, 124, 34}, Card{1, 180, 34}, Card{2, 124, 80}, Card{3, 180, 80}}) {
      for (const bool chosen : {false, true}) {
        auto o = new_pause_overlay(1, {}, {});
        o.page = c.page;
        o.slot_column = chosen ? card.column : (card.column + 1) % 4;
        // Every card of the bank holds the slot.
        SlotPreviews slots;
        slots.fill(c.slot);
        auto got = blank();
        draw_pause_overlay(o, got, slots, kNow);
        const uint16_t colour = chosen ? kRed : kInk;
        auto want = got;
        // The picture as the slot's own, then the mark.
        overlay_fill(want, card.cx, card.cy, 32, 30, c.slot.grid[0]);
        if (c.stamped) {
          overlay_fill(want, card.cx, card.cy + 7, 32, 16, 1541);
          overlay_text(want, card.cx + 1, card.cy + 9, "READ-", colour, 1);
          overlay_text(want, card.cx + 4, card.cy + 16, "ONLY", colour, 1);
        }
        overlay_fill(want, card.cx, card.cy + 33, 53, 12, 1536);
        overlay_text(want, card.cx, card.cy + 33, std::to_string(card.column + 1), colour, 1);
        overlay_text(want, card.cx + c.from, card.cy + (c.below ? 39 : 33), c.label, colour, 1);
        EXPECT_TRUE(same_dots(got, want, card.cx, card.cy, 53, 45))
            << "slot " << card.column + 1 << (chosen ? " chosen" : "");
      }
    }
  }
}

// A card's label, on one line or two, never touches a card's frame, its
// own or the next one's below it: the frame and the dot around it read as
// with empty slots, on both slot pages, every bank and chosen card, for
// the longest label of each kind.
TEST(PauseOverlayDraw, CardLabelsKeepClearOfEveryFrame) {
  SlotPreview read_only = filled(36000);
  read_only.read_only = true;
  const SlotPreview kinds[] = {
      filled(UINT64_MAX), filled(4294967295), with_problem(trellis::kIsTheRom), with_problem(trellis::kLinkNotFollowed),
      broken(),           read_only};
  for (const PausePage page : {PausePage::SaveSlot, PausePage::LoadSlot}) {
    for (uint64_t bank = 0; bank < 2; ++bank) {
      for (uint64_t column = 0; column < 4; ++column) {
        auto o = new_pause_overlay(1, {}, {});
        o.page = page;
        o.slot_bank = bank;
        o.slot_column = column;
        auto empty = blank();
        draw_pause_overlay(o, empty, SlotPreviews{}, kNow);
        for (const SlotPreview& kind : kinds) {
          SlotPreviews previews;
          previews.fill(kind);
          auto got = blank();
          draw_pause_overlay(o, got, previews, kNow);
          for (int32_t k = 0; k < 4; ++k) {
            const int32_t cx = 124 + 56 * (k % 2), cy = 34 + 46 * (k / 2);
            // The frame (cx - 1, cy - 1, 34, 32) and the ring of dots just outside it.
            for (int32_t y = cy - 2; y <= cy + 31; ++y)
              for (int32_t x = cx - 2; x <= cx + 33; ++x) {
                if (x >= cx && x <= cx + 31 && y >= cy && y <= cy + 29) continue;  // the picture inside
                ASSERT_EQ(got[y * 256 + x], empty[y * 256 + x])
                    << "dot (" << x << ", " << y << ") at card " << k << ", page " << static_cast<int>(page)
                    << ", bank " << bank << ", chosen " << column << ", label " << kind.play_seconds;
              }
          }
        }
      }
    }
  }
}

// Whatever the texts' lengths, every dot the overlay draws stays inside a
// panel, seven dots in from its outer frame at the sides: nothing runs over
// a frame, past a panel or onto the game picture.
TEST(PauseOverlayDraw, EveryLineStaysInsideItsPanel) {
  const std::string long_text(60, 'W');
  SlotPreviews slots;
  for (std::size_t i = 0; i < 8; ++i) slots[i] = filled(i % 2 == 0 ? UINT64_MAX : 36000 * (i + 1));
  slots[5] = broken();

  struct Panel {
    int32_t x, y, w, h;
    bool inside(int32_t px, int32_t py) const {
      return px >= x + 7 && px <= x + w - 8 && py >= y + 3 && py <= y + h - 4;
    }
  };
  const Panel menu{16, 16, 92, 120}, sub{116, 16, 124, 120}, bar{16, 144, 224, 24};
  const auto check = [&](const std::string& name, const PauseOverlay& o) {
    SCOPED_TRACE(name);
    auto got = blank();
    draw_pause_overlay(o, got, slots, kNow);
    auto frames = blank();
    std::vector<Panel> panels{menu, bar};
    if (o.page != PausePage::MainMenu) panels.push_back(sub);
    for (const Panel& p : panels) overlay_panel(frames, p.x, p.y, p.w, p.h);
    int outside = 0;
    for (int32_t y = 0; y < 240; ++y)
      for (int32_t x = 0; x < 256; ++x) {
        const bool allowed = std::any_of(panels.begin(), panels.end(), [&](const Panel& p) { return p.inside(x, y); });
        if (allowed || got[y * 256 + x] == frames[y * 256 + x]) continue;
        if (outside++ == 0) ADD_FAILURE() << "dot (" << x << ", " << y << ") drawn outside the panels' insides";
      }
    EXPECT_EQ(outside, 0);
  };
  const auto page = [](PausePage p) {
    PauseOverlay o = new_pause_overlay(1, {}, {});
    o.page = p;
    return o;
  };

  check("main", page(PausePage::MainMenu));
  for (const PausePage p : {PausePage::SaveSlot, PausePage::LoadSlot})
    for (const uint64_t bank : {0u, 1u})
      for (const uint64_t column : {0u, 1u, 2u, 3u}) {
        auto o = page(p);
        o.slot_bank = bank;
        o.slot_column = column;
        check(fmt::format("slots {} {} {}", static_cast<int>(p), bank, column), o);
      }
  {
    // Counters of six digits, a long name and a long code last.
    auto o = page(PausePage::CheatList);
    o.cheats.assign(100000, CheatLine{"X", "X", true, false});
    o.cheats.push_back({long_text, "AAAA?CC:VVAAAA?CC:VV", true, true});
    o.known.assign(100000, CheatLine{"X", "X", false, false});
    check("cheats top", o);
    o.cheat_cursor = o.cheat_rows() - 1;
    o.cheat_scroll = o.cheat_cursor - 9;
    check("cheats last, bad", o);
    o.cheats.back().bad = false;
    check("cheats last, on", o);
    o.delete_armed = o.cheat_cursor;
    check("cheats armed", o);
    o.delete_armed.reset();
    o.cheat_cursor = 1;
    o.cheat_scroll = 0;
    check("cheats known row", o);
    o.page = PausePage::KnownCheats;
    o.known.back().label = long_text;
    o.known_cursor = o.known.size() - 1;
    o.known_scroll = o.known_cursor - 9;
    check("known", o);
  }
  {
    auto o = page(PausePage::AddCode);
    o.code_text = long_text;
    o.name_text = long_text;
    check("code field", o);
    o.form_field = 1;
    check("name field", o);
    o.form_field = 0;
    o.form_error = long_text;
    check("form error", o);
  }
  for (const std::string& text : {shorten_text(long_text), long_text}) {
    auto o = page(PausePage::SaveSlot);
    o.message = OverlayMessage{text, kNow};
    check(fmt::format("message of {}", chars(text)), o);
  }
}

TEST(PauseOverlayDraw, CheatCounter) {
  auto o = new_pause_overlay(1, some_cheats(12), kKnown);
  o.page = PausePage::CheatList;
  struct Case {
    uint64_t cursor;
    const char* counter;
  };
  for (const Case& c : {Case{0, "0/12"}, Case{1, "0/12"}, Case{4, "3/12"}, Case{13, "12/12"}}) {
    o.cheat_cursor = c.cursor;
    o.cheat_scroll = c.cursor > 9 ? c.cursor - 9 : 0;
    auto got = blank();
    draw_pause_overlay(o, got, {}, kNow);
    auto want = blank();
    overlay_panel(want, 116, 16, 124, 120);
    overlay_text(want, 123, 23, "CHEATS", kInk, 1);
    const int n = static_cast<int>(std::string(c.counter).size());
    overlay_text(want, 234 - 6 * n, 23, c.counter, kGrey, 1);
    EXPECT_TRUE(same_dots(got, want, 116, 16, 124, 10)) << c.counter;
  }
  // Without more than ten rows there is no counter.
  auto few = new_pause_overlay(1, some_cheats(8), kKnown);
  few.page = PausePage::CheatList;
  auto got = blank();
  draw_pause_overlay(few, got, {}, kNow);
  auto want = blank();
  overlay_panel(want, 116, 16, 124, 120);
  overlay_text(want, 123, 23, "CHEATS", kInk, 1);
  EXPECT_TRUE(same_dots(got, want, 116, 16, 124, 10));
}

TEST(PauseOverlayDraw, CheatRows) {
  auto o = new_pause_overlay(1, {}, kKnown);
  o.cheats = {{"SIXTEEN CHARS!!!", "SXIOPO", true, false}, {"ZZZ", "ZZZ", false, true}};
  o.page = PausePage::CheatList;
  o.cheat_cursor = 2;
  auto got = blank();
  draw_pause_overlay(o, got, {}, kNow);
  auto want = blank();
  overlay_panel(want, 116, 16, 124, 120);
  overlay_text(want, 123, 23, "CHEATS", kInk, 1);
  overlay_text(want, 131, 35, "+", kInk, 1);
  overlay_text(want, 140, 35, "ADD CODE", kInk, 1);
  overlay_text(want, 131, 45, "*", kInk, 1);
  overlay_text(want, 140, 45, "CHEAT LIST (2)", kInk, 1);
  overlay_marker(want, 123, 57);
  overlay_fill(want, 131, 55, 5, 5, kRed);
  overlay_text(want, 140, 55, "SIXTEEN CHARS!\u2026", kRed, 1);
  overlay_text(want, 131, 65, "?", kGrey, 1);
  overlay_text(want, 140, 65, "ZZZ", kGrey, 1);
  EXPECT_TRUE(same_dots(got, want, 116, 16, 124, 120));
}

TEST(PauseOverlayDraw, AddCodeFields) {
  auto o = new_pause_overlay(1, {}, {});
  o.page = PausePage::AddCode;
  o.code_text = "7E00:FF";
  auto got = blank();
  draw_pause_overlay(o, got, {}, kNow);
  auto want = blank();
  overlay_panel(want, 116, 16, 124, 120);
  overlay_text(want, 123, 23, "ADD CODE", kInk, 1);
  overlay_rect(want, 123, 33, 110, 13, kRed);
  overlay_text(want, 127, 37, "7E00:FF_", kRed, 1);
  overlay_text(want, 123, 55, "GAME GENIE CODE:", kGrey, 1);
  overlay_text(want, 123, 64, "6 OR 8 LETTERS.", kGrey, 1);
  overlay_text(want, 123, 73, "OR HEX AAAA:VV", kGrey, 1);
  overlay_text(want, 123, 82, "OR AAAA?CC:VV", kGrey, 1);
  EXPECT_TRUE(same_dots(got, want, 116, 16, 124, 120));

  o.form_field = 1;
  o.name_text = "LIVES";
  got = blank();
  draw_pause_overlay(o, got, {}, kNow);
  want = blank();
  overlay_panel(want, 116, 16, 124, 120);
  overlay_text(want, 123, 23, "ADD CODE", kInk, 1);
  overlay_rect(want, 123, 33, 110, 13, kInk);
  overlay_text(want, 127, 37, "7E00:FF", kInk, 1);
  overlay_text(want, 123, 55, "NAME (OPTIONAL)", kInk, 1);
  overlay_rect(want, 123, 65, 110, 13, kRed);
  overlay_text(want, 127, 69, "LIVES_", kRed, 1);
  EXPECT_TRUE(same_dots(got, want, 116, 16, 124, 120));

  // A text longer than its field keeps its end, where the cursor is.
  o.name_text = "INFINITE LIVES AND TIME";
  got = blank();
  draw_pause_overlay(o, got, {}, kNow);
  auto field = blank();
  overlay_panel(field, 116, 16, 124, 120);
  overlay_rect(field, 123, 65, 110, 13, kRed);
  overlay_text(field, 127, 69, "\u2026 LIVES AND TIME_", kRed, 1);
  EXPECT_TRUE(same_dots(got, field, 116, 65, 124, 13));
}

TEST(PauseOverlayDraw, PlayTimes) {
  struct Case {
    uint64_t seconds;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "0:00"}, Case{75, "1:15"}, Case{3599, "59:59"}, Case{3600, "1:00:00"}, Case{36000 + 61, "10:01:01"}})
    EXPECT_EQ(slot_play_time(c.seconds), c.text);
}

TEST(PauseOverlayDraw, Opening) {
  struct Case {
    uint8_t current;
    uint64_t bank, column;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 0}, Case{4, 0, 3}, Case{5, 1, 0}, Case{8, 1, 3}}) {
    const auto o = new_pause_overlay(c.current, {}, {});
    EXPECT_EQ(o.slot_bank, c.bank) << int{c.current};
    EXPECT_EQ(o.slot_column, c.column) << int{c.current};
    EXPECT_EQ(o.page, PausePage::MainMenu);
  }
}

// Writes the layer through the display palette, tripled, for looking at.
void write_picture(const OverlayLayer& layer, const std::string& name) {
  const auto rgb = indices_to_rgb(layer);
  constexpr int kScale = 3;
  std::vector<uint8_t> big(256 * kScale * 240 * kScale * 3);
  for (int y = 0; y < 240 * kScale; ++y)
    for (int x = 0; x < 256 * kScale; ++x)
      for (int k = 0; k < 3; ++k) big[(y * 256 * kScale + x) * 3 + k] = rgb[((y / kScale) * 256 + x / kScale) * 3 + k];
  test::write_png_file(std::filesystem::path(NES_FRONTEND_TEST_OUTPUT_DIR) / name, 256 * kScale, 240 * kScale, big);
}

// Whole pictures of three pages, checked against hashes of pictures that
// were looked at.
TEST(PauseOverlayDraw, GoldenPictures) {
  OverlayLayer game(kLayerSize);
  for (std::size_t i = 0; i < game.size(); ++i)
    game[i] = static_cast<uint16_t>(512 + ((i / 256 / 16 + i % 256 / 16) % 4 == 0 ? 0x11 : 0x0F));

  SlotPreviews slots;
  slots[0] = filled(754, 0x2A);
  for (std::size_t i = 0; i < 960; i += 7) slots[0]->grid[i] = 0x16;
  slots[1] = broken();
  slots[3] = filled(4000, 0x12);

  // Play times beside and below the slot numbers.
  SlotPreviews times;
  times[0] = filled(3599, 0x2A);
  times[1] = filled(3600, 0x16);
  times[2] = filled(36000, 0x12);
  times[3] = filled(4000, 0x19);

  // Files kept as they stand, and the longest play time.
  SlotPreviews kept;
  kept[0] = with_problem(trellis::kLinkNotFollowed);
  kept[1] = with_problem(trellis::kIsTheRom);
  kept[2] = filled(4294967295, 0x2A);

  // Read-only files, side by side and under a link.
  SlotPreviews read_only;
  for (std::size_t i = 0; i < 4; ++i) {
    read_only[i] = filled(i == 1 ? 4000 : 75, static_cast<uint16_t>(0x12 + i));
    read_only[i]->read_only = i != 1;
  }
  read_only[1] = with_problem(trellis::kLinkNotFollowed);

  struct Case {
    const char* file;
    PauseOverlay overlay;
    const SlotPreviews& previews;
    uint64_t hash;
  };
  auto save = new_pause_overlay(2, some_cheats(3), kKnown);
  save.page = PausePage::SaveSlot;
  auto list = new_pause_overlay(1, some_cheats(12), kKnown);
  list.page = PausePage::CheatList;
  list.cheats[2].bad = true;
  list.cheat_cursor = 4;
  auto form = new_pause_overlay(1, {}, {});
  form.page = PausePage::AddCode;
  form.code_text = "SXIOPO";
  form.menu_cursor = 3;
  auto load = new_pause_overlay(3, {}, {});
  load.page = PausePage::LoadSlot;
  load.menu_cursor = 2;
  auto save_kept = new_pause_overlay(1, {}, {});
  save_kept.page = PausePage::SaveSlot;
  save_kept.menu_cursor = 1;
  const Case cases[] = {
      {"pause_save_kept.png", save_kept, kept, 0xf7d043077e2c6959},
      {"pause_save_read_only.png", save_kept, read_only, 0x6747b0f534e61ea1},
      {"pause_save.png", save, slots, 0xd7f561682ee76f2d},
      {"pause_cheats.png", list, slots, 0xacdbfaa4576288c9},
      {"pause_add_code.png", form, slots, 0x9e4e31c43e3f321f},
      {"pause_card_times.png", load, times, 0x2f52d279390cd93e},
  };
  for (const auto& c : cases) {
    auto l = game;
    draw_pause_overlay(c.overlay, l, c.previews, kNow);
    write_picture(l, c.file);
    const uint64_t h = XXH3_64bits(l.data(), l.size() * 2);
    EXPECT_EQ(h, c.hash) << c.file << std::hex << " hash 0x" << h;
  }
}

}  // namespace
}  // namespace larkspire::overlay_pause_test
