// The settings screen as drawn on an off-screen canvas: the layout it
// records for input, scrolling, keycap names, and golden pictures of every
// page at two window sizes.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "screen_test_support.h"
#include "screens/settings_draw.h"

namespace larkspire::settings_screen_draw_test {
namespace {

using Kind = SettingsRowKind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A fixed time makes drawing repeatable: a flash started at kNow - 100ms has the same age in each
// run, which the picture hashes depend on.
const Clock::time_point kNow = Clock::time_point{} + 1000s;

using Fixture = test::SettingsFixture;

// One canvas, with its fonts loaded once, serves all tests, and each call returns that same
// object. Calling again with the size just drawn must keep the pixels, since tests draw first and
// then fetch the canvas here to read them.
trellis::Canvas& shared_canvas(std::uint32_t w, std::uint32_t h) {
  static trellis::Canvas canvas(1280, 800, trellis::FontSet::load_bundled());
  canvas.resize(w, h);
  return canvas;
}

// Drawing also records the hit rectangles, card sizes and focus in the screen, so a test has to
// draw before it can look up or click anything.
void draw(Fixture& f, std::uint32_t w = 1280, std::uint32_t h = 800) {
  draw_settings(f.screen, shared_canvas(w, h), f.ctx, kNow);
}

// Returns a pointer into the screen's own list, or null if nothing matches. Turning the page
// empties that list, so use the pointer before the next click or draw, or copy its rectangle.
const SettingsHit* find_hit(const SettingsScreen& sc, SettingsHitAction action, const SettingsRow& row,
                            std::uint64_t position = 0) {
  for (const SettingsHit& h : sc.hits)
    if (h.action == action && h.row == row && h.position == position) return &h;
  return nullptr;
}

float centre_x(const HitRect& r) { return r.x + r.width / 2; }
float centre_y(const HitRect& r) { return r.y + r.height / 2; }

// The expected numbers follow from the window. Width is (w - 140) / 2: 1280 gives 570, while 300
// would give 80 and is raised to 200. With b = h - 100, height is b - 34 below 658 and b - 98 from
// there on, kept within 200 to 720. So a 757 px window gets a taller card (623) than an 800 px one
// (602).
TEST(SettingsDraw, CardGeometryFollowsTheWindow) {
  struct Case {
    std::uint32_t w, h;
    float cw, ch;
  };
  const Case cases[] = {
      {900, 600, 380, 466},    // b = 500: the small formula
      {1280, 800, 570, 602},   // b = 700
      {1280, 757, 570, 623},   // b = 657 stays below 658
      {1600, 1100, 730, 720},  // capped
      {300, 200, 200, 200},    // floors
  };
  for (const Case& c : cases) {
    Fixture f;
    draw(f, c.w, c.h);
    EXPECT_EQ(f.screen.column_rects[0].x, 60) << c.w << "x" << c.h;
    EXPECT_EQ(f.screen.column_rects[0].width, c.cw) << c.w << "x" << c.h;
    EXPECT_EQ(f.screen.column_rects[0].height, c.ch) << c.w << "x" << c.h;
    // The second card starts 20 px after the first ends: 60 + cw + 20.
    EXPECT_EQ(f.screen.column_rects[1].x, c.cw + 80) << c.w << "x" << c.h;
    EXPECT_EQ(f.screen.tab_rects[2].x + f.screen.tab_rects[2].width, c.w - 40 + 6) << "tabs end 40 px from the edge";
  }
}

// Clicking what was drawn: a chip, a tab, the volume bar, a keycap.
TEST(SettingsDraw, ClicksHitWhatWasDrawn) {
  Fixture f;
  draw(f);
  const SettingsHit* ntsc = find_hit(f.screen, SettingsHitAction::ChooseOption, SettingsRow::of(Kind::Filter), 3);
  // The fatal form stops the test here, before a missing hit is dereferenced below.
  ASSERT_TRUE(ntsc);
  EXPECT_EQ(f.screen.click(centre_x(ntsc->rect), centre_y(ntsc->rect), f.ctx).kind, SettingsOutcome::Kind::Changed);
  EXPECT_EQ(f.settings.filter, PictureFilter::Ntsc);
  EXPECT_EQ(f.screen.current_row({}), SettingsRow::of(Kind::Filter)) << "a click selects the row";

  const SettingsHit* bar = find_hit(f.screen, SettingsHitAction::VolumeBar, SettingsRow::of(Kind::Volume));
  ASSERT_TRUE(bar);
  // One pixel inside the left end of the bar stands for volume 0.
  EXPECT_EQ(f.screen.click(bar->rect.x + 1, centre_y(bar->rect), f.ctx).kind, SettingsOutcome::Kind::Changed);
  EXPECT_EQ(f.settings.volume, 0);

  const SettingsHit* a_key = find_hit(f.screen, SettingsHitAction::Activate, SettingsRow::binding(0, 0, 0x01));
  ASSERT_TRUE(a_key);
  f.screen.click(centre_x(a_key->rect), centre_y(a_key->rect), f.ctx);
  EXPECT_EQ(f.screen.capture, (KeycapId{0, 0, 0x01}));
  // While a keycap waits for its new key it shows an ellipsis in place of its name; its neighbours
  // keep theirs.
  EXPECT_EQ(binding_name(f.screen, f.ctx, {0, 0, 0x01}), "…");
  EXPECT_EQ(binding_name(f.screen, f.ctx, {0, 0, 0x02}), "X");

  // The current page's tab does nothing; another resets the scroll.
  f.screen.scroll = {40, 50};
  // Both rectangles are copied out first, so the second click does not depend on what the first
  // one does to the screen.
  const HitRect tab0 = f.screen.tab_rects[0], tab2 = f.screen.tab_rects[2];
  f.screen.click(centre_x(tab0), centre_y(tab0), f.ctx);
  EXPECT_EQ(f.screen.page, 0u);
  EXPECT_EQ(f.screen.scroll[1], 50);
  f.screen.click(centre_x(tab2), centre_y(tab2), f.ctx);
  EXPECT_EQ(f.screen.page, 2u);
  EXPECT_EQ(f.screen.scroll[0], 0);
  EXPECT_EQ(f.screen.scroll[1], 0);
  // Turning the page also ends the capture begun on the A keycap and drops the recorded hits,
  // which belong to the old page's layout. Until the next draw there is nothing on the new page to
  // click.
  EXPECT_FALSE(f.screen.capturing());
  EXPECT_TRUE(f.screen.hits.empty());
}

TEST(SettingsDraw, HitsOutsideTheVisibleCardAreIgnored) {
  Fixture f;
  draw(f, 900, 600);
  // The volume bar is far below the visible part of the small right card.
  const SettingsHit* bar = find_hit(f.screen, SettingsHitAction::VolumeBar, SettingsRow::of(Kind::Volume));
  ASSERT_TRUE(bar);
  const HitRect card = f.screen.column_rects[1];
  // Makes sure the case is what it claims to be: the bar begins below the card's lower edge, so a
  // click on it lands outside the card.
  ASSERT_GE(bar->rect.y, card.y + card.height);
  // A click at this end of the bar would set 0, so starting from 6 makes a wrongly accepted click
  // visible.
  f.settings.volume = 6;
  EXPECT_EQ(f.screen.click(bar->rect.x + 1, centre_y(bar->rect), f.ctx).kind, SettingsOutcome::Kind::Unchanged);
  EXPECT_EQ(f.settings.volume, 6);
}

TEST(SettingsDraw, CursorScrollsIntoViewAndScrollIsClamped) {
  Fixture f;
  draw(f, 900, 600);
  // The content must be taller than the space it has, or there would be nothing to scroll and the
  // checks below would mean little.
  EXPECT_GT(f.screen.content_height[1], f.screen.column_rects[1].height - 30);
  f.screen.cursors[0] = 32;  // Volume, at the bottom of the right card
  // Set by hand because the cursor is written directly. Drawing consumes the flag once it has
  // brought the row into view, which the check after the next draw confirms.
  f.screen.cursor_moved = true;
  draw(f, 900, 600);
  EXPECT_FALSE(f.screen.cursor_moved);
  const float scrolled = f.screen.scroll[1];
  EXPECT_GT(scrolled, 0);
  // Drawn once more with the flag clear, so the focus rectangle measured below belongs to the
  // settled offset.
  draw(f, 900, 600);
  ASSERT_TRUE(f.screen.focus);
  const HitRect r = f.screen.focus->rect;
  const HitRect card = f.screen.column_rects[1];
  EXPECT_NEAR(r.y + r.height, card.y + card.height - 40, 0.01) << "bottom 40 px above the card's bottom";

  f.screen.cursors[0] = 0;  // back to the top row, on the left
  f.screen.cursor_moved = true;
  draw(f, 900, 600);
  EXPECT_EQ(f.screen.scroll[1], scrolled) << "the right column keeps its offset";

  // A page whose content fits: any left-over offset is clamped to 0.
  f.screen.turn_to(2);
  f.screen.scroll = {300, 300};
  draw(f);
  EXPECT_EQ(f.screen.scroll[0], 0);
  EXPECT_EQ(f.screen.scroll[1], 0);
}

TEST(SettingsDraw, NarrowCardStacksTheKeycaps) {
  Fixture f;
  // Column 0 is the keyboard keycap and column 1 the pad keycap of the button given by its bit. A
  // keycap that was not drawn gives a rectangle of no size at -1, -1. The result is a copy, so it
  // stays good across draws.
  auto rect_of = [&](std::uint8_t column, std::uint16_t bit) {
    const SettingsHit* h = find_hit(f.screen, SettingsHitAction::Activate, SettingsRow::binding(column, 0, bit));
    return h ? h->rect : HitRect{-1, -1, 0, 0};
  };
  draw(f);
  EXPECT_EQ(rect_of(1, 0x02).y, rect_of(0, 0x02).y) << "wide: side by side";
  draw(f, 900, 800);
  EXPECT_EQ(rect_of(1, 0x02).y, rect_of(0, 0x02).y + 26) << "narrow: the pad keycap under the key keycap";
  EXPECT_EQ(rect_of(1, 0x02).x, rect_of(0, 0x02).x);
  // y grows downwards, so this also fixes the order: the callout for 0x02 stands above the one for
  // 0x01.
  EXPECT_GE(rect_of(0, 0x01).y - rect_of(0, 0x02).y, 50) << "callout rows at least 50 px apart";
  EXPECT_EQ(rect_of(0, 0x40).y, rect_of(0, 0x10).y + 26) << "two control-pad keycaps to a row";

  // Narrower still, the callouts would run out of the card: a list of the
  // buttons, each line the key keycap and the pad keycap ending at the
  // content's right edge, the lines 26 px apart from Up to Select.
  draw(f, 700, 800);
  const HitRect card = f.screen.column_rects[0];
  // The content ends 28 px inside the card's right edge.
  const float right = card.x + card.width - 28;
  // Starting one line above the first button lets the loop treat all eight alike; its first y
  // check therefore holds by construction.
  float last_y = rect_of(0, 0x10).y - 26;
  for (std::uint16_t bit : {0x10, 0x20, 0x40, 0x80, 0x02, 0x01, 0x08, 0x04}) {
    const HitRect key = rect_of(0, bit), pad = rect_of(1, bit);
    EXPECT_EQ(key.y, last_y + 26) << bit;
    EXPECT_EQ(pad.y, key.y) << bit;
    EXPECT_EQ(pad.x + pad.width, right) << bit;
    // The key keycap ends 4 px before the pad keycap begins, whatever the widths of the two.
    EXPECT_EQ(key.x + key.width + 4, pad.x) << bit;
    last_y = key.y;
  }
}

TEST(SettingsDraw, KeycapNames) {
  Fixture f;
  struct Case {
    KeycapId id;
    std::string want;
  };
  // Players count from 0, so this is player 2, and the keyboard column must name that player's key
  // although the id itself says nothing of the player.
  f.screen.player = 1;
  const Case cases[] = {
      {{0, 0, 0x01}, "G"},                                              // player 2's A
      {{1, 0, 0x10}, "D↑"}, {{1, 0, 0x01}, "South"}, {{2, 0, 0}, "P"},  // pause: the pair that is not Esc
      {{3, 0, 0}, "Tab"},
  };
  for (const Case& c : cases) EXPECT_EQ(binding_name(f.screen, f.ctx, c.id), c.want) << int(c.id.column);
  // Leaves a single pair, pause on Esc. Pause then has to show Esc for want of another key, and
  // action 4 has no pair at all.
  f.hotkeys.pairs.erase(f.hotkeys.pairs.begin() + 1, f.hotkeys.pairs.end());
  EXPECT_EQ(binding_name(f.screen, f.ctx, {2, 0, 0}), "Esc") << "Esc only";
  EXPECT_EQ(binding_name(f.screen, f.ctx, {2, 4, 0}), "?") << "no pair at all";
}

// Each emulator-key label ends before its keycap: the gap left of every
// keycap holds nothing but paper, also where a narrow card leaves a long
// label ("Fast-forward (hold)") too little room.
TEST(SettingsDraw, EmulatorKeyLabelsStayClearOfTheirKeycaps) {
  struct Size {
    std::uint32_t w, h;
  };
  for (const Size size : {Size{1280, 800}, Size{900, 600}, Size{700, 900}}) {
    Fixture f;
    f.screen.cursors[0] = 0;  // no emulator keycap highlighted
    draw(f, size.w, size.h);
    const trellis::Canvas& canvas = shared_canvas(size.w, size.h);
    int checked = 0;
    for (const SettingsHit& h : f.screen.hits) {
      // Columns 2 and 3 are the emulator keycaps, the hotkeys and fast-forward; 0 and 1 belong to
      // the controller.
      if (h.row.kind != Kind::Binding || h.row.column < 2) continue;
      const auto x = static_cast<std::int64_t>(h.rect.x), y = static_cast<std::int64_t>(h.rect.y);
      const HitRect& card = f.screen.column_rects[0];
      // A keycap scrolled out of the card is still recorded as a hit but its pixels are not on the
      // canvas, so they cannot be examined.
      if (y < 74 || y + 22 > card.y + card.height - 30) continue;  // outside the card's visible part
      ++checked;
      // Five columns are examined over the keycap's 22 px height, x - 6 to x - 2; the one touching
      // the keycap, x - 1, is left out.
      for (std::int64_t py = y; py < y + 22; ++py)
        for (std::int64_t px = x - 6; px < x - 1; ++px) {
          // Pixels lie row by row, four bytes each, and the first three are compared with the
          // paper colour. At width 900, pixel (10, 2) starts at byte (2 * 900 + 10) * 4 = 7240.
          const std::uint8_t* p = canvas.pixels().data() + (py * canvas.width() + px) * 4;
          const trellis::Rgb paper = trellis::kLightTheme.paper;
          ASSERT_TRUE(p[0] == paper.r && p[1] == paper.g && p[2] == paper.b)
              << size.w << "x" << size.h << " keycap at " << x << "," << y << ": ink at " << px << "," << py;
        }
    }
    // Guards against passing on nothing: if all keycaps were skipped, the loop above would have
    // tested no pixel.
    EXPECT_GE(checked, 1) << size.w << "x" << size.h;
  }
}

// However narrow the cards, a description reads to its end: its lines are
// drawn one after another, all of them.
TEST(SettingsDraw, DescriptionsShowWholeInSmallWindows) {
  // Two descriptions for each page, written as one running text; a line dropped or drawn out of
  // order would break the match.
  const std::vector<std::string> pages[] = {
      {"Click a keycap, then press the new key or pad button. Each player has a keyboard; both players' pads share "
       "the second keycap.",
       "Scanlines darken the gaps between lines; frame blend softens flicker; NTSC TV decodes the composite signal, "
       "colour bleed and all."},
      {"Games in these folders appear in the library. The folder of a game opened from the command line is always "
       "included.",
       "Shows the game a frame or two ahead, so it answers your buttons sooner. Costs CPU; VRC7 music may click."},
      {"Game saves (.sav), save states (.s1.state \u2026 .s8.state), the resume point (.s9.state) and cheats "
       "(.cheats.toml) are written beside the ROM.",
       "Quitting mid-game keeps your place. Next time: ask whether to resume, resume straight away, or always start "
       "fresh."},
  };
  struct Size {
    std::uint32_t w, h;
  };
  for (const Size size : {Size{800, 500}, Size{640, 480}})
    for (std::uint64_t page = 0; page < 3; ++page) {
      Fixture f;
      f.screen.turn_to(page);
      trellis::TextLog log;
      trellis::Canvas& canvas = shared_canvas(size.w, size.h);
      canvas.log_texts(&log);
      draw(f, size.w, size.h);
      // The log is local and the canvas outlives it, so it has to be detached before the loop body
      // ends, or the canvas would keep a dangling pointer into the next draw.
      canvas.log_texts(nullptr);
      const std::string text = test::logged_text(log);
      for (const std::string& help : pages[page])
        EXPECT_NE(text.find(help), std::string::npos) << size.w << "x" << size.h << " page " << page << ": " << help;
    }
}

// While settings.toml holds none of the player's changes the footer says
// so in place of the key hints, on one line or, in a window too narrow for
// the header too, two, clear of "Back".
TEST(SettingsDraw, UnsavedNoteTakesTheFooter) {
  struct Size {
    std::uint32_t w, h;
  };
  for (const SettingsUnsaved state : {SettingsUnsaved::KeptAsIs, SettingsUnsaved::Failed, SettingsUnsaved::TooLarge})
    for (const Size size : {Size{1280, 800}, Size{800, 500}, Size{640, 480}, Size{480, 360}}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(state) << " at " << size.w << "x" << size.h);
      Fixture f;
      const std::optional<std::string> note = unsaved_note(state);
      ASSERT_TRUE(note);
      f.screen.unsaved_note = note;
      trellis::TextLog log;
      trellis::Canvas& canvas = shared_canvas(size.w, size.h);
      canvas.log_texts(&log);
      draw(f, size.w, size.h);
      canvas.log_texts(nullptr);
      // The narrowest window, 480 px, is checked for its footer text but not for layout faults.
      if (size.w >= 640) {
        EXPECT_EQ(log.faults(), std::vector<std::string>{});
      }
      std::string footer;
      // Pieces of the footer are joined with one space, so a note broken over two lines compares
      // equal to the same note on one.
      for (const trellis::DrawnText& t : log.texts)
        if (t.panel && log.panels[*t.panel].name == "footer") footer += (footer.empty() ? "" : " ") + t.text;
      // The match is exact: a key hint still drawn beside the note would add text and fail.
      EXPECT_EQ(footer, "X Back " + *note);
    }
  EXPECT_EQ(unsaved_note(SettingsUnsaved::None), std::nullopt);
  EXPECT_EQ(unsaved_note(SettingsUnsaved::KeptAsIs), "settings.toml is kept as it is: changes last until you quit");
}

// Whole pages, checked against hashes of pictures that were looked at.
TEST(SettingsDraw, GoldenPictures) {
  // Each case prepares a fresh fixture, and the hash is that of the raw pixels at the given size.
  // A change of font, colour or layout that moves even one pixel changes it, and the new picture
  // has to be looked at before its hash goes in here.
  struct Case {
    const char* file;
    std::uint32_t w, h;
    std::function<void(Fixture&)> setup;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"settings_controls.png", 1280, 800,
       [](Fixture& f) {
         f.screen.cursors[0] = 3;  // the A key
         // The flash is 100 ms old at the moment of drawing, so the picture shows that keycap
         // while the flash is still recorded.
         f.screen.flashes.push_back({{0, 0, 0x02}, kNow - 100ms});
         f.settings.volume = 7;
       },
       0x27e58fae7bd60a42},
      {"settings_system.png", 1280, 800,
       [](Fixture& f) {
         f.screen.turn_to(1);
         // The second path is far too long for the row, so the picture covers a path shortened in
         // the middle.
         f.settings.library_folders = {"/home/player/Games/NES",
                                       "/media/usb/roms/a/very/long/path/with/many/"
                                       "folders/inside/it/for/the/middle/ellipsis"};
         f.settings.audio_device = "Old DAC";
         f.screen.cursors[1] = 1;
       },
       0xe9fa250814d6d86d},
      {"settings_saves.png", 1280, 800,
       [](Fixture& f) {
         f.screen.turn_to(2);
         f.screen.cursors[2] = 3;
         f.screen.game_folder = "/home/player/Games/NES";
       },
       0xc8544c6ac4c56e08},
      {"settings_controls_small.png", 900, 600,
       [](Fixture& f) {
         // Catches the pad keycap for 0x80 in its waiting state while player 2 is shown.
         f.screen.capture = {1, 0, 0x80};
         f.screen.player = 1;
       },
       0x97792ed55a6181f9},
      {"settings_system_small.png", 900, 600,
       [](Fixture& f) {
         f.screen.turn_to(1);
         // Activating the row has to come first: it opens the path entry, and the next line writes
         // through typed_path, which must hold a value by then.
         f.screen.activate_row(SettingsRow::of(Kind::AddFolder), f.ctx);
         *f.screen.typed_path = "/srv/games";
       },
       0x9fac7d7a5268f97c},
      {"settings_saves_small.png", 900, 600, [](Fixture& f) { f.screen.turn_to(2); }, 0x952b6609f9fd65a},
      // The page as the settings end-to-end test sees it in the program's window.
      {"settings_controls_800x500.png", 800, 500, [](Fixture&) {}, 0xa0ef796d5bf9b5da},
      {"settings_system_800x500.png", 800, 500,
       [](Fixture& f) {
         f.screen.turn_to(1);
         f.settings.library_folders = {"/home/player/Games/NES", "/media/usb/roms/a/very/long/path/with/many/folders"};
         f.settings.audio_device = "USB Headset";
       },
       0xb1e759dd503a7495},
      {"settings_controls_640x480.png", 640, 480, [](Fixture& f) { f.screen.player = 1; }, 0xb2b9b1e27d1d0730},
      {"settings_unsaved.png", 1280, 800,
       [](Fixture& f) { f.screen.unsaved_note = unsaved_note(SettingsUnsaved::KeptAsIs); }, 0xb9d83c8c2840a080},
      {"settings_unsaved_640x480.png", 640, 480,
       [](Fixture& f) { f.screen.unsaved_note = unsaved_note(SettingsUnsaved::TooLarge); }, 0x48993aa95b80eb85},
      {"settings_saves_640x480.png", 640, 480,
       [](Fixture& f) {
         f.screen.turn_to(2);
         f.screen.cursors[2] = 1;
       },
       0xebc7d791f13f731f},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.setup(f);
    draw(f, c.w, c.h);
    trellis::Canvas& canvas = shared_canvas(c.w, c.h);
    // Written before the comparison, so a failed run leaves the new picture on disk to look at,
    // and the message below gives its hash.
    test::write_canvas_png(canvas, std::filesystem::path(NES_FRONTEND_TEST_OUTPUT_DIR) / c.file);
    const std::uint64_t h = XXH3_64bits(canvas.pixels().data(), canvas.pixels().size());
    EXPECT_EQ(h, c.hash) << c.file << std::hex << " hash 0x" << h;
  }
}

}  // namespace
}  // namespace larkspire::settings_screen_draw_test
