#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/main_loop.h"
#include "base/print.h"
#include "cli.h"
#include "headless.h"
#include "pads/sdl_pads.h"
#include "prefs/folders.h"
#include "session/file_writes.h"
#include "settings/pad_ports.h"
#include "window/app_window.h"
#include "window/window_icon.h"

namespace {

// A program started with descriptor 0, 1 or 2 closed (`larkspire game.nes
// >&-`, as some launchers start it) would find the next file it opens there:
// the X connection, a save being written. Its lines would then go into
// that. Each closed one is opened on /dev/null, for reading only: a write
// there still fails as on a closed stream, so a result or a picture asked
// for on standard output is not lost unsaid.
void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, the ones below being open.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened > fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// The windowed program: the application, its window and pads, the loop.
int run_windowed(const larkspire::Cli& cli) {
  using namespace larkspire;
  // Before the application starts its threads.
  hold_quit_signals();
  // SDL's own lines go out as the program's do, never waiting for a reader.
  SDL_LogSetOutputFunction(
      [](void*, int, SDL_LogPriority, const char* message) { base::print(stderr, "{}\n", message); }, nullptr);
  base::Result<App> built = App::create(cli);
  if (!built) {
    base::print(stderr, "error: {}\n", built.error().full());
    return 2;
  }
  App& app = *built;

  auto [width, height] = initial_window_size(app);
  std::string title = "Larkspire";
  if (app.session) {
    title = fmt::format("{} [{}]", app.session->title, app.session->crc_text);
  } else {
    base::print("library: {} folder(s)\n", app.library.folders.size());
  }
  if (cli.fullscreen) {
    if (std::optional<std::pair<uint32_t, uint32_t>> display = primary_display_size()) {
      width = display->first;
      height = display->second;
    }
  }
  base::Result<AppWindow> opened = open_window(title, width, height, cli.fullscreen);
  if (!opened) {
    // The game's battery RAM is not lost because no window could open.
    if (app.session) {
      save_battery(*app.session);
      finish_writes(*app.session);
    }
    base::print(stderr, "error: {}\n", opened.error().full());
    return 2;
  }
  AppWindow& window = *opened;
  if (cli.fullscreen) window.window->move_to(0, 0);
  // The icon costs only looks: a file that can't be written is said once,
  // and an icon the window won't take leaves its default one.
  if (std::optional<std::filesystem::path> data = trellis::data_folder("larkspire")) {
    const std::filesystem::path icon = *data / "larkspire.ico";
    if (base::Result<void> written = install_icon_file(icon); !written) {
      base::print(stderr, "warning: window icon not written: {}\n", written.error().full());
    } else {
      set_window_icon_from(window, icon);
    }
  }

  window.filter = static_cast<uint8_t>(app.settings.filter);
  window.crop_overscan = app.settings.crop_overscan;
  window.pixel_aspect = static_cast<uint8_t>(app.settings.pixel_aspect);
  const auto [cw, ch] = window.window->client_size();
  base::print("window: {}x{}{}\n", std::max<uint32_t>(cw, 1), std::max<uint32_t>(ch, 1),
              cli.fullscreen ? " (fullscreen)" : "");

  const PadPortPrefs ports = pad_ids_from_guids(app.settings);
  trellis::Pads pads;
  pads.port_ids = ports.port_ids;
  pads.port_count = ports.port_count;
  base::Result<trellis::GamepadFacility> facility = trellis::start_gamepads(trellis::builtin_pad_mappings());
  if (!facility) {
    base::print(stderr, "warning: gamepad support unavailable ({})\n", facility.error().full());
  } else {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (!SDL_IsGameController(i)) continue;
      const char* name = SDL_GameControllerNameForIndex(i);
      base::print("gamepad: {}\n", name ? name : "");
    }
    pads.facility.emplace(std::move(*facility));
  }
  return run_main_loop(app, window, pads);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: see open_standard_streams.
  open_standard_streams();
  // Before any thread starts.
  base::start_printing();
  // Every line reaches a pipe or file as it is printed, not at exit: the
  // program's output is read while it runs.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // A reader that went away (`larkspire game.nes | head -1`) costs the lines
  // it would have read, never the run and what its end saves.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  larkspire::CliOutcome parsed = larkspire::parse_cli(args, std::cout, std::cerr);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const larkspire::Cli& cli = std::get<larkspire::Cli>(parsed);
  const int code = cli.headless ? larkspire::run_headless(cli)
                   : cli.bench  ? larkspire::run_bench(cli)
                                : run_windowed(cli);
  // Lines still on their way get a bounded time; a stream that takes none
  // does not hold up the exit.
  base::end_printing();
  return code;
}
