/*
 * Connects the window to the rest of the program: typed characters, gamepad repeat, putting pixels
 * on screen, and turning the mouse position into a spot on the console's picture. open_window must
 * come first, as most functions use w.window without a test. Both present functions end in show,
 * which, while at_rest is set, compares the new picture with a copy of the last one and leaves out
 * an update that would change nothing. Aiming relies on the picture's place stored in the
 * AppWindow, and present_canvas marks that place as not valid.
 */
#include "window/app_window.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/print.h"
#include "base/saturate.h"

namespace larkspire {

void on_char_input(TypedChars& list, uint32_t code) {
  // Surrogate halves and values past the end of Unicode are not characters and could not be turned
  // into valid text later.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return;
  // Control codes are left out, so Backspace (8), Enter (13) and Delete (127) do not end up as
  // typed text.
  if (code < 32 || (code >= 127 && code <= 159)) return;
  std::lock_guard lock(list.mutex);
  list.chars.push_back(static_cast<char32_t>(code));
}

std::vector<char32_t> take_typed_chars(TypedChars& list) {
  std::lock_guard lock(list.mutex);
  // Taking and emptying happen under one lock, so each character is handed out once and none added
  // in between is lost.
  return std::exchange(list.chars, {});
}

// Call it regularly with the buttons held now. A press is reported once in pressed; a button in
// kBits then repeats from 350 ms on, at least 60 ms apart. Called every 16 ms after a press at 0,
// it repeats at 352 and then at 416.
PadRepeatBits pad_repeat_step(PadRepeat& s, uint16_t held, Instant now) {
  using std::chrono::milliseconds;
  PadRepeatBits out;
  out.pressed = static_cast<uint16_t>(held & ~s.previous);
  for (std::size_t i = 0; i < PadRepeat::kBits.size(); ++i) {
    const uint16_t bit = PadRepeat::kBits[i];
    // Letting go forgets both times, so the next press waits the full 350 ms again.
    if (!(held & bit)) {
      s.pressed_at[i].reset();
      s.last_repeat[i].reset();
    } else if (out.pressed & bit) {
      s.pressed_at[i] = now;
      s.last_repeat[i] = now;
    } else if (s.pressed_at[i] && s.last_repeat[i] && now - *s.pressed_at[i] >= milliseconds(350) &&
               now - *s.last_repeat[i] >= milliseconds(60)) {
      out.repeats |= bit;
      // Set to now rather than to the last time plus 60 ms, so a long gap between calls yields one
      // repeat and not a burst.
      s.last_repeat[i] = now;
    }
  }
  s.previous = held;
  return out;
}

base::Result<AppWindow> open_window(std::string_view title, uint32_t width, uint32_t height, bool borderless) {
  auto facility = SdlWindow::create(std::string(title), width, height, borderless);
  if (!facility) return std::unexpected(std::move(facility.error()).context("creating window"));
  AppWindow w;
  w.window = std::move(*facility);
  w.typed_chars = std::make_shared<TypedChars>();
  // The callback holds its own share of the list, not a reference to w, so it stays valid when w
  // is returned or moved.
  w.window->set_char_callback([list = w.typed_chars](uint32_t code) { on_char_input(*list, code); });
  // The window the system gave, which may be smaller than asked for.
  fit_output_buffer(w);
  w.ntsc = CompositeTables::build();
  w.debug_presents = std::getenv("LARKSPIRE_DEBUG_PRESENTS") != nullptr;
  return w;
}

std::pair<uint32_t, uint32_t> fit_output_buffer(AppWindow& w) {
  auto [width, height] = w.window->client_size();
  // A window without any area may report 0; at least one pixel keeps the buffer from being empty.
  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  const std::size_t size = static_cast<std::size_t>(width) * height;
  if (w.output.size() != size) w.output.assign(size, 0);
  return {width, height};
}

namespace {

bool same_as_shown(const AppWindow& w, std::span<const uint32_t> buffer, uint32_t width, uint32_t height,
                   uint32_t stride) {
  // The kept copy has no gaps between rows, so its size is width times height whatever the stride.
  // After a clear it is empty and matches no picture that has pixels.
  if (w.window->needs_repaint() || w.shown.size() != static_cast<std::size_t>(width) * height) return false;
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t* row = buffer.data() + static_cast<std::size_t>(y) * stride;
    if (!std::equal(row, row + width, w.shown.begin() + static_cast<std::ptrdiff_t>(y) * width)) return false;
  }
  return true;
}

// Hands the picture to the window, at rest only when it differs from the
// one shown.
base::Result<void> show(AppWindow& w, std::span<const uint32_t> buffer, uint32_t width, uint32_t height,
                        uint32_t stride) {
  if (!w.at_rest) {
    // Forgetting the copy while the picture is moving makes the first picture at rest go out in
    // full, and saves copying every frame.
    w.shown.clear();
  } else if (same_as_shown(w, buffer, width, height, stride)) {
    // Window messages still have to be handled when nothing is drawn.
    w.window->pump();
    return {};
  }
  base::Result<void> shown = w.window->update(buffer, width, height, stride);
  if (!shown) return shown;
  // The copy is made only after the update succeeded; a picture that failed is not remembered as
  // shown.
  if (w.at_rest) {
    w.shown.resize(static_cast<std::size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
      std::copy_n(buffer.data() + static_cast<std::size_t>(y) * stride, width,
                  w.shown.begin() + static_cast<std::ptrdiff_t>(y) * width);
  }
  ++w.presents;
  if (w.debug_presents) base::print(stderr, "present {}\n", w.presents);
  return {};
}

}  // namespace

base::Result<void> present_canvas(AppWindow& w, std::span<const uint8_t> canvas) {
  // The canvas replaces the game's picture, so aim_at gives nothing until the picture is placed
  // again.
  w.picture_placed = false;
  const auto [width, height] = fit_output_buffer(w);
  const std::size_t pixels = canvas.size() / 4;
  if (pixels != w.output.size()) {
    // Drawn for another size (a resize in between): skip this frame.
    w.window->pump();
    return {};
  }
  const uint8_t* src = canvas.data();
  // Packs red, green and blue into 0x00RRGGBB and ignores the fourth byte: 255, 128, 0 becomes
  // 0xFF8000.
  for (std::size_t i = 0; i < pixels; ++i, src += 4)
    w.output[i] = uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2];
  auto shown = show(w, w.output, width, height, width);
  if (!shown) return std::unexpected(std::move(shown.error()).context("presenting canvas"));
  return {};
}

