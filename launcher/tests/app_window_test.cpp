// The windowed program end to end: the real binary in a real X server,
// driven with key presses, its window read back pixel by pixel.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest's names clash with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pixels/display_palette.h"

extern char** environ;

namespace larkspire {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<fs::path> find_tool(const std::string& name) {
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
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out,
            const fs::path& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// An X server of our own on a free display number.
struct XServer {
  pid_t pid = -1;
  std::string display;
  Display* x = nullptr;

  bool start(const fs::path& xvfb, const fs::path& dir) {
    for (int n = 80 + static_cast<int>(getpid() % 100); n < 400; ++n) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
          fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
        continue;
      display = ":" + std::to_string(n);
      pid = spawn({xvfb.string(), display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {},
                  dir / "xvfb.out", dir / "xvfb.err");
      if (pid < 0) return false;
      if (wait_for([&] { return (x = XOpenDisplay(display.c_str())) != nullptr; }, 15s)) return true;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    return false;
  }
  ~XServer() {
    if (x) XCloseDisplay(x);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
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

// A whole window's pixels as 0x00RRGGBB words.
struct Grab {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> px;
  uint32_t at(uint32_t x, uint32_t y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

class AppWindowTest : public ::testing::Test {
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
    return {"DISPLAY=" + x_.display,
            "HOME=" + dir_.string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "XDG_DATA_HOME=" + (dir_ / "data").string(),
            "SDL_AUDIODRIVER=disk",
            "SDL_DISKAUDIOFILE=" + (dir_ / "audio.raw").string(),
            "PATH=/usr/bin:/bin"};
  }

  void launch(ProgramRun& run, std::vector<std::string> args) {
    args.insert(args.begin(), LARKSPIRE_BIN);
    run.out = dir_ / "stdout.txt";
    run.err = dir_ / "stderr.txt";
    run.pid = spawn(args, env(), run.out, run.err);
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
  bool wait_pixel(Window w, uint32_t x, uint32_t y, uint32_t colour) {
    return wait_for([&] {
      std::optional<Grab> g = grab(w);
      return g && x < g->width && y < g->height && g->at(x, y) == colour;
    });
  }

  void press(Window w, const std::string& key) {
    xdotool({"windowfocus", "--sync", std::to_string(w)});
    xdotool({"key", key});
  }

  std::optional<fs::path> xdotool_;
  fs::path dir_;
  fs::path rom_;
  XServer x_;
};

constexpr uint32_t kLetterbox = 0x141414;

TEST_F(AppWindowTest, GameShowsScaledReadsKeysAndQuitsKeepingEverything) {
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);

  const DisplayPalette& pal = palette_table_ntsc();
  const uint32_t blue = pal.lookup(0x21);
  const uint32_t red = pal.lookup(0x16);
  const uint32_t blue_dimmed = pal.lookup(0x21 | 0x200);
  // A 1280x800 window holds the picture three times enlarged at (256, 40).
  ASSERT_TRUE(wait_pixel(*w, 640, 400, blue)) << slurp(run.err);
  std::optional<Grab> g = grab(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1280u);
  EXPECT_EQ(g->height, 800u);
  for (auto [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{255, 400}, {1024, 400}, {640, 39}, {640, 760}, {0, 0}})
    EXPECT_EQ(g->at(x, y), kLetterbox) << x << "," << y;
  for (auto [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{256, 40}, {1023, 40}, {256, 759}, {1023, 759}})
    EXPECT_EQ(g->at(x, y), blue) << x << "," << y;

  // Player 1's A (Z) reaches the game: the backdrop turns red while held.
  xdotool({"windowfocus", "--sync", std::to_string(*w)});
  xdotool({"keydown", "z"});
  EXPECT_TRUE(wait_pixel(*w, 640, 400, red));
  xdotool({"keyup", "z"});
  EXPECT_TRUE(wait_pixel(*w, 640, 400, blue));

  // Escape pauses: the picture is dimmed; Escape again runs it.
  press(*w, "Escape");
  EXPECT_TRUE(wait_pixel(*w, 640, 400, blue_dimmed));
  press(*w, "Escape");
  EXPECT_TRUE(wait_pixel(*w, 640, 400, blue));

  // Closing ends the game properly.
  kill(run.pid, SIGTERM);
  ASSERT_TRUE(run.exited(20s));
  EXPECT_EQ(run.code, 0) << slurp(run.err);
  const std::string out = slurp(run.out);
  EXPECT_NE(out.find("window: 1280x800\n"), std::string::npos) << out;
  EXPECT_NE(out.find("exit after "), std::string::npos) << out;

  const std::string sav = slurp(dir_ / "games" / "showcase.sav");
  ASSERT_EQ(sav.size(), 8192u);
  EXPECT_EQ(sav[0], 0);  // the last pad byte: nothing held
  EXPECT_EQ(sav[1], 2);  // pressed, then released
  const std::string settings = slurp(dir_ / "config" / "larkspire" / "settings.toml");
  EXPECT_NE(settings.find("window = "), std::string::npos) << settings;
  EXPECT_NE(slurp(dir_ / "data" / "larkspire" / "recent.toml").find("showcase.nes"), std::string::npos);

  // The sound went to the disk audio file (32-bit float samples): a square
  // wave, not silence.
  const std::string audio = slurp(dir_ / "audio.raw");
  ASSERT_GT(audio.size(), 4096u);
  std::size_t loud = 0;
  for (std::size_t i = 0; i + 4 <= audio.size(); i += 4) {
    float s = 0;
    std::memcpy(&s, audio.data() + i, 4);
    if (s > 0.02f || s < -0.02f) ++loud;
  }
  EXPECT_GT(loud, audio.size() / 4 / 10) << "the audio file holds no square wave";
}

TEST_F(AppWindowTest, ExitAfterEndsWithTheStatisticsLine) {
  ProgramRun run;
  launch(run, {rom_.string(), "--exit-after", "90", "--fullspeed", "--scale", "1"});
  ASSERT_TRUE(run.exited(30s));
  EXPECT_EQ(run.code, 0) << slurp(run.err);
  const std::string out = slurp(run.out);
  EXPECT_NE(out.find("window: 256x240\n"), std::string::npos) << out;
  EXPECT_NE(out.find("exit after 90 frames in "), std::string::npos) << out;
  EXPECT_NE(out.find(" fps); late frames "), std::string::npos) << out;
  // --scale keeps the window size out of the settings.
  EXPECT_EQ(slurp(dir_ / "config" / "larkspire" / "settings.toml").find("window = "), std::string::npos);
}

}  // namespace
}  // namespace larkspire
