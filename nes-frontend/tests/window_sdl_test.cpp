// The window on real SDL: the dummy video driver for the input and buffer
// paths, and one test under a real X server (Xvfb) that reads back what the
// window shows.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#if defined(LARKSPIRE_HAVE_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include "base/env_var.h"
#include "window/app_window.h"
#include "window/window_icon.h"

extern char** environ;

namespace larkspire::window_sdl_test {
namespace {

using base::test::EnvVar;

class DummyWindow : public ::testing::Test {
 protected:
  EnvVar driver_{"SDL_VIDEODRIVER", "dummy"};
};

void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

SDL_Event key_event(uint32_t type, SDL_Scancode sc, uint8_t repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = sc;
  e.key.repeat = repeat;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

TEST_F(DummyWindow, OpensWithBufferTablesAndTypedList) {
  auto w = open_window("Larkspire", 320, 240, false);
  ASSERT_TRUE(w) << w.error().full();
  EXPECT_EQ(w->output, std::vector<uint32_t>(320 * 240, 0));
  EXPECT_EQ(w->ntsc.composite.size(), 512u);
  EXPECT_FALSE(w->picture_placed);
  EXPECT_TRUE(window_is_open(*w));
  EXPECT_EQ(fit_output_buffer(*w), (std::pair<uint32_t, uint32_t>{320, 240}));
  EXPECT_EQ(mouse_to_screen(*w), std::nullopt);
  set_window_title(*w, "Quest [NROM]");
  EXPECT_STREQ(SDL_GetWindowTitle(w->window->handle()), "Quest [NROM]");
  // The icon from its file; a file without a usable image leaves the
  // window as it was.
  const std::filesystem::path dir = std::filesystem::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "window-sdl-icon";
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(install_icon_file(dir / "larkspire.ico"));
  EXPECT_TRUE(set_window_icon_from(*w, dir / "larkspire.ico"));
  EXPECT_FALSE(set_window_icon_from(*w, dir / "missing.ico"));
  set_cursor_style(*w, CursorStyle::Crosshair);
  set_cursor_style(*w, CursorStyle::Arrow);
}

TEST_F(DummyWindow, PresentsCanvasesAndBuffers) {
  auto w = open_window("t", 64, 48, false);
  ASSERT_TRUE(w) << w.error().full();
  w->picture_placed = true;

  // Four bytes a pixel, two stray bytes at the end are ignored.
  std::vector<uint8_t> canvas(64 * 48 * 4 + 2, 0);
  for (std::size_t i = 0; i < 64 * 48; ++i) {
    canvas[i * 4] = 0x12;
    canvas[i * 4 + 1] = static_cast<uint8_t>(i);
    canvas[i * 4 + 2] = 0x56;
    canvas[i * 4 + 3] = 0xFF;
  }
  ASSERT_TRUE(present_canvas(*w, canvas));
  EXPECT_FALSE(w->picture_placed);
  EXPECT_EQ(w->output[0], 0x120056u);
  EXPECT_EQ(w->output[300], 0x122C56u);

  // A canvas drawn for another size is skipped without an error.
  std::vector<uint8_t> stale(32 * 24 * 4, 0xAA);
  ASSERT_TRUE(present_canvas(*w, stale));
  EXPECT_EQ(w->output[0], 0x120056u);
  EXPECT_TRUE(window_is_open(*w));

  std::vector<uint32_t> buffer(64 * 48, 0x00336699);
  EXPECT_TRUE(present_buffer(*w, buffer, 64, 48, 64));
  // A buffer too small for its size is refused, not read past.
  EXPECT_FALSE(present_buffer(*w, std::span(buffer).first(100), 64, 48, 64));
  pump_messages(*w);
}

TEST_F(DummyWindow, KeysCharactersMouseAndWheel) {
  auto w = open_window("t", 320, 240, false);
  ASSERT_TRUE(w) << w.error().full();
  SdlWindow& sw = *w->window;

  push(key_event(SDL_KEYDOWN, SDL_SCANCODE_A));
  push(key_event(SDL_KEYDOWN, SDL_SCANCODE_A, 1));  // the platform's repeat
  push(key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN));
  push(key_event(SDL_KEYDOWN, SDL_SCANCODE_MUTE));  // no code
  push(key_event(SDL_KEYUP, SDL_SCANCODE_RETURN));
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::snprintf(text.text.text, sizeof(text.text.text), "%s", "a\u00e9\U0001F600\t");
  push(text);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 100;
  motion.motion.y = 60;
  push(motion);
  SDL_Event button{};
  button.type = SDL_MOUSEBUTTONDOWN;
  button.button.button = SDL_BUTTON_LEFT;
  button.button.x = 101;
  button.button.y = 61;
  push(button);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = -1;
  wheel.wheel.preciseY = -1.0f;
  push(wheel);
  push(wheel);
  // A gamepad event belongs to the gamepad poll, not to the window.
  SDL_Event pad{};
  pad.type = SDL_CONTROLLERBUTTONDOWN;
  push(pad);

  pump_messages(*w);
  EXPECT_EQ(sw.take_keys_pressed(), (std::vector<uint8_t>{10, 69}));
  EXPECT_EQ(sw.take_keys_repeated(), (std::vector<uint8_t>{10, 69}));
  EXPECT_TRUE(sw.take_keys_pressed().empty());
  EXPECT_EQ(sw.keys().held(), (std::vector<uint8_t>{10}));
  EXPECT_EQ(take_typed_chars(*w->typed_chars), (std::vector<char32_t>{U'a', U'\u00e9'}));
  EXPECT_FLOAT_EQ(sw.mouse_x(), 101);
  EXPECT_TRUE(sw.left_button());
  EXPECT_FALSE(sw.right_button());
  EXPECT_FLOAT_EQ(sw.take_wheel(), -2.0f);
  EXPECT_FLOAT_EQ(sw.take_wheel(), 0.0f);
  SDL_Event left{};
  EXPECT_EQ(SDL_PeepEvents(&left, 1, SDL_GETEVENT, SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONDOWN), 1);

  // The light gun sees the mouse once a picture is placed.
  w->picture_placed = true;
  w->picture_width = 256;
  w->picture_height = 240;
  w->line_scale = 1;
  EXPECT_EQ(mouse_to_screen(*w), (ZapperAim{101, 61, true}));

  // Losing the focus lets go of every key.
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.windowID = SDL_GetWindowID(sw.handle());
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  push(focus);
  pump_messages(*w);
  EXPECT_TRUE(sw.keys().held().empty());

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  push(quit);
  pump_messages(*w);
  EXPECT_FALSE(window_is_open(*w));
}

TEST(WindowOpen, FailureNamesTheStep) {
  EnvVar driver("SDL_VIDEODRIVER", "no-such-driver");
  auto w = open_window("t", 320, 240, false);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().top(), "creating window");
  EXPECT_TRUE(w.error().full().starts_with("creating window: ")) << w.error().full();
  EXPECT_GT(w.error().full().size(), std::string("creating window: ").size());
}

// ---- Under a real X server ----

class Xvfb {
 public:
  // Starts a private X server; `display` stays empty when that fails.
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",       "-displayfd", fd_text.c_str(), "-screen", "0",
                          "320x240x24", "-nolisten",  "tcp",           nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string display;

