// How long a game that changes its battery RAM every frame takes to play
// through the program's own frame loop (the window on SDL's dummy video
// driver, no sound, paced by the wall clock) while it autosaves every 60
// frames: once with the disk's flushes as they are, and once with every
// flush made slower, as on a slow SD card or USB stick. Frames should not
// wait for the disk; the quit, which must leave everything on it, may.
//   autosave-bench [frames] [slower-ms]      (600 and 100 by default)
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/main_loop.h"
#include "base/print.h"
#include "window/app_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How much longer each flush takes. Read by the fsync below, which every
// flush of the program's files comes through; the program itself has no
// such setting.
std::atomic<int> slower_ms{0};

}  // namespace

// This program's own fsync takes the place of the system's for the code
// linked into it: the flush, made slower by `slower_ms`.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync system_fsync = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  if (const int ms = slower_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return system_fsync(fd);
}

namespace {

struct Timing {
  uint64_t frames = 0;
  double frames_s = 0;  // the frame loop, until the last frame is shown
  double quit_s = 0;    // the quit: resume point, battery save, settings
};

// One game from a fresh copy of the ROM to the quit.
std::optional<Timing> play(const fs::path& folder, uint64_t frames) {
  using namespace larkspire;
  fs::remove_all(folder);
  fs::create_directories(folder / "games");
  const fs::path rom = folder / "games" / "game.nes";
  fs::copy_file(AUTOSAVE_BENCH_ROM, rom);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);

  Cli cli;
  cli.rom = rom.string();
  cli.no_audio = true;
  cli.no_resume = true;
  cli.exit_after = frames;
  base::Result<App> built = App::create(cli);
  if (!built) {
    base::print(stderr, "error: {}\n", built.error().full());
    return std::nullopt;
  }
  App& app = *built;
  base::Result<AppWindow> opened = open_window("autosave bench", 640, 480, false);
  if (!opened) {
    base::print(stderr, "error: {}\n", opened.error().full());
    return std::nullopt;
  }
  trellis::Pads pads;
  LoopState loop;
  Timing t;
  const Clock::time_point start = Clock::now();
  while (!run_iteration(app, *opened, pads, loop)) {
  }
  const Clock::time_point shown = Clock::now();
  t.frames = app.session ? app.session->frames_run : 0;
  shut_down(app, *opened);
  const Clock::time_point quit = Clock::now();
  t.frames_s = std::chrono::duration<double>(shown - start).count();
  t.quit_s = std::chrono::duration<double>(quit - shown).count();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t frames = argc > 1 ? std::stoull(argv[1]) : 600;
  const int slower = argc > 2 ? std::stoi(argv[2]) : 100;
  ::setenv("SDL_VIDEODRIVER", "dummy", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  const fs::path folder = fs::path(AUTOSAVE_BENCH_DIR) / std::to_string(::getpid());

  std::optional<Timing> real = play(folder, frames);
  slower_ms = slower;
  std::optional<Timing> slow = play(folder, frames);
  fs::remove_all(folder);
  if (!real || !slow) return 1;
  const auto line = [](const std::string& name, const Timing& t) {
    base::print("{:<16} {} frames in {:.2f}s, quit {:.2f}s\n", name, t.frames, t.frames_s, t.quit_s);
  };
  line("real flush", *real);
  line(fmt::format("flush +{} ms", slower), *slow);
  base::print("frames take {:+.1f}% with the slower flush\n", (slow->frames_s / real->frames_s - 1) * 100);
  return 0;
}
