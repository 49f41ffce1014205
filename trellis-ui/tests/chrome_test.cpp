/*
 * Draws the window chrome onto small canvases and checks the result in three ways: by return
 * values, by pixels and by logged texts. The pixel checks clear the canvas to a known colour
 * first, because ink_extent counts whatever differs from the background it is given. The text
 * checks attach a TextLog before drawing and then read the strings and their left and right edges
 * from it in drawing order. Expected text widths are measured with the canvas's own fonts, so the
 * numbers written out here are mainly gaps, margins and frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "test_support.h"

namespace trellis::chrome_test {
namespace {

using test::make_canvas;
using test::px;
using test::Px;

// Theme colours have no alpha while px returns one, so the two compare only after alpha 255 is
// added. An antialiased edge pixel is a blend and will not match; sample points must lie on solid
// areas.
Px opaque(Rgb c) { return {c.r, c.g, c.b, 255}; }

// Columns of a row range holding a pixel other than the background.
std::pair<int, int> ink_extent(const Canvas& c, Px background, int y0, int y1, int x0 = 0, int x1 = -1) {
  // A negative x1 stands for the right edge of the canvas. Both x1 and y1 are exclusive.
  if (x1 < 0) x1 = static_cast<int>(c.width());
  // With no ink found, lo stays at 2^30 and hi at -1, so hi < lo tells the caller that the range
  // was blank.
  int lo = 1 << 30, hi = -1;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (px(c, x, y) != background) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  // Both columns are inclusive, which is why callers take the centre as (lo + hi + 1) / 2.
  return {lo, hi};
}

// Looks for an exact match, so a glyph counts only if at least one of its pixels has full
// coverage.
bool has_pixel(const Canvas& c, Px colour) {
  for (std::uint32_t y = 0; y < c.height(); ++y)
    for (std::uint32_t x = 0; x < c.width(); ++x)
      if (px(c, x, y) == colour) return true;
  return false;
}

TEST(Chrome, HintKeyChipWidths) {
  Canvas c = make_canvas(200, 40);
  c.clear(kLightTheme.paper);
  // The footer test below adds up this 22 px for each one-letter chip, so the two tests change
  // together.
  EXPECT_EQ(c.draw_hint_key(10, 10, "A", kLightTheme, false), 22);
  const float text = c.fonts().measure(TextStyle{11, 0, {}, 6, false}, "Enter");
  const float w = c.draw_hint_key(10, 10, "Enter", kLightTheme, false);
  // The chip is its text plus 12 px, rounded to a whole pixel so that its right edge falls between
  // columns.
  EXPECT_EQ(w, std::round(text + 12));
  // Frame 1.5 px on the sides and top, 3 px at the bottom, in ink; spot chips
  // in accent.
  EXPECT_EQ(px(c, 10, 20), opaque(kLightTheme.ink));
  // Row 30 lies in the thick bottom edge of a chip that starts at y = 10. The next sample, (13,
  // 13), is just past the 1.5 px frame and before the letters, so it must show the paper.
  EXPECT_EQ(px(c, 20, 30), opaque(kLightTheme.ink));
  EXPECT_EQ(px(c, 13, 13), opaque(kLightTheme.paper));
  c.draw_hint_key(100, 10, "R", kLightTheme, true);
  EXPECT_EQ(px(c, 100, 20), opaque(kLightTheme.accent));
}

TEST(Chrome, FooterHintWithoutKeysPutsItsLabelEightPixelsRight) {
  Canvas c = make_canvas(300, 40);
  c.clear(kLightTheme.paper);
  const float label = c.fonts().measure(TextStyle{13, 0, {}, 1, false}, "Back");
  // The 8 px gap before the label is part of the returned width even when no chip precedes it.
  EXPECT_FLOAT_EQ(c.draw_footer_hint(100, 5, {}, "Back", kLightTheme), 8 + label);
  const auto [lo, hi] = ink_extent(c, opaque(kLightTheme.paper), 0, 40);
  // The label's origin is 108. The side bearing of the B and its soft edge can move the first
  // inked column a little, hence a range instead of one number.
  EXPECT_GE(lo, 107);
  EXPECT_LE(lo, 110);
  // With keys: chips 4 px apart, label 8 px after the last chip.
  Canvas k = make_canvas(300, 40);
  const std::string keys[] = {"A", "B"};
  // Two chips of 22 with 4 between them, then 8 and the label: 56 px plus the label. This canvas
  // is not cleared because only the return value is checked.
  EXPECT_FLOAT_EQ(k.draw_footer_hint(10, 5, keys, "Back", kLightTheme), 22 + 4 + 22 + 8 + label);
}

TEST(Chrome, TextFieldStates) {
  struct Case {
    std::string text;
    bool focused;
    Rgb underline;
    bool caret;
  };
  // The second row of the table differs from the first only in focus, and the third adds text.
  // Together they show that the underline follows focus alone, while the caret needs both focus
  // and text.
  const Case cases[] = {
      {"", true, kLightTheme.ink, false},
      {"", false, kLightTheme.rule, false},
      {"mario", true, kLightTheme.ink, true},
      {"mario", false, kLightTheme.rule, false},
  };
  for (const auto& tc : cases) {
    Canvas c = make_canvas(400, 40);
    c.clear(kLightTheme.paper);
    c.draw_text_field(10, 10, 380, "Name", tc.text, "type a name", tc.focused);
    // The field covers x from 10 to 390, so column 385 is on the underline and column 395 is
    // beyond its end. Both are far to the right of the short texts.
    EXPECT_EQ(px(c, 385, 30), opaque(tc.underline)) << tc.text << tc.focused;
    EXPECT_EQ(px(c, 395, 30), opaque(kLightTheme.paper));
    // In this field the accent colour belongs to the caret, so finding one accent pixel anywhere
    // is enough to prove it was drawn.
    EXPECT_EQ(has_pixel(c, opaque(kLightTheme.accent)), tc.caret) << tc.text << tc.focused;
    // The placeholder shows in muted ink, the text in ink.
    EXPECT_EQ(has_pixel(c, opaque(tc.text.empty() ? kLightTheme.muted_ink : kLightTheme.ink)), true);
  }
}

TEST(Chrome, ButtonCentresLabelAndDetailAsOneGroup) {
  for (bool with_detail : {false, true}) {
    Canvas c = make_canvas(400, 60);
    c.clear(kLightTheme.paper);
    std::optional<std::string_view> detail;
    if (with_detail) detail = "F5 \u2588";  // the block shows the detail colour at full coverage
    EXPECT_EQ(c.draw_button(50, 8, 300, "Start", detail, kLightTheme), 300);
    // A button is filled with ink, so here ink is the background and the lighter label is what
    // gets measured. The range is exactly the button's box, 50 to 350 by 8 to 52; a wider one
    // would count the paper around it.
    const auto [lo, hi] = ink_extent(c, opaque(kLightTheme.ink), 8, 52, 50, 350);
    // Stops here if nothing was drawn on the button, since the centre of a blank range means
    // nothing.
    ASSERT_GE(hi, lo);
    // The button's centre is 50 + 300 / 2 = 200. With the detail present the extent covers label,
    // gap and detail, so the label alone would sit left of the centre.
    EXPECT_NEAR((lo + hi + 1) / 2.0, 200, 2.5) << with_detail;
    EXPECT_EQ(has_pixel(c, opaque(Rgb{102, 101, 96})), with_detail);
    EXPECT_EQ(px(c, 50, 8), opaque(kLightTheme.ink));
    // The last pixel inside the box. Column 350 is already outside, so a button at 50 of width 300
    // fills columns 50 to 349.
    EXPECT_EQ(px(c, 349, 51), opaque(kLightTheme.ink));
    EXPECT_EQ(px(c, 350, 30), opaque(kLightTheme.paper));
  }
}

TEST(Chrome, KeycapFrameAndCentredLabel) {
  Canvas c = make_canvas(200, 60);
  c.clear(kLightTheme.paper);
  EXPECT_EQ(c.draw_keycap(20, 8, 100, "Esc", kLightTheme), 100);
  EXPECT_EQ(px(c, 20, 30), opaque(kLightTheme.ink));
  EXPECT_EQ(px(c, 119, 30), opaque(kLightTheme.ink));
  EXPECT_EQ(px(c, 60, 8), opaque(kLightTheme.ink));
  EXPECT_EQ(px(c, 23, 12), opaque(kLightTheme.paper));
  // The range leaves out the frame, which is ink like the label and would otherwise be measured
  // instead of it. The expected centre is 20 + 100 / 2 = 70.
  const auto [lo, hi] = ink_extent(c, opaque(kLightTheme.paper), 12, 48, 24, 116);
  EXPECT_NEAR((lo + hi + 1) / 2.0, 70, 2);
}

TEST(Chrome, HeaderContextKeepsAtLeastEightyPixels) {
  const std::string ctx = "/home/player/games/nes/a/very/long/folder/name/that/never/fits.nes";
  Canvas wide = make_canvas(1280, 80);
  const float bare = wide.draw_header("01", "Library", std::nullopt, std::nullopt, kLightTheme);
  const float with = wide.draw_header("01", "Library", ctx, std::nullopt, kLightTheme);
  // The context adds a 14 px gap and its own width. On the wide canvas it may use what is left
  // after the header's start and 260 px kept free, which is more than the 80 px minimum.
  EXPECT_GT(with - bare, 14 + 80);
  EXPECT_LE(with - bare, 14 + (1280 - bare - 260));
  Canvas narrow = make_canvas(300, 80);
  const float nb = narrow.draw_header("01", "Library", std::nullopt, std::nullopt, kLightTheme);
  const float nw = narrow.draw_header("01", "Library", ctx, std::nullopt, kLightTheme);
  // At width 300 the space left is 300 - 260 = 40 px less the header's start, so the 80 px minimum
  // takes over as the limit. The shortened text may be narrower than that limit, hence a range.
  EXPECT_GT(nw - nb, 14);
  EXPECT_LE(nw - nb, 14 + 80);
  // Band and rule.
  EXPECT_EQ(px(narrow, 100, 55), opaque(kLightTheme.ink));
  EXPECT_EQ(px(narrow, 20, 55), opaque(kLightTheme.paper));
}

// A status wider than the header usually keeps free, with a mark before
// it: the context is shortened to end before both.
TEST(Chrome, HeaderContextKeepsClearOfAWideStatus) {
  const std::string ctx = "Developer view \u00b7 1F2E3D4C \u00b7 BATT \u00b7 NTSC";
  // The last value, 16, is the room for the mark before the status; the final check adds it to the
  // 14 px gap.
  const HeaderStatus status{"RUNNING  FR 123 456 789  LINE 241 DOT 340", true, 16};
  Canvas c = make_canvas(640, 60);
  TextLog log;
  c.log_texts(&log);
  c.draw_header("D", "Bench", ctx, status, kDarkTheme);
  c.log_texts(nullptr);
  // Number, title, context and status are logged in that order. The count must hold before indexes
  // 2 and 3 are used.
  ASSERT_EQ(log.texts.size(), 4u);
  const DrawnText& context = log.texts[2];
  const DrawnText& drawn_status = log.texts[3];
  EXPECT_EQ(drawn_status.text, status.text);
  EXPECT_NE(context.text, ctx) << "shortened";
  EXPECT_LE(context.right + 14 + 16, drawn_status.left);
}

TEST(Chrome, HeaderStatusEndsFortyPixelsFromTheRight) {
  Canvas c = make_canvas(600, 60);
  c.clear(kLightTheme.paper);
  c.draw_header("", "", std::nullopt, HeaderStatus{"60.0 FPS", true}, kLightTheme);
  // Rows stop at 50 to leave out the rule at the bottom of the header, which is ink and would be
  // taken for text.
  const auto [lo, hi] = ink_extent(c, opaque(kLightTheme.paper), 0, 50, 300, 600);
  // The limit is 600 - 40 = 560. The last glyph's side bearing may leave a few blank columns
  // before it.
  EXPECT_LE(hi, 560);
  EXPECT_GE(hi, 555);
}

TEST(Chrome, FooterBandRuleAndRightHint) {
  Canvas c = make_canvas(500, 200);
  // Black is neither the paper nor the rule colour, so paper found later was painted by the
  // footer, and black above row 156 shows that the footer left the rest alone.
  c.clear(Rgb{0, 0, 0});
  const FooterHint hints[] = {{{"Enter"}, "Play"}, {{}, "Back"}};
  c.draw_footer(hints, RightHint{"F1", "Help"}, kLightTheme);
  EXPECT_EQ(px(c, 10, 180), opaque(kLightTheme.paper));
  EXPECT_EQ(px(c, 100, 156), opaque(kLightTheme.rule));
  EXPECT_EQ(px(c, 30, 156), opaque(kLightTheme.paper));
  EXPECT_EQ(px(c, 10, 150), (Px{0, 0, 0, 255}));
  // The right hint ends at W - 40.
  const auto [lo, hi] = ink_extent(c, opaque(kLightTheme.paper), 160, 195, 300, 500);
  EXPECT_LE(hi, 460);
  EXPECT_GE(hi, 455);
  // The first chip starts at x = 40.
  EXPECT_EQ(px(c, 40, 175), opaque(kLightTheme.ink));
  EXPECT_EQ(px(c, 39, 175), opaque(kLightTheme.paper));
}

// The texts a drawing left in a log, in drawing order.
std::vector<std::string> drawn(const TextLog& log) {
  std::vector<std::string> out;
  for (const DrawnText& t : log.texts) out.push_back(t.text);
  return out;
}

// Hints come most important first: those that no longer fit before the
// right hint are left out, and a single one too long for the window is
// shortened; nothing runs into the right hint.
TEST(Chrome, FooterLeavesOutTheHintsThatDoNotFit) {
  const std::vector<FooterHint> library = {{{"\u2191", "\u2193"}, "Choose"},
                                           {{"Z"}, "Play"},
                                           {{"X"}, "Eject"},
                                           {{"F3"}, "Resume"},
                                           {{"F2"}, "States"},
                                           {{"F4"}, "Tab"},
                                           {{"F5"}, "Star"}};
  const std::vector<FooterHint> long_one = {{{"Z"}, "Open A Folder With A Rather Long Name For Famicom Games/"}};
  struct Case {
    const char* name;
    std::uint32_t width;
    // A reference, so the lists above must outlive the table.
    const std::vector<FooterHint>& hints;
    std::vector<std::string> texts;  // as drawn: the right hint first
  };
  const Case cases[] = {
      {"all fit",
       1280,
       library,
       {"Esc", "Quit", "\u2191", "\u2193", "Choose", "Z", "Play", "X", "Eject", "F3", "Resume", "F2", "States", "F4",
        "Tab", "F5", "Star"}},
      {"the last two left out",
       640,
       library,
       {"Esc", "Quit", "\u2191", "\u2193", "Choose", "Z", "Play", "X", "Eject", "F3", "Resume", "F2", "States"}},
      {"one long hint shortened", 400, long_one, {"Esc", "Quit", "Z", "Open A Folder With A Rather Lo\u2026"}},
  };
  for (const Case& c : cases) {
    Canvas canvas = make_canvas(c.width, 100);
    TextLog log;
    // The log has to be attached before drawing, as it receives the texts while they are drawn.
    canvas.log_texts(&log);
    canvas.draw_footer(c.hints, RightHint{"Esc", "Quit"}, kLightTheme);
    EXPECT_EQ(drawn(log), c.texts) << c.name;
    EXPECT_EQ(log.faults(), std::vector<std::string>{}) << c.name;
  }
}

// A label too long for its button or keycap is cut short inside it.
TEST(Chrome, ButtonAndKeycapLabelsStayInside) {
  const std::string label = "Open A Folder With A Rather Long Name";
  for (bool keycap : {false, true}) {
    Canvas c = make_canvas(400, 60);
    TextLog log;
    c.log_texts(&log);
    // The panel has the same box as the button or keycap drawn next, 50 to 250 across and 8 to 52
    // down.
    c.begin_panel("button", 50, 8, 200, 44);
    if (keycap)
      c.draw_keycap(50, 8, 200, label, kLightTheme);
    else
      c.draw_button(50, 8, 200, label, "Z", kLightTheme);
    ASSERT_GE(log.texts.size(), 1u);
    // The label is logged first in both cases. For the button the last text is the detail "Z", for
    // the keycap it is the label again, so the right-hand check below covers whichever text ends
    // last.
    EXPECT_TRUE(log.texts[0].text.ends_with("\u2026")) << log.texts[0].text;
    // With 12 px kept free on each side, the texts must lie between 62 and 238.
    EXPECT_GE(log.texts[0].left, 50 + 12) << keycap;
    EXPECT_LE(log.texts.back().right, 250 - 12) << keycap;
    EXPECT_EQ(log.faults(), std::vector<std::string>{}) << keycap;
  }
}

TEST(Chrome, CaptionValueReturnsTheValueWidth) {
  Canvas c = make_canvas(400, 40);
  const float mono = c.fonts().measure(TextStyle{12.5f, 0, {}, 4, false}, "1A2B3C4D");
  // The returned width leaves out the 100 px passed for the caption. The flag picks the style:
  // true measures as font 4 at 12.5, false as font 3 at 13.5.
  EXPECT_FLOAT_EQ(c.draw_caption_value(10, 10, 100, "CRC", "1A2B3C4D", true, kLightTheme), mono);
  const float serif = c.fonts().measure(TextStyle{13.5f, 0, {}, 3, false}, "Game");
  EXPECT_FLOAT_EQ(c.draw_caption_value(10, 10, 100, "Title", "Game", false, kLightTheme), serif);
}

}  // namespace
}  // namespace trellis::chrome_test
