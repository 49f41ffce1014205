// The window facility: one SDL window whose client area shows a buffer of
// 0x00RRGGBB words one to one through a streaming texture, with the
// keyboard, typed characters, mouse and wheel gathered from its events.
//
// The pump takes only window, keyboard, mouse and quit events from SDL's
// queue; gamepad and audio-device events stay there for their own owners.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "window/keys.h"
#include "window/x11_display.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Cursor;
union SDL_Event;

namespace larkspire {

enum class CursorStyle : uint8_t { Arrow = 0, Crosshair = 2 };

class SdlWindow {
 public:
  // A window with a client area of exactly width x height, at the system's
  // default position, with a resizable frame or borderless. The message is
  // SDL's own on failure.
  static base::Result<std::unique_ptr<SdlWindow>> create(const std::string& title, uint32_t width, uint32_t height,
                                                         bool borderless);
  ~SdlWindow();
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  // Called for every typed character, one UTF-16 code unit at a time.
  void set_char_callback(std::function<void(uint32_t)> callback) { char_callback_ = std::move(callback); }

  // Closed by the user, or its display went away.
  bool is_open() const { return open_ && !display_.lost; }
  // The display went away (x11_display.h): nothing more is asked of it.
  bool display_lost() const { return display_.lost; }
  // Client width and height in pixels (0 is possible while minimised).
  std::pair<uint32_t, uint32_t> client_size() const;
  // Shows the buffer in the client area and processes pending messages.
  base::Result<void> update(std::span<const uint32_t> buffer, uint32_t width, uint32_t height, uint32_t stride);
  // Processes pending messages without showing anything.
  void pump();
  // Sleeps until an event comes or the timeout passes; an event of the
  // window's own is handled as the pump handles it.
  void wait(std::chrono::nanoseconds timeout);
  // Events of the window handled so far (keys, text, mouse, the window's
  // own): when the count moves, what the window shows may have to change.
  uint64_t events_handled() const { return events_; }
  // The window was shown, exposed or resized and has not been given a
  // picture since.
  bool needs_repaint() const { return needs_repaint_; }
  // The time between two pictures of the window's display; 60 Hz when the
  // display does not say.
  std::chrono::nanoseconds refresh_period() const;

  void set_title(const std::string& title);
  std::string title() const;
  void set_cursor(CursorStyle style);
  // The window's icon from a square RGBA picture (4 bytes a pixel).
  base::Result<void> set_icon(std::span<const uint8_t> rgba, uint32_t size);
  void move_to(int x, int y);
  SDL_Window* handle() const { return window_; }

  // Input gathered by the pump since the lists were last taken.
  std::vector<uint8_t> take_keys_pressed();
  std::vector<uint8_t> take_keys_repeated();
  const KeyState& keys() const { return keys_; }
  float mouse_x() const { return mouse_x_; }
  float mouse_y() const { return mouse_y_; }
  bool left_button() const { return left_down_; }
  bool right_button() const { return right_down_; }
  float take_wheel();

  // Handles one event as the pump does (also used to feed events in tests).
  void handle_event(const SDL_Event& event, Instant now);

 private:
  SdlWindow() = default;

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  uint32_t texture_width_ = 0;
  uint32_t texture_height_ = 0;
  SDL_Cursor* arrow_ = nullptr;
  SDL_Cursor* crosshair_ = nullptr;
  uint32_t window_id_ = 0;
  bool open_ = true;
  DisplayLoss display_;
  bool needs_repaint_ = true;
  uint64_t events_ = 0;
  KeyState keys_;
  float mouse_x_ = 0;
  float mouse_y_ = 0;
  bool left_down_ = false;
  bool right_down_ = false;
  float wheel_ = 0;
  std::function<void(uint32_t)> char_callback_;
};

// The primary display's size, when the system reports one.
std::optional<std::pair<uint32_t, uint32_t>> primary_display_size();

}  // namespace larkspire
