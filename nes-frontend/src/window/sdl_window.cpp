#include "window/sdl_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "text/utf8.h"

namespace larkspire {

namespace {

base::Result<void> sdl_failure() { return base::fail(SDL_GetError()); }

// Delivers a character as the UTF-16 code units a character message would
// carry: a character beyond the Basic Multilingual Plane comes as its two
// surrogates.
void deliver_char(const std::function<void(uint32_t)>& callback, char32_t c) {
  if (!callback) return;
  if (c >= 0x10000 && c <= 0x10FFFF) {
    const uint32_t v = static_cast<uint32_t>(c) - 0x10000;
    callback(0xD800 + (v >> 10));
    callback(0xDC00 + (v & 0x3FF));
    return;
  }
  callback(static_cast<uint32_t>(c));
}

// Event types that nobody in the program reads; dropped so the queue cannot
// fill up with them.
constexpr std::pair<uint32_t, uint32_t> kUnusedEvents[] = {
    {SDL_FINGERDOWN, SDL_MULTIGESTURE},
    {SDL_CLIPBOARDUPDATE, SDL_CLIPBOARDUPDATE},
    {SDL_DROPFILE, SDL_DROPCOMPLETE},
    {SDL_SENSORUPDATE, SDL_SENSORUPDATE},
    {SDL_RENDER_TARGETS_RESET, SDL_RENDER_DEVICE_RESET},
};

// Why SDL's video came up without a screen, when it fell back to a driver
// that shows nothing; none when it reached a display, or when
// SDL_VIDEODRIVER names the driver on purpose.
// Whether SDL's video runs on a driver that shows nothing.
bool off_screen_driver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  constexpr std::string_view kOffScreen[] = {"offscreen", "dummy", "evdev"};
  return driver && std::find(std::begin(kOffScreen), std::end(kOffScreen), driver) != std::end(kOffScreen);
}

std::optional<std::string> no_display_reason() {
  if (const char* asked = SDL_getenv("SDL_VIDEODRIVER"); asked && *asked) return std::nullopt;
  if (!off_screen_driver()) return std::nullopt;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* display = SDL_getenv(name);
    if (display && *display) return fmt::format("cannot open the display {}", display);
  }
  return std::string("no display (DISPLAY is not set)");
}

// The usable area (less panels and docks) of the largest display; none when
// the displays cannot be asked, or are made up by a driver that shows
// nothing (its windows take the size asked for).
std::optional<SDL_Rect> largest_usable_area() {
  std::optional<SDL_Rect> best;
  if (off_screen_driver()) return best;
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    SDL_Rect r{};
    if (SDL_GetDisplayUsableBounds(i, &r) != 0 || r.w <= 0 || r.h <= 0) continue;
    if (!best || int64_t{r.w} * r.h > int64_t{best->w} * best->h) best = r;
  }
  return best;
}

}  // namespace

base::Result<std::unique_ptr<SdlWindow>> SdlWindow::create(const std::string& title, uint32_t width, uint32_t height,
                                                           bool borderless) {
  say_x11_display_loss();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(base::Error(SDL_GetError()));
  // An invisible window would run the program unseen and save its size.
  if (std::optional<std::string> reason = no_display_reason()) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return std::unexpected(base::Error(std::move(*reason)));
  }
  std::unique_ptr<SdlWindow> w(new SdlWindow());
  // From here the destructor releases what was made, the subsystem included.
  // Hidden until the renderer is made: making one may swap the window for
  // another of a kind it can draw on, and a window shown before that
  // flashes up and is gone.
  const uint32_t flags = SDL_WINDOW_HIDDEN | (borderless ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE);
  int cw = static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(width, 1), 16384));
  int ch = static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(height, 1), 16384));
  // A remembered size no display can show would only cost memory and time.
  if (const std::optional<SDL_Rect> area = borderless ? std::nullopt : largest_usable_area()) {
    cw = std::min(cw, area->w);
    ch = std::min(ch, area->h);
  }
  w->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, cw, ch, flags);
  if (!w->window_) return std::unexpected(base::Error(SDL_GetError()));
  w->window_id_ = SDL_GetWindowID(w->window_);
  watch_x11_display(w->window_, w->display_);
  // No vertical sync: the main loop paces frames itself and presenting must
  // never wait.
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  w->renderer_ = SDL_CreateRenderer(w->window_, -1, 0);
  if (!w->renderer_) w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
  if (!w->renderer_) return std::unexpected(base::Error(SDL_GetError()));
  SDL_ShowWindow(w->window_);
  w->arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  w->crosshair_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
  SDL_StartTextInput();
  return w;
}

SdlWindow::~SdlWindow() {
  // What was made on a display that went away is left to the process's end:
  // undoing it would talk to the display (and closing the connection ends
  // the process as Xlib does).
  if (display_.lost) return;
  unwatch_x11_display(window_);
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (arrow_) SDL_FreeCursor(arrow_);
  if (crosshair_) SDL_FreeCursor(crosshair_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::pair<uint32_t, uint32_t> SdlWindow::client_size() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  return {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
}

base::Result<void> SdlWindow::update(std::span<const uint32_t> buffer, uint32_t width, uint32_t height,
                                     uint32_t stride) {
  pump();
  if (display_.lost) return {};
  if (width == 0 || height == 0 || stride < width ||
      buffer.size() < static_cast<std::size_t>(stride) * (height - 1) + width)
    return base::fail("buffer does not hold the picture");
  if (!texture_ || texture_width_ != width || texture_height_ != height) {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 static_cast<int>(width), static_cast<int>(height));
    if (!texture_) {
      texture_width_ = texture_height_ = 0;
      return sdl_failure();
    }
    texture_width_ = width;
    texture_height_ = height;
  }
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return sdl_failure();
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(static_cast<uint8_t*>(pixels) + static_cast<std::size_t>(y) * pitch,
                buffer.data() + static_cast<std::size_t>(y) * stride, width * sizeof(uint32_t));
  SDL_UnlockTexture(texture_);
  if (SDL_RenderCopy(renderer_, texture_, nullptr, nullptr) != 0) return sdl_failure();
  SDL_RenderPresent(renderer_);
  needs_repaint_ = false;
  return {};
}

void SdlWindow::pump() {
  if (display_.lost) return;
  SDL_PumpEvents();
  const Instant now = std::chrono::steady_clock::now();
  SDL_Event events[64];
  for (;;) {
    const int n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_QUIT, SDL_MOUSEWHEEL);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) handle_event(events[i], now);
  }
  for (const auto& [first, last] : kUnusedEvents) SDL_FlushEvents(first, last);
  keys_.add_repeats(now);
}

