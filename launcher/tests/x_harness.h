// Shared harness of the end-to-end tests: the real binary in a real X
// server (Xvfb), driven with xdotool, its window read back pixel by pixel.
#pragma once

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest's names clash with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <spng.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "leak_check_env.h"
#include "pixels/display_palette.h"

extern char** environ;

namespace larkspire::xtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::optional<fs::path> find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

// Waits, polling, until `done` holds or the time is up (a loaded CI
// machine gets generous time; a healthy run takes a fraction of it).
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 40s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `pass_fd`, when given, reaches the child as its descriptor 3; `out_fd`,
// when given, is its standard output in place of the file `out`; `cwd`,
// when given, is the child's working folder. The program (LARKSPIRE_BIN)
// gets its leak check (leak_check_env.h).
inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out,
                   const fs::path& err, int pass_fd = -1, int out_fd = -1, const fs::path& cwd = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&fa, pass_fd, 3);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> all = env;
  if (args[0] == LARKSPIRE_BIN) add_leak_check_env(all);
  std::vector<char*> envp;
  for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Xlib's default error handler ends the process; a window that closes while
// a test reads it is an ordinary event here (the read just fails).
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// An X server of our own. Xvfb picks the display number itself and says
// which through a pipe: picking a free number here and starting Xvfb on it
// races with every other test doing the same at that moment, and the loser's
// Xvfb fails while its XOpenDisplay reaches the winner's server, where the
// two tests' windows then cover each other.
struct XServer {
  pid_t pid = -1;
  std::string display;
  Display* x = nullptr;

  bool start(const fs::path& xvfb, const fs::path& dir) {
    XSetErrorHandler(ignore_x_error);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid = spawn({xvfb.string(), "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {},
                dir / "xvfb.out", dir / "xvfb.err", fds[1]);
    close(fds[1]);
    std::string number;
    if (pid > 0) {
      // The number and a newline once the server takes connections; end of
      // file when it fails to start.
      pollfd pfd{fds[0], POLLIN, 0};
      const auto end = std::chrono::steady_clock::now() + 30s;
      while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        if (poll(&pfd, 1, 100) <= 0) continue;
        char buf[16];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
      }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    display = ":" + number.substr(0, number.find('\n'));
    x = XOpenDisplay(display.c_str());
    return x != nullptr;
  }
  ~XServer() {
    if (x) XCloseDisplay(x);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Top-level windows mapped and destroyed on a server, as its root window
// reports them; a test reads what happened since the watch began.
struct WindowWatch {
  std::vector<Window> mapped;
  std::vector<Window> destroyed;

  static void begin(Display* x) {
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    XSync(x, False);
  }
  // Takes in every event the server has sent so far.
  void take(Display* x) {
    XSync(x, False);
    while (XPending(x) > 0) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == MapNotify) mapped.push_back(e.xmap.window);
      if (e.type == DestroyNotify) destroyed.push_back(e.xdestroywindow.window);
    }
  }
};

struct ProgramRun {
  pid_t pid = -1;
  int code = -1;
  fs::path out;
  fs::path err;

  bool exited(std::chrono::milliseconds limit) {
    return wait_for(
        [&] {
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) != pid) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          pid = -1;
          return true;
        },
        limit);
  }
  ~ProgramRun() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The reading end of a pipe that is a program's standard output. It stays
// open until the program is gone (declare it before the ProgramRun), so
// the program never writes into a closed pipe.
struct PipeOutput {
  int read_fd = -1;
  int write_fd = -1;
  std::string text;

