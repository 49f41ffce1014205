// The program's one window and what the main loop keeps with it: the
// buffer shown in the client area, where the game picture was last placed,
// the composite filter's tables, the picture options copied from the
// settings, and the typed characters.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "drawings/drawing.h"
#include "ntsc/composite_tables.h"
#include "window/keys.h"
#include "window/sdl_window.h"

namespace larkspire {

// Characters typed since the main loop last took them. The window's
// character callback holds one handle, the `AppWindow` the other.
struct TypedChars {
  std::mutex mutex;
  std::vector<char32_t> chars;
};

// Appends a typed character: surrogates, values past U+10FFFF and control
// characters (below 32, 127..159) are dropped.
void on_char_input(TypedChars& list, uint32_t code);
// Moves the whole list out, leaving it empty.
std::vector<char32_t> take_typed_chars(TypedChars& list);

// Auto-repeat of player 1's pad buttons for menu navigation: a held button
// fires when pressed, once it has been held 350 ms, then every 60 ms.
struct PadRepeat {
  static constexpr std::array<uint16_t, 8> kBits = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
  std::array<std::optional<Instant>, 8> pressed_at{};
  std::array<std::optional<Instant>, 8> last_repeat{};
  uint16_t previous = 0;
};

struct PadRepeatBits {
  uint16_t pressed = 0;  // newly pressed this iteration
  uint16_t repeats = 0;  // held long enough to fire again
};

PadRepeatBits pad_repeat_step(PadRepeat& state, uint16_t held, Instant now);

// The light gun's view of the mouse: a dot of the 256x240 picture, or
// (-1, -1) off the picture, and the trigger.
struct ZapperAim {
  int32_t x = 0;
  int32_t y = 0;
  bool trigger = false;
  friend bool operator==(const ZapperAim&, const ZapperAim&) = default;
};

struct AppWindow {
  // The client area's pixels, 0x00RRGGBB, row-major, no padding.
  std::vector<uint32_t> output;
  PadRepeat pad_repeat;
  // The previous game picture, for the frame-blend filter.
  std::vector<uint32_t> blend_previous;
  CompositeTables ntsc;
  // Where the last draw put the game picture; valid while picture_placed.
  bool picture_placed = false;
  int32_t picture_x = 0;
  int32_t picture_y = 0;
  int32_t picture_width = 0;
  int32_t picture_height = 0;
  int32_t line_scale = 0;
  std::unique_ptr<SdlWindow> window;
  std::shared_ptr<TypedChars> typed_chars;
  // Copies of the settings, written by the main loop.
  bool crop_overscan = false;
  uint8_t pixel_aspect = 0;
  uint8_t filter = 0;
  // Players 3 and 4's controller bits (low and high byte).
  uint16_t buttons34 = 0;
  bool last_mouse_down = false;
  // The crosshair cursor is requested from the window now.
  bool crosshair_cursor = false;
  // Colour-burst phase of the frame being shown, for the composite decode.
  uint8_t burst_phase = 0;
  // Set by the main loop while no game runs: a picture the same as the one
  // shown (kept in `shown`) is not presented again.
  bool at_rest = false;
  std::vector<uint32_t> shown;
  // Pictures handed to the window; each is printed ("present {}") on
  // standard error when LARKSPIRE_DEBUG_PRESENTS is set.
  uint64_t presents = 0;
  bool debug_presents = false;
};

// Opens the window ("creating window: {}" on failure).
base::Result<AppWindow> open_window(std::string_view title, uint32_t width, uint32_t height, bool borderless);

// Makes `output` exactly the client size (each side at least 1) and returns
// that size; the contents stay when the size did not change.
std::pair<uint32_t, uint32_t> fit_output_buffer(AppWindow& w);

// Shows an interface picture of 4 bytes a pixel (red, green, blue, ignored).
// A canvas drawn for another size shows nothing and is not an error.
base::Result<void> present_canvas(AppWindow& w, std::span<const uint8_t> canvas);

// Shows `output`-like words; the error carries the window's own message.
base::Result<void> present_buffer(AppWindow& w, std::span<const uint32_t> buffer, uint32_t width, uint32_t height,
                                  uint32_t stride);
void pump_messages(AppWindow& w);
// Sleeps until the window has an event or the timeout passes.
void wait_events(AppWindow& w, std::chrono::nanoseconds timeout);
void set_window_title(AppWindow& w, const std::string& title);
bool window_is_open(const AppWindow& w);
void set_cursor_style(AppWindow& w, CursorStyle style);

// The light gun's aim from the window's mouse: none while no game picture
// is placed.
std::optional<ZapperAim> mouse_to_screen(const AppWindow& w);

// The same from explicit values (the mouse in client pixels).
std::optional<ZapperAim> aim_at(const AppWindow& w, float mouse_x, float mouse_y, bool left_down, bool right_down);

// The 16x16 logo as colour classes (0 none, 1 outline, 2 light, 3 red,
// 4 shade), built once for the process on first use.
const trellis::IconGrid& init_icon_pixels();

}  // namespace larkspire
