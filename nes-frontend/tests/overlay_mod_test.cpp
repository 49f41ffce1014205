/*
 * Checks the overlay's drawing primitives, its text shortening and the reduction of save-state
 * thumbnails to small previews. The drawing tests paint onto a layer filled with one background
 * colour, then read the result back as a dot count, as single dots or as a small text picture. The
 * text and glyph tests run tables of inputs and expected results. The slot tests go from a raw
 * thumbnail or slot entry to the finished preview. Tests share only constants and helpers, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "overlay/mod.h"
#include "pixels/display_palette.h"

namespace larkspire::overlay_mod_test {
namespace {

// Doubles as the "nothing drawn" value: picture() shows any other colour as a dot, so a colour
// under test must differ from it.
constexpr uint16_t kBg = 0x0F;
constexpr uint16_t kInk = 1538;

OverlayLayer blank() { return OverlayLayer(kLayerSize, kBg); }

std::size_t count(const OverlayLayer& l, uint16_t colour) { return std::count(l.begin(), l.end(), colour); }

// Row-major with 256 dots a row and no bounds check: x = 256 would read the first dot of the next
// row.
uint16_t at(const OverlayLayer& l, int x, int y) { return l[y * 256 + x]; }

// The dots of a layer as rows of '#' and '.', for a small window of it.
std::string picture(const OverlayLayer& l, int x0, int y0, int w, int h) {
  std::string s;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) s += at(l, x, y) == kBg ? '.' : '#';
    s += '\n';
  }
  return s;
}

TEST(OverlayFont, Glyphs) {
  struct Case {
    char32_t c;
    Glyph rows;
  };
  // Five rows from top to bottom, with bit 4 as the left dot: 0x13 reads "#..##". Lower-case 'a'
  // has the shape of a capital A.
  const Case cases[] = {
      {U'0', {0x0E, 0x13, 0x15, 0x19, 0x0E}},
      {U'a', {0x0E, 0x11, 0x1F, 0x11, 0x11}},
      {U'Q', {0x0E, 0x11, 0x15, 0x12, 0x0D}},
      {U'\u2026', {0x00, 0x00, 0x00, 0x00, 0x15}},
      {U'\u25B8', {0x08, 0x0C, 0x0E, 0x0C, 0x08}},
      {U'\u00D7', {0x00, 0x0A, 0x04, 0x0A, 0x00}},
      {U' ', {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_glyph(c.c), c.rows) << static_cast<uint32_t>(c.c);
  // The hollow box stands in for characters without a glyph, control characters and NUL included.
  const Glyph box = {0x1F, 0x11, 0x11, 0x11, 0x1F};
  for (char32_t c : {U'$', U';', U'<', U'>', U'@', U'^', U'`', U'{', U'~', U'\n', U'\u00E9', U'\u00C9', U'\0'})
    EXPECT_EQ(overlay_glyph(c), box) << static_cast<uint32_t>(c);
}

TEST(OverlayFont, TextDots) {
  auto a = blank();
  auto b = blank();
  overlay_text(a, 10, 10, "pause", kInk, 1);
  overlay_text(b, 10, 10, "PAUSE", kInk, 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(picture(a, 10, 10, 11, 5),
            "####...###.\n"
            "#...#.#...#\n"
            "####..#####\n"
            "#.....#...#\n"
            "#.....#...#\n");
  // Six dots a character: the text spans 6n - 1 columns.
  EXPECT_EQ(at(a, 10 + 6 * 4 + 4, 10), kInk);
  // The final E covers offsets 24 to 28 and its bottom row is full, so offset 29 is the first
  // column past the text.
  EXPECT_EQ(at(a, 10 + 6 * 5 - 1, 14), kBg);

  auto two = blank();
  overlay_text(two, 0, 0, "I.", kInk, 2);
  EXPECT_EQ(picture(two, 0, 0, 14, 2), "##########....\n##########....\n");
  // At scale 2 the full stop's cell starts at x = 12; its one dot, column 2 of row 4, becomes a
  // 2x2 block at (16, 8).
  EXPECT_EQ(picture(two, 12, 8, 14, 2), "....##........\n....##........\n");
}

TEST(OverlayFont, ClippedNeverWrapped) {
  auto l = blank();
  overlay_text(l, 250, 0, "HI", kInk, 1);
  EXPECT_EQ(picture(l, 248, 0, 8, 5),
            "..#...#.\n"
            "..#...#.\n"
            "..#####.\n"
            "..#...#.\n"
            "..#...#.\n");
  EXPECT_EQ(count(l, kInk), 13u);  // nothing on the next row's left edge

  auto top = blank();
  overlay_text(top, 0, -3, "E", kInk, 1);
  EXPECT_EQ(picture(top, 0, 0, 5, 3), "#....\n#####\n.....\n");

  auto far = blank();
  // Without clipping, this start would be index 239 * 256 - 100000 = -38816, before the buffer.
  // The next call starts within 647 of the largest int32_t.
  overlay_text(far, -100000, 239, "ABC", kInk, 2);
  overlay_text(far, 2147483000, 0, "ABC", kInk, 2);
  EXPECT_EQ(count(far, kInk), 0u);

  // A span shorter than a whole layer is never written past.
  std::vector<uint16_t> part(300, kBg);
  overlay_text(part, 0, 0, "W", kInk, 1);
  overlay_fill(part, 0, 0, 256, 240, kInk);
  EXPECT_EQ(std::count(part.begin(), part.end(), kInk), 300);
}

TEST(OverlayShapes, RectFillMarkerPanel) {
  auto r = blank();
  overlay_rect(r, 3, 3, 5, 5, kInk);
  // A 5x5 outline is 25 dots less the 3x3 inside. At height 1 the top and bottom edges are the
  // same five dots.
  EXPECT_EQ(count(r, kInk), 16u);
  EXPECT_EQ(at(r, 5, 5), kBg);
  auto line = blank();
  overlay_rect(line, 3, 3, 5, 1, kInk);
  EXPECT_EQ(count(line, kInk), 5u);
  auto none = blank();
  overlay_rect(none, 3, 3, 0, 5, kInk);
  overlay_rect(none, 3, 3, 5, -2, kInk);
  overlay_fill(none, 3, 3, -4, 5, kInk);
  EXPECT_EQ(count(none, kInk), 0u);

  auto m = blank();
  // The y given is the marker's middle row, not its top: 29 draws rows 26 to 32.
  overlay_marker(m, 23, 29);
  EXPECT_EQ(count(m, kUiRed), 16u);
  EXPECT_EQ(picture(m, 23, 26, 4, 7), "#...\n##..\n###.\n####\n###.\n##..\n#...\n");

  auto p = blank();
  // The returned pair is where content starts, seven dots in from the panel's corner on both axes.
  EXPECT_EQ(overlay_panel(p, 16, 16, 92, 120), (std::pair<int32_t, int32_t>{23, 23}));
  EXPECT_EQ(at(p, 16, 16), kUiInk);
  EXPECT_EQ(at(p, 17, 17), kUiPaper);
  EXPECT_EQ(at(p, 18, 18), kUiPaperShade);
  EXPECT_EQ(at(p, 19, 19), kUiPaper);
  EXPECT_EQ(at(p, 107, 135), kUiInk);
  EXPECT_EQ(at(p, 108, 136), kBg);
  EXPECT_EQ(at(p, 15, 15), kBg);
}

TEST(OverlayFont, FitText) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // The limit counts characters, ellipsis included: 16 letters at limit 15 keep 14. A character
  // with no glyph becomes one '?' whatever its byte length, while invalid bytes give one each.
  const Case cases[] = {
      {"ABCDEFGHIJKLMNO", 15, "ABCDEFGHIJKLMNO"},
      {"ABCDEFGHIJKLMNOP", 15, "ABCDEFGHIJKLMN\u2026"},
      {"caf\u00e9 ~ bar", 17, "caf? ? bar"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 15,
       "??????????????\u2026"},
      {"", 15, ""},
      {std::string("\xff\xfe", 2), 15, "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_fit_text(c.in, c.limit), c.out) << c.in;
}

TEST(ShortenText, CutsAfterThirtySevenCharacters) {
  const std::string e = "\u00e9";
  std::string accented;
  for (int i = 0; i < 20; ++i) accented += e;  // 40 bytes, 20 characters
  std::string long_accented;
  for (int i = 0; i < 40; ++i) long_accented += e;
  std::string want_accented;
  for (int i = 0; i < 37; ++i) want_accented += e;
  struct Case {
    std::string in, out;
  };
  // Up to 38 characters pass whole; 39 become 37 and an ellipsis, again 38. The 20 accented
  // letters take 40 bytes yet stay uncut, which a byte count would get wrong.
  const Case cases[] = {
      {std::string(38, 'A'), std::string(38, 'A')},
      {std::string(39, 'A'), std::string(37, 'A') + "\u2026"},
      {accented, accented},
      {long_accented, want_accented + "\u2026"},
      {"SAVED TO SLOT 3", "SAVED TO SLOT 3"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_text(c.in), c.out) << c.in;
}

TEST(OverlaySlots, PreviewTakesEveryEighthDot) {
  std::vector<uint16_t> thumb(61440);
  // Each dot holds its own index, so a preview value tells which dot was taken. The added top bit
  // must be gone from the preview, hence the 0x7FFF mask on the last cell: 59640 becomes 26872.
  for (std::size_t i = 0; i < thumb.size(); ++i) thumb[i] = static_cast<uint16_t>(i | 0x8000);
  const auto p = make_slot_preview(std::nullopt, thumb, 75, 4500);
  EXPECT_EQ(p.grid[0], 0);
  EXPECT_EQ(p.grid[1], 8);
  EXPECT_EQ(p.grid[32], 8 * 256);
  EXPECT_EQ(p.grid[959], (8 * 29 * 256 + 8 * 31) & 0x7FFF);
  EXPECT_EQ(p.play_seconds, 75u);
  EXPECT_EQ(p.frames, 4500u);
  EXPECT_FALSE(p.problem);

  const auto bad = make_slot_preview(std::string("corrupt state: bad header"), std::vector<uint16_t>(61440, 0), 0, 0);
  EXPECT_EQ(bad.grid, (std::array<uint16_t, 960>{}));
  EXPECT_EQ(bad.problem, "corrupt state: bad header");
  // A short thumbnail reads as zeros past its end.
  const auto short_one = make_slot_preview(std::nullopt, std::vector<uint16_t>(300, 7), 0, 0);
  EXPECT_EQ(short_one.grid[0], 7);
  // Cell 32 starts the second preview row and comes from dot 2048, far past the 300 supplied.
  EXPECT_EQ(short_one.grid[32], 0);
}

TEST(OverlaySlots, PreviewsKeepEmptySlotsEmpty) {
  // The fields a slot entry carries.
  struct Entry {
    std::optional<std::string> problem;
    std::vector<uint16_t> thumbnail;
    uint64_t play_seconds = 0;
    uint64_t frames = 0;
    // Last and defaulted, so the positional initialisers below can leave it out and get false.
    bool read_only = false;
  };
  std::array<std::optional<Entry>, 8> slots;
  slots[0] = Entry{std::nullopt, std::vector<uint16_t>(61440, 0x21), 10, 600};
  slots[6] = Entry{std::nullopt, std::vector<uint16_t>(61440, 0x16), 10, 600, true};
  slots[7] = Entry{std::string("can't load: truncated"), {}, 0, 0};
  const auto previews = slot_previews(slots);
  // Stops the test here if the preview is absent, before the lines below dereference it.
  ASSERT_TRUE(previews[0]);
  EXPECT_EQ(previews[0]->grid[500], 0x21);
  EXPECT_EQ(previews[0]->frames, 600u);
  EXPECT_FALSE(previews[0]->read_only);
  for (int i = 1; i < 6; ++i) EXPECT_FALSE(previews[i]) << i;
  ASSERT_TRUE(previews[6]);
  EXPECT_TRUE(previews[6]->read_only);
  ASSERT_TRUE(previews[7]);
  EXPECT_EQ(previews[7]->problem, "can't load: truncated");
  // The entry's thumbnail is empty, so the whole grid reads as zeros, yet the slot still gets a
  // preview to carry its problem.
  EXPECT_EQ(previews[7]->grid, (std::array<uint16_t, 960>{}));
}

}  // namespace
}  // namespace larkspire::overlay_mod_test