void SdlWindow::wait(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero() || display_.lost) return;
  // Whole milliseconds, rounded up: a shorter wait would come back early
  // and be asked for again at once.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  SDL_Event e;
  if (SDL_WaitEventTimeout(&e, static_cast<int>(std::min<int64_t>(ms, 1'000'000))) != 1) return;
  // The pads and the audio output saw theirs through their watches when
  // they were posted; the rest of what nobody reads is dropped, so that it
  // cannot end every later wait at once.
  if (e.type >= SDL_QUIT && e.type <= SDL_MOUSEWHEEL) handle_event(e, std::chrono::steady_clock::now());
}

std::chrono::nanoseconds SdlWindow::refresh_period() const {
  SDL_DisplayMode mode{};
  if (SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0)
    return std::chrono::nanoseconds(1'000'000'000 / mode.refresh_rate);
  return std::chrono::nanoseconds(1'000'000'000 / 60);
}

void SdlWindow::handle_event(const SDL_Event& e, Instant now) {
  switch (e.type) {
    case SDL_QUIT: open_ = false; break;
    case SDL_WINDOWEVENT:
      if (e.window.windowID != window_id_) return;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) open_ = false;
      // What was shown may be gone: the next picture must reach the window
      // even when it is the same.
      if (e.window.event == SDL_WINDOWEVENT_SHOWN || e.window.event == SDL_WINDOWEVENT_EXPOSED ||
          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESTORED ||
          e.window.event == SDL_WINDOWEVENT_MAXIMIZED || e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED)
        needs_repaint_ = true;
      // Keys released while another window has the focus never report
      // their release here.
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        keys_.release_all();
        left_down_ = right_down_ = false;
      }
      break;
    case SDL_KEYDOWN:
      // The platform's own repeats are ignored: the key state makes its own
      // at a fixed rate.
      if (e.key.repeat == 0) keys_.key_down(key_from_scancode(e.key.keysym.scancode), now);
      break;
    case SDL_KEYUP: keys_.key_up(key_from_scancode(e.key.keysym.scancode)); break;
    case SDL_TEXTINPUT: {
      const std::string_view text(e.text.text, strnlen(e.text.text, sizeof(e.text.text)));
      for (std::size_t i = 0; i < text.size();) deliver_char(char_callback_, trellis::next_char(text, i));
      break;
    }
    case SDL_MOUSEMOTION:
      mouse_x_ = static_cast<float>(e.motion.x);
      mouse_y_ = static_cast<float>(e.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      mouse_x_ = static_cast<float>(e.button.x);
      mouse_y_ = static_cast<float>(e.button.y);
      if (e.button.button == SDL_BUTTON_LEFT) left_down_ = down;
      if (e.button.button == SDL_BUTTON_RIGHT) right_down_ = down;
      break;
    }
    case SDL_MOUSEWHEEL: {
      float dy = e.wheel.preciseY;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
      wheel_ += dy;
      break;
    }
    default: return;
  }
  ++events_;
}

void SdlWindow::set_title(const std::string& title) {
  if (!display_.lost) SDL_SetWindowTitle(window_, title.c_str());
}
std::string SdlWindow::title() const { return SDL_GetWindowTitle(window_); }

void SdlWindow::set_cursor(CursorStyle style) {
  SDL_Cursor* c = style == CursorStyle::Crosshair ? crosshair_ : arrow_;
  if (c && !display_.lost) SDL_SetCursor(c);
}

base::Result<void> SdlWindow::set_icon(std::span<const uint8_t> rgba, uint32_t size) {
  if (size == 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4)
    return base::fail("icon picture has the wrong size");
  if (display_.lost) return {};
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba.data()), static_cast<int>(size),
                                                            static_cast<int>(size), 32, static_cast<int>(size * 4),
                                                            SDL_PIXELFORMAT_ABGR8888);
  if (!surface) return sdl_failure();
  SDL_SetWindowIcon(window_, surface);
  SDL_FreeSurface(surface);
  return {};
}

void SdlWindow::move_to(int x, int y) {
  if (display_.lost) return;
  SDL_SetWindowPosition(window_, x, y);
  SDL_ShowWindow(window_);
}

std::vector<uint8_t> SdlWindow::take_keys_pressed() { return std::exchange(keys_.pressed, {}); }
std::vector<uint8_t> SdlWindow::take_keys_repeated() { return std::exchange(keys_.repeated, {}); }
float SdlWindow::take_wheel() { return std::exchange(wheel_, 0.0f); }

std::optional<std::pair<uint32_t, uint32_t>> primary_display_size() {
  say_x11_display_loss();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::nullopt;
  SDL_DisplayMode mode{};
  std::optional<std::pair<uint32_t, uint32_t>> size;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0)
    size = {static_cast<uint32_t>(mode.w), static_cast<uint32_t>(mode.h)};
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return size;
}

}  // namespace larkspire
