// Draws a sample sheet of every piece of the toolkit, light theme beside
// dark, and writes it as a PNG into the build directory for a person to look
// at. A few fixed pixels are checked.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "drawings/drawing.h"
#include "input/bindings.h"
#include "test_support.h"
#include "widgets/formats.h"

namespace trellis::sample_sheet_test {
namespace {

using test::px;
using test::Px;

Px opaque(Rgb c) { return {c.r, c.g, c.b, 255}; }

bool write_png(const Canvas& c, const std::string& path) {
  std::vector<std::uint8_t> rgb(std::size_t{c.width()} * c.height() * 3);
  for (std::size_t i = 0, n = std::size_t{c.width()} * c.height(); i < n; ++i)
    for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = c.pixels()[i * 4 + k];
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!ctx) return false;
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = c.width();
  ihdr.height = c.height();
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  int err = spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  void* data = err == 0 ? spng_get_png_buffer(ctx, &size, &err) : nullptr;
  spng_ctx_free(ctx);
  if (!data) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(data, 1, size, f) == size;
  if (f) ok = std::fclose(f) == 0 && ok;
  std::free(data);
  return ok;
}

constexpr const char* kFontNames[] = {
    "Archivo ExtraCondensed Black", "Archivo SemiBold",     "Archivo Bold",           "Source Serif 4",
    "IBM Plex Mono Regular",        "IBM Plex Mono Medium", "IBM Plex Mono SemiBold",
};

// The caption-value rows, a button and a keycap in one theme.
void draw_widgets(Canvas& c, float x, float y, const Theme& t) {
  c.draw_caption_value(x, y, 110, "Title", "Stra\u00DFenfeger \u2014 Die Rückkehr", false, t);
  c.draw_caption_value(x, y + 26, 110, "CRC", "1A2B3C4D", true, t);
  c.draw_caption_value(x, y + 52, 110, "Frames", format_thousands(1234567), true, t);
  c.draw_caption_value(x, y + 78, 110, "Played", format_duration(90061), true, t);
  c.draw_button(x, y + 112, 260, "Start game", std::string_view("Enter"), t);
  c.draw_button(x + 280, y + 112, 180, "Cancel", std::nullopt, t);
  float kx = x;
  for (std::uint8_t key : {std::uint8_t{70}, std::uint8_t{69}, std::uint8_t{54}, std::uint8_t{82}}) {
    const float w = key == 82 ? 90.0f : 64.0f;
    c.draw_keycap(kx, y + 172, w, key_name(key), t);
    kx += w + 10;
  }
  float hx = kx + 10;
  hx += c.draw_hint_key(hx, y + 183, "F1", t, false) + 6;
  c.draw_hint_key(hx, y + 183, "R", t, true);
}

Canvas draw_sheet() {
  Canvas c(1280, 800, FontSet::load_builtin());
  const Theme& light = kLightTheme;
  const Theme& dark = kDarkTheme;
  c.clear(light.paper);

  c.draw_header("01", "Sample sheet",
                std::string_view("/home/player/games/nes/collection/favourites/Some Game (U).nes"),
                HeaderStatus{"60.0 FPS", true}, light);

  // Right half: the dark theme on its own panel, with a dark header drawn off
  // screen and placed as a picture.
  c.fill_rect(640, 64, 640, 684, dark.paper);
  Canvas dark_header(620, 56, FontSet::load_builtin());
  dark_header.clear(dark.paper);
  dark_header.draw_header("02", "Bench", std::nullopt, HeaderStatus{"Bench run", false}, dark);
  c.draw_pixmap(dark_header.pixmap(), 650, 70);

  draw_widgets(c, 40, 76, light);
  draw_widgets(c, 670, 146, dark);

  // Text fields (always light): focused and unfocused with a long value, and
  // an empty focused one showing its placeholder.
  const std::string long_path = "/home/player/games/nes/a/very/long/folder/with/many/parts/Adventure Quest (E).nes";
  c.draw_text_field(40, 306, 580, "Rom folder", long_path, "choose a folder", true);
  c.draw_text_field(40, 338, 580, "Save folder", long_path, "choose a folder", false);
  c.draw_text_field(40, 370, 580, "Search", "", "type to search", true);

  // The three drawings, and the emblem through the index blit.
  const Drawing controller = parse_drawing(builtin_drawing_text(BuiltinDrawing::Controller));
  const Drawing tv = parse_drawing(builtin_drawing_text(BuiltinDrawing::Television));
  const Drawing ring = parse_drawing(builtin_drawing_text(BuiltinDrawing::SelectionRing));
  c.draw_drawing(controller, -86, 370);
  c.draw_drawing(tv, 330, 400, 0.5f);
  c.draw_drawing(ring, 470, 560, 0.4f);
  const IconGrid icon = build_icon();
  std::vector<std::int16_t> idx(icon.begin(), icon.end());
  for (auto& v : idx) v = static_cast<std::int16_t>(v - 1);  // class 0 transparent
  const std::uint32_t table[] = {0x1A1A1A, 0xF4EFE3, 0xC8322A, 0x9C958A};
  c.blit_indexed(idx, 16, 16, table, 518, 614, 2);
  c.blit_indexed(idx, 16, 16, table, 60, 640, 1);

  // A wrapped paragraph under a clip.
  c.set_clip(IRect{40, 640, 400, 90});
  c.draw_wrapped(90, 640, 300,
                 "Wrapped text breaks at white space and cuts its last allowed line with an ellipsis when the rest "
                 "does not fit, as this long paragraph shows well enough.",
                 TextStyle{13.5f, 0, light.ink, 3, false}, 1.35f, 3);
  c.set_clip(std::nullopt);

  // All seven fonts on the dark panel: upper-cased and ellipsized.
  float y = 400;
  for (std::uint8_t f = 0; f < FontSet::kFontCount; ++f) {
    const TextStyle upper{17, f < 3 ? 0.3f : 0.0f, dark.ink, f, true};
    c.draw_text(670, y, std::to_string(f) + " " + kFontNames[f] + " stra\u00DFe", upper);
    const TextStyle plain{14, 0, dark.muted_ink, f, false};
    const std::string cut = c.fonts().ellipsize_end(
        plain, "The quick brown fox jumps over the lazy dog while the pacer keeps sixty frames a second", 560);
    c.draw_text(670, y + 20, cut, plain);
    y += 48;
  }

  const FooterHint hints[] = {{{"\u2191", "\u2193"}, "Move"}, {{"Enter"}, "Play"}, {{"Esc"}, "Back"}, {{}, "Plain"}};
  c.draw_footer(hints, RightHint{"F1", "Help"}, light);
  return c;
}

TEST(SampleSheet, DrawsAndWritesAPng) {
  const Canvas c = draw_sheet();
  const std::string path = std::string(TRELLIS_TEST_OUTPUT_DIR) + "/sample-sheet.png";
  ASSERT_TRUE(write_png(c, path)) << path;

  // Header rule, footer rule and band, the dark panel.
  EXPECT_EQ(px(c, 100, 55), opaque(kLightTheme.ink));
  EXPECT_EQ(px(c, 20, 55), opaque(kLightTheme.paper));
  EXPECT_EQ(px(c, 100, 756), opaque(kLightTheme.rule));
  EXPECT_EQ(px(c, 5, 790), opaque(kLightTheme.paper));
  EXPECT_EQ(px(c, 1275, 740), opaque(kDarkTheme.paper));
  // The dark header's rule landed through the picture at y 70 + 55.
  EXPECT_EQ(px(c, 700, 125), opaque(kDarkTheme.ink));
  // The light button's corner and the dark one's.
  EXPECT_EQ(px(c, 41, 189), opaque(kLightTheme.ink));
  EXPECT_EQ(px(c, 671, 259), opaque(kDarkTheme.ink));
  // Text-field underlines: focused in ink, unfocused in rule.
  EXPECT_EQ(px(c, 615, 326), opaque(kLightTheme.ink));
  EXPECT_EQ(px(c, 615, 358), opaque(kLightTheme.rule));
  // Emblem block at scale 2: cell (9, 0) is outline ink.
  EXPECT_EQ(px(c, 518 + 18, 614), opaque(Rgb{0x1A, 0x1A, 0x1A}));
  EXPECT_EQ(px(c, 518 + 19, 615), opaque(Rgb{0x1A, 0x1A, 0x1A}));
  EXPECT_EQ(px(c, 518, 614), opaque(kLightTheme.paper));  // transparent cell
}

}  // namespace
}  // namespace trellis::sample_sheet_test
