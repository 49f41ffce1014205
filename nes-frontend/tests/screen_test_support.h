// Helpers of the screen tests: a canvas written as an RGB PNG to look at,
// the texts a drawing logged, and the settings screen with what it edits.
#pragma once

#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "screens/settings_draw.h"

namespace larkspire::test {

// Default settings, bindings and two audio devices, and the settings
// screen over them.
struct SettingsFixture {
  Settings settings = Settings::defaults();
  trellis::KeyBindings keys_p1 = trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP1);
  trellis::KeyBindings keys_p2 = trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP2);
  trellis::PadBindings pads = trellis::PadBindings::with_defaults(trellis::kButtonList);
  HotkeyList hotkeys = hotkeys_from_settings(default_hotkeys());
  std::vector<std::string> devices{"Built-in Audio Analog Stereo", "USB Headset"};
  SettingsContext ctx{settings, keys_p1, keys_p2, pads, hotkeys, devices};
  SettingsScreen screen = SettingsScreen::create();
};

// 8-bit RGB pixels, row by row, as a PNG at `path` (its folder made);
// nothing is written when the file cannot be opened.
inline void write_png_file(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                           const std::vector<std::uint8_t>& rgb) {
  std::filesystem::create_directories(path.parent_path());
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (ctx && file) {
    spng_set_png_file(ctx, file);
    spng_ihdr ihdr{width, height, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (file) std::fclose(file);
  spng_ctx_free(ctx);
}

inline void write_canvas_png(const trellis::Canvas& canvas, const std::filesystem::path& path) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t{canvas.width()} * canvas.height() * 3);
  const auto px = canvas.pixels();
  for (std::size_t i = 0; i < px.size(); i += 4) rgb.insert(rgb.end(), {px[i], px[i + 1], px[i + 2]});
  write_png_file(path, canvas.width(), canvas.height(), rgb);
}

// The logged texts in drawing order, joined by single spaces: the lines of
// a wrapped paragraph read as the paragraph again.
inline std::string logged_text(const trellis::TextLog& log) {
  std::string all;
  for (const trellis::DrawnText& t : log.texts) {
    if (!all.empty()) all += ' ';
    all += t.text;
  }
  return all;
}

}  // namespace larkspire::test