// stride counts pixels, not bytes, and may be larger than width. The place of the picture is left
// as the caller set it.
base::Result<void> present_buffer(AppWindow& w, std::span<const uint32_t> buffer, uint32_t width, uint32_t height,
                                  uint32_t stride) {
  return show(w, buffer, width, height, stride);
}

void pump_messages(AppWindow& w) { w.window->pump(); }
void wait_events(AppWindow& w, std::chrono::nanoseconds timeout) { w.window->wait(timeout); }
void set_window_title(AppWindow& w, const std::string& title) { w.window->set_title(title); }
bool window_is_open(const AppWindow& w) { return w.window && w.window->is_open(); }
void set_cursor_style(AppWindow& w, CursorStyle style) { w.window->set_cursor(style); }

// The right button pulls the trigger while aiming off the screen, wherever the mouse is. Outside
// the picture the left button does the same.
std::optional<ZapperAim> aim_at(const AppWindow& w, float mouse_x, float mouse_y, bool left_down, bool right_down) {
  if (!w.picture_placed) return std::nullopt;
  if (right_down) return ZapperAim{-1, -1, true};
  // floor takes -0.5 to -1, outside the picture, where a plain cast would give 0. Saturating first
  // and subtracting in 64 bits keeps extreme positions from overflowing.
  const int64_t dx = int64_t{base::saturate_cast<int32_t>(std::floor(mouse_x))} - w.picture_x;
  const int64_t dy = int64_t{base::saturate_cast<int32_t>(std::floor(mouse_y))} - w.picture_y;
  ZapperAim aim{-1, -1, left_down};
  if (dx >= 0 && dx < w.picture_width && dy >= 0 && dy < w.picture_height) {
    const int64_t n = w.line_scale > 0 ? w.line_scale : 1;
    aim.x = static_cast<int32_t>(dx * 256 / w.picture_width);
    aim.y = static_cast<int32_t>(dy / n + (w.crop_overscan ? 8 : 0));
  }
  return aim;
}

std::optional<ZapperAim> mouse_to_screen(const AppWindow& w) {
  if (!w.window) return std::nullopt;
  return aim_at(w, w.window->mouse_x(), w.window->mouse_y(), w.window->left_button(), w.window->right_button());
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const trellis::IconGrid& init_icon_pixels() {
  static const trellis::IconGrid grid = trellis::build_icon();
  return grid;
}

}  // namespace larkspire