  bool open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_fd = fds[0];
    write_fd = fds[1];
    // Only this end: the program's writes block as usual on a full pipe.
    return fcntl(read_fd, F_SETFL, O_NONBLOCK) == 0;
  }
  // All that has come through so far, without waiting.
  const std::string& take() {
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(read_fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
  ~PipeOutput() {
    if (read_fd >= 0) close(read_fd);
    if (write_fd >= 0) close(write_fd);
  }
};

// A whole window's pixels as 0x00RRGGBB words.
struct Grab {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> px;
  uint32_t at(uint32_t x, uint32_t y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

// The program's own colours and places, as the window tests find them:
// the paper behind the screens, the letterbox around the game's picture,
// and the television's picture in a 1280x800 library, (828, 154), 256x240.
constexpr uint32_t kPaper = 0xF4EFE3;
constexpr uint32_t kLetterbox = 0x141414;
constexpr uint32_t kTvX = 828;
constexpr uint32_t kTvY = 154;

// The window's colour for a palette index of the game's picture.
inline uint32_t colour(uint16_t index) { return palette_table_ntsc().lookup(index); }

// Whether the grab shows the accent's red (a failure line) anywhere in
// the rectangle.
inline bool shows_red(const Grab& g, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  for (uint32_t y = y0; y < y0 + h && y < g.height; ++y)
    for (uint32_t x = x0; x < x0 + w && x < g.width; ++x) {
      const uint32_t p = g.at(x, y);
      if ((p >> 16 & 0xFF) > 150 && (p >> 8 & 0xFF) < 90 && (p & 0xFF) < 80) return true;
    }
  return false;
}

// Writes a grab as an RGB PNG, so a person can look at what a test saw
// (golden pictures are checked by eye before their hashes are trusted).
inline bool write_png(const Grab& g, const fs::path& path) {
  std::vector<uint8_t> rgb;
  rgb.reserve(g.px.size() * 3);
  for (uint32_t p : g.px) {
    rgb.push_back(static_cast<uint8_t>(p >> 16));
    rgb.push_back(static_cast<uint8_t>(p >> 8));
    rgb.push_back(static_cast<uint8_t>(p));
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_png_file(ctx, f);
  spng_ihdr ihdr{g.width, g.height, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  const int rc = spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(ctx);
  return std::fclose(f) == 0 && rc == 0;
}

// A grab's region as one 64-bit FNV-1a hash, for golden comparisons.
inline uint64_t region_hash(const Grab& g, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint32_t y = y0; y < y0 + h && y < g.height; ++y)
    for (uint32_t x = x0; x < x0 + w && x < g.width; ++x) {
      hash ^= g.at(x, y);
      hash *= 0x100000001b3ull;
    }
  return hash;
}

// Fixture: an X server of its own, a temporary home with a copy of our
// showcase ROM under games/, and ways to start, drive and read the program.
class XProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<fs::path> xvfb = find_tool("Xvfb");
    xdotool_ = find_tool("xdotool");
    if (!xvfb || !xdotool_) GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/setup.sh installs both)";
    const fs::path rom = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
    if (!fs::exists(rom)) GTEST_SKIP() << "our test ROM " << rom << " was not assembled (ca65 missing)";
    char tmpl[] = "/tmp/larkspire-app-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "games");
    rom_ = dir_ / "games" / "showcase.nes";
    fs::copy_file(rom, rom_);
    ASSERT_TRUE(x_.start(*xvfb, dir_)) << "Xvfb did not start";
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  std::vector<std::string> env() const {
    std::vector<std::string> all{"DISPLAY=" + x_.display,
                                 "HOME=" + dir_.string(),
                                 "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                 "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                 "SDL_AUDIODRIVER=disk",
                                 "SDL_DISKAUDIOFILE=" + (dir_ / "audio.raw").string(),
                                 "PATH=/usr/bin:/bin"};
    all.insert(all.end(), extra_env_.begin(), extra_env_.end());
    return all;
  }

  // The window opens at this size, as one the player left it at last time.
  void saved_window_size(uint32_t width, uint32_t height) {
    fs::create_directories(dir_ / "config" / "larkspire");
    std::ofstream(dir_ / "config" / "larkspire" / "settings.toml") << "window = [" << width << ", " << height << "]\n";
  }

  // Starts the program, in `cwd` when given (else the test's own folder).
  void launch(ProgramRun& run, std::vector<std::string> args, const fs::path& cwd = {}) {
    args.insert(args.begin(), LARKSPIRE_BIN);
    run.out = dir_ / "stdout.txt";
    run.err = dir_ / "stderr.txt";
    run.pid = spawn(args, env(), run.out, run.err, -1, -1, cwd);
    ASSERT_GT(run.pid, 0);
  }

  // Standard output a pipe, as when the program's output is piped on.
  void launch_piped(ProgramRun& run, PipeOutput& out, std::vector<std::string> args) {
    ASSERT_TRUE(out.open());
    args.insert(args.begin(), LARKSPIRE_BIN);
    run.err = dir_ / "stderr.txt";
    run.pid = spawn(args, env(), {}, run.err, -1, out.write_fd);
    close(std::exchange(out.write_fd, -1));
    ASSERT_GT(run.pid, 0);
  }

  std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> all{xdotool_->string()};
    all.insert(all.end(), args.begin(), args.end());
    const fs::path out = dir_ / "xdotool.out";
    pid_t pid = spawn(all, env(), out, dir_ / "xdotool.err");
    int status = 0;
    waitpid(pid, &status, 0);
    return slurp(out);
  }

  // The program's window, once it is mapped.
  std::optional<Window> find_window(pid_t pid) {
    std::optional<Window> found;
    wait_for([&] {
      std::istringstream ids(xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}));
      unsigned long id = 0;
      if (ids >> id) found = static_cast<Window>(id);
      return found.has_value();
    });
    return found;
  }

  std::optional<Grab> grab(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x_.x, w, &a)) return std::nullopt;
    XImage* img = XGetImage(x_.x, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    Grab g;
    g.width = static_cast<uint32_t>(a.width);
    g.height = static_cast<uint32_t>(a.height);
    g.px.resize(static_cast<std::size_t>(g.width) * g.height);
    for (uint32_t y = 0; y < g.height; ++y)
      for (uint32_t x = 0; x < g.width; ++x) g.px[y * g.width + x] = XGetPixel(img, x, y) & 0xFFFFFF;
    XDestroyImage(img);
    return g;
  }

  // Polls until the window's pixel at (x, y) has the colour.
  // On a timeout it says what the pixel was instead and keeps the last
  // picture (wait-pixel-<test>.png in the working folder) to look at.
  bool wait_pixel(Window w, uint32_t x, uint32_t y, uint32_t colour) {
    std::optional<Grab> g;
    const bool seen = wait_for([&] {
      g = grab(w);
      return g && x < g->width && y < g->height && g->at(x, y) == colour;
    });
    if (seen) return true;
    if (!g) {
      std::fprintf(stderr, "wait_pixel: the window could not be read\n");
      return false;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path png = fs::current_path() / (std::string("wait-pixel-") + info->name() + ".png");
    write_png(*g, png);
    std::fprintf(stderr, "wait_pixel: (%u, %u) of a %ux%u window is %06x, not %06x; picture in %s\n", x, y, g->width,
                 g->height, x < g->width && y < g->height ? g->at(x, y) : 0u, colour, png.c_str());
    return false;
  }

  // Waits for a run to end by itself and expects a clean exit; returns what
  // it printed ("" and a failure when it is still running at the limit).
  std::string ended(ProgramRun& run, std::chrono::milliseconds limit = 20s, std::string_view why = {}) {
    if (!run.exited(limit)) {
      ADD_FAILURE() << "the program did not end within " << limit.count() << " ms" << (why.empty() ? "" : ": ") << why
                    << "\n"
                    << slurp(run.err);
      return {};
    }
    EXPECT_EQ(run.code, 0) << slurp(run.err);
    return slurp(run.out);
  }

  // Ends a run as closing the window does (SIGTERM), expecting a clean exit.
  std::string stop(ProgramRun& run) {
    kill(run.pid, SIGTERM);
    return ended(run, 20s, "SIGTERM");
  }

  void press(Window w, const std::string& key) {
    xdotool({"windowfocus", "--sync", std::to_string(w)});
    xdotool({"key", key});
  }

  std::optional<fs::path> xdotool_;
  // More of the program's environment, NAME=value.
  std::vector<std::string> extra_env_;
  fs::path dir_;
  fs::path rom_;
  XServer x_;
};

}  // namespace larkspire::xtest