 private:
  pid_t pid_ = -1;
};

#if defined(LARKSPIRE_HAVE_X11)
// The window's pixels as the X server holds them, 0x00RRGGBB.
std::vector<uint32_t> grab(const std::string& display_name, SDL_Window* window, int width, int height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d) return {};
  std::vector<uint32_t> out;
  XImage* img = XGetImage(d, info.info.x11.window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (img) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF);
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}
// The window's _NET_WM_ICON property: width, height, then ARGB words.
std::vector<unsigned long> net_wm_icon(const std::string& display_name, SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  Display* d = XOpenDisplay(display_name.c_str());
  if (!d) return {};
  std::vector<unsigned long> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, info.info.x11.window, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False,
                         AnyPropertyType, &type, &format, &count, &left, &data) == Success &&
      data && format == 32) {
    // Xlib hands 32-bit items over as longs, sign-extended.
    const auto* words = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) out.push_back(words[i] & 0xFFFFFFFFul);
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return out;
}
#endif

TEST(WindowXvfb, ShowsTheBufferOnScreen) {
#if !defined(LARKSPIRE_HAVE_X11)
  GTEST_SKIP() << "built without Xlib; cannot read the screen back";
#else
  Xvfb server;
  if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available (install the xvfb package)";
  EnvVar display("DISPLAY", server.display.c_str());
  EnvVar driver("SDL_VIDEODRIVER", "x11");
  constexpr uint32_t kW = 64, kH = 48;
  auto w = open_window("Larkspire", kW, kH, false);
  ASSERT_TRUE(w) << w.error().full();
  EXPECT_EQ(fit_output_buffer(*w), (std::pair<uint32_t, uint32_t>{kW, kH}));
  // The icon file's 64-pixel emblem is what the window manager is offered.
  const std::filesystem::path icon = std::filesystem::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "window-xvfb-icon.ico";
  ASSERT_TRUE(install_icon_file(icon));
  ASSERT_TRUE(set_window_icon_from(*w, icon));
  const std::vector<unsigned long> offered = net_wm_icon(server.display, w->window->handle());
  const std::vector<uint8_t> emblem = icon_rgba(64);
  ASSERT_EQ(offered.size(), 2u + 64 * 64);
  EXPECT_EQ(offered[0], 64u);
  EXPECT_EQ(offered[1], 64u);
  for (std::size_t i = 0; i < 64 * 64; ++i) {
    const uint8_t* p = &emblem[i * 4];
    const unsigned long argb = uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    // Fully transparent dots carry no colour worth comparing.
    if (p[3] == 0) {
      EXPECT_EQ(offered[2 + i] >> 24, 0u) << i;
    } else {
      ASSERT_EQ(offered[2 + i], argb) << i;
    }
  }

  // Four quadrants in distinct colours, and one odd pixel.
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x)
      w->output[y * kW + x] = (x < kW / 2 ? 0xD03828u : 0x181818u) ^ (y < kH / 2 ? 0u : 0x00F0F0u);
  w->output[5 * kW + 7] = 0x123456;
  std::vector<uint32_t> seen;
  // The server maps the window asynchronously; present until it shows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(present_buffer(*w, w->output, kW, kH, kW));
    seen = grab(server.display, w->window->handle(), kW, kH);
    if (seen == w->output) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(seen.size(), w->output.size());
  EXPECT_EQ(seen[5 * kW + 7], 0x123456u);
  EXPECT_EQ(seen[0], 0xD03828u);
  EXPECT_EQ(seen[kH * kW - 1], 0x181818u ^ 0x00F0F0u);
  EXPECT_TRUE(seen == w->output);
#endif
}

}  // namespace
}  // namespace larkspire::window_sdl_test
