/*
 * Builds the application record at start-up and holds the helpers that keep it in step with the
 * settings. App::create lays the command line over the settings read from disk, then derives the
 * scale, bindings, fast-forward limit and library folders from the result, so the overrides have
 * to be in place before those steps. A ROM named on the command line is started last, once the
 * library, canvas and screens exist. The functions that open the save-states and settings screens
 * pause a running game and note which screen to return to.
 */
#include "app/app.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/std.h>

#include "app/library_actions.h"
#include "app/start_game.h"
#include "audio/sdl_facility.h"
#include "base/path_names.h"
#include "base/print.h"
#include "glue/nes_system.h"
#include "library/paths.h"
#include "prefs/folders.h"
#include "session/commands.h"
#include "settings/settings_read.h"
#include "text/font_set.h"

extern char** environ;

namespace larkspire {

namespace {

constexpr uint32_t kCanvasWidth = 1280;
constexpr uint32_t kCanvasHeight = 800;

// Collects the names of the output devices. A failure to open audio or list devices gives an empty
// list, and a device whose name cannot be read is left out, so a caller never sees an error.
std::vector<std::string> list_audio_devices() {
  std::vector<std::string> names;
  base::Result<std::unique_ptr<trellis::SdlAudioFacility>> facility = trellis::SdlAudioFacility::open();
  if (!facility) return names;
  base::Result<std::vector<trellis::AudioDevice>> devices = (*facility)->output_devices();
  if (!devices) return names;
  for (const trellis::AudioDevice& d : *devices) {
    base::Result<std::string> name = (*facility)->device_name(d);
    if (name) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace

// Changes the settings in place and stores two snapshots: as read and as run. If a pair is already
// there, its first half is reused, so a second call does not mistake earlier overrides for the
// file's own values. Both snapshots drop their own pair, so pairs do not nest.
void apply_cli_overrides(Settings& settings, const Cli& cli) {
  Settings as_read = settings.loaded_and_overridden ? settings.loaded_and_overridden->first.clone() : settings.clone();
  as_read.loaded_and_overridden.reset();
  // Out-of-range scales are pulled in and not refused: 0 becomes 1 and 25 becomes 10.
  if (cli.scale) settings.picture = PictureSize::fixed(std::clamp<uint32_t>(*cli.scale, 1, 10));
  // Audio off wins when both flags are given.
  if (cli.no_audio) {
    settings.audio = AudioMode::Off;
  } else if (cli.mute) {
    settings.audio = AudioMode::Muted;
  }
  for (const std::string& folder : cli.library) {
    const std::filesystem::path p = base::absolute_path(folder);
    // The check runs against the growing list, so a folder named twice on the command line is
    // added once.
    const bool listed = std::any_of(settings.library_folders.begin(), settings.library_folders.end(),
                                    [&](const std::filesystem::path& f) { return trellis::same_path(f, p); });
    if (!listed) settings.library_folders.push_back(p);
  }
  // Taken only after the overrides above, so that comparing it with as_read shows what the command
  // line changed.
  Settings as_run = settings.clone();
  as_run.loaded_and_overridden.reset();
  settings.loaded_and_overridden =
      std::make_unique<std::pair<Settings, Settings>>(std::move(as_read), std::move(as_run));
}

std::vector<std::filesystem::path> resolve_library_folders(const std::vector<std::filesystem::path>& folders,
                                                           const std::optional<std::filesystem::path>& rom) {
  std::vector<std::filesystem::path> out = folders;
  if (rom && rom->has_filename()) {
    std::filesystem::path parent = rom->parent_path();
    // A bare file name such as game.nes has an empty parent, which stands for the working
    // directory.
    if (parent.empty()) parent = ".";
    parent = base::absolute_path(parent);
    const bool listed = std::any_of(out.begin(), out.end(),
                                    [&](const std::filesystem::path& f) { return trellis::same_path(f, parent); });
    if (!listed) out.push_back(parent);
  }
  std::error_code ec;
  // The error_code overload reports a missing or unreadable folder as false where the other one
  // could throw.
  if (out.empty() && std::filesystem::is_directory("Games", ec)) out.push_back(base::absolute_path("Games"));
  return out;
}

void open_folder(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) {
    base::print(stderr, "open folder: {} does not exist\n", path.string());
    return;
  }
  // Argument vector, no shell: the path is only ever one argument.
  std::string program = "xdg-open";
  std::string arg = path.string();
  // The argument vector needs writable char pointers, hence the two local strings. They must stay
  // alive and unchanged until the spawn call has returned.
  char* argv[] = {program.data(), arg.data(), nullptr};
  // The opener starts with the signals as a program usually finds them,
  // not as this one keeps them (hang-ups held, broken pipes ignored).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  // An ignored signal stays ignored across exec, and clearing the mask does not alter that, so
  // SIGPIPE is set back to its default separately.
  sigaddset(&reset, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &reset);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // The spawn call returns the error number itself, so the message is made from rc and not from
  // errno.
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    base::print(stderr, "open folder: {}\n", std::strerror(rc));
    return;
  }
  // The program does not wait for the opener; a thread of its own reaps it
  // whenever it ends, so no zombie stays behind.
  try {
    // The pid is captured by value because this function returns while the detached thread may
    // still be waiting.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  } catch (const std::system_error&) {
    (void)::waitpid(pid, nullptr, WNOHANG);
  }
}

std::optional<uint32_t> fixed_scale_of(const PictureSize& picture) {
  if (picture.kind == PictureSize::Kind::Fixed) return picture.scale;
  return std::nullopt;
}

std::optional<uint32_t> fast_forward_of(FfLimit limit) {
  switch (limit) {
    case FfLimit::X2: return 2u;
    case FfLimit::X4: return 4u;
    case FfLimit::Unlimited: break;
  }
  return std::nullopt;
}

// Replaces all four live binding sets from the settings. The built-in defaults are passed along
// with the stored key and pad maps as the base to build on.
void bindings_from_settings(App& app) {
  const Settings& s = app.settings;
  app.keys_p1 = trellis::key_bindings_from_prefs(
      s.keymap, trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP1));
  app.keys_p2 = trellis::key_bindings_from_prefs(
      s.keymap_p2, trellis::KeyBindings::from_pairs(trellis::kButtonList, kDefaultKeysP2));
  app.pads = trellis::pad_bindings_from_prefs(s.gamepad, trellis::PadBindings::with_defaults(trellis::kButtonList));
  app.hotkeys = hotkeys_from_settings(s.hotkeys);
}

void save_app_settings(App& app) {
  save_settings(app.settings, app.settings_path, app.settings_sync, app.unstorable);
  app.library_screen.favourites = app.settings.favourites;
}

// The slot becomes current before anything can fail, so it stays selected even when no game is
// running or its state does not load.
void load_start_slot(App& app, uint8_t slot) {
  app.current_slot = slot;
  if (!app.session) return;
  if (auto loaded = apply_loaded_state(*app.session, slot); loaded) {
    base::print("loaded slot {}\n", slot);
  } else {
    base::print(stderr, "error: slot {}: {}; starting from a fresh boot\n", slot, loaded.error().display());
  }
}

base::Result<App> App::create(const Cli& cli) {
  App app;
  // A recording that could never be written is refused before any play.
  if (cli.record_input) {
    // Opened ahead of the settings and the library, so a bad path ends start-up before those are
    // touched.
    base::Result<trellis::TypedOutput> script = trellis::TypedOutput::open(*cli.record_input);
    if (!script) return std::unexpected(std::move(script.error()).context("record-input"));
    app.record_input.emplace(std::move(*script));
  }
  // Settings as the file gives them, then the command line over them.
  app.settings_path = settings_file_path();
  // These defaults stay in use when there is no settings path.
  app.settings = Settings::defaults();
  if (app.settings_path) {
    SettingsFile file = load_settings(*app.settings_path);
    // Must come before the next line, which moves the settings out of file.
    app.settings_sync = sync_after_load(file);
    app.settings = std::move(file.settings);
  }
  apply_cli_overrides(app.settings, cli);

  // Clamped the same way as in apply_cli_overrides, so both places agree: a scale of 25 is 10 in
  // each.
  app.fixed_scale = cli.scale ? std::optional<uint32_t>(std::clamp<uint32_t>(*cli.scale, 1, 10))
                              : fixed_scale_of(app.settings.picture);
  app.scale_given = cli.scale.has_value();
  app.fullspeed = cli.fullspeed;
  app.fullscreen = cli.fullscreen;
  app.exit_on_quit = cli.exit_on_quit;
  app.exit_after = cli.exit_after;

  bindings_from_settings(app);
  app.fast_forward = fast_forward_of(app.settings.ff_limit);
  try {
    app.writer = std::make_shared<trellis::CompanionWriter>();
  } catch (const std::system_error& e) {
    base::print(stderr, "warning: no thread for the games' files ({}); they are written as the game runs\n", e.what());
  }

  std::optional<std::filesystem::path> rom;
  // Absolute from here on: recent games, the library and the game's files
  // keep naming this ROM from any folder.
  if (cli.rom) rom = base::absolute_path(*cli.rom);
  app.library = trellis::GameLibrary::open(resolve_library_folders(app.settings.library_folders, rom),
                                           trellis::data_folder("larkspire"), std::make_shared<NesSystem>());

  app.canvas.emplace(kCanvasWidth, kCanvasHeight, trellis::FontSet::load_bundled());
  app.library_screen = LibraryScreen::create();

  if (std::optional<std::filesystem::path> data = trellis::data_folder("larkspire")) {
    app.recent_path = *data / "recent.toml";
    RecentFile file = load_recent(*app.recent_path);
    app.recent = std::move(file.list);
    // A copy of the list as loaded, kept apart so that games noted later can be told from those
    // already in the file.
    app.recent_baseline = app.recent;
    app.recent_kept = file.kept;
    // With the file left in place, the path is forgotten, so the record no longer names a
    // recent.toml to write to.
    if (file.left_in_place) app.recent_path.reset();
  }
  app.settings_screen = SettingsScreen::create();
  app.audio_devices = list_audio_devices();
  app.screen = Screen::Library;
  app.current_slot = 1;
  sync_library_screen(app);

  if (rom) {
    // An explicit slot takes the place of the resume point, so resuming is asked for only when
    // neither option is given.
    const bool resume = !cli.slot && !cli.no_resume;
    if (base::Result<void> started = start_game(app, *rom, resume); !started)
      return std::unexpected(std::move(started.error()));
    // Back on the library, the game is the one selected.
    app.library_screen.select_path(*rom);
    app.library_screen.auto_selected = true;
    // Has to follow start_game, since load_start_slot loads nothing without a session.
    if (cli.slot) load_start_slot(app, *cli.slot);
  }
  return app;
}

// A running game takes precedence over rom: it is paused and any earlier target is cleared.
// Without a game, the slots are listed for rom, and with neither the call changes nothing.
void open_save_states(App& app, Screen return_screen, const std::optional<std::filesystem::path>& rom) {
  if (!app.session && !rom) return;
  if (app.session) {
    app.session->pause.reset();
    app.session->paused = true;
    app.states_target.reset();
  } else {
    app.states_target = StatesTarget{*rom, game_title(*rom), trellis::list_slots(rom->string())};
  }
  app.states_screen = StatesScreen::open(app.current_slot);
  app.screen = Screen::SaveStates;
  app.return_screen = return_screen;
}

void open_settings(App& app, Screen return_screen) {
  if (app.session) {
    app.session->pause.reset();
    app.session->paused = true;
  }
  SettingsScreen& sc = app.settings_screen;
  // Drops what an earlier visit may have left behind: a half-finished key capture, a typed path,
  // flashes and the previous game's folder.
  sc.capture = {};
  sc.typed_path.reset();
  sc.flashes.clear();
  sc.game_folder.reset();
  // Stays unset when no game is running or its path has no folder part.
  if (app.session && app.session->rom_path.has_parent_path()) sc.game_folder = app.session->rom_path.parent_path();
  app.screen = Screen::Settings;
  app.return_screen = return_screen;
}

}  // namespace larkspire
