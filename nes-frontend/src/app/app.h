// The application record: the user's settings, the running game, the game
// library, the live input bindings, the screens' state and the flags the
// command line sets. The main loop drives it with `update_frame` and
// `draw_frame` once an iteration.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bench_panel.h"
#include "app/cli_options.h"
#include "app/recent.h"
#include "base/error.h"
#include "canvas/canvas.h"
#include "input/bindings.h"
#include "library/library.h"
#include "prefs/write_atomic.h"
#include "screens/library_screen.h"
#include "screens/settings_screen.h"
#include "screens/states_screen.h"
#include "session/session.h"
#include "settings/hotkeys.h"
#include "settings/settings.h"
#include "slots/companion_writer.h"

namespace larkspire {

enum class Screen : uint8_t { Library = 0, Game = 1, SaveStates = 2, Settings = 3, Bench = 4 };

struct App {
  std::optional<Session> session;
  // Writes the games' battery saves and slots off the frame loop; each game
  // started shares it. None: they are written at once.
  std::shared_ptr<trellis::CompanionWriter> writer;
  trellis::KeyBindings keys_p1;
  trellis::KeyBindings keys_p2;
  trellis::PadBindings pads;
  HotkeyList hotkeys;
  // The --record-input script, checked at start; the first game started
  // records into it.
  std::optional<trellis::TypedOutput> record_input;
  std::optional<trellis::Canvas> canvas;
  std::vector<BenchChannelRow> bench_rows;
  uint64_t bench_channel = 0;
  uint8_t bench_muted = 0;
  trellis::GameLibrary library;
  LibraryScreen library_screen;
  std::optional<std::filesystem::path> recent_path;
  std::vector<Played> recent;
  // The list as this run last read or wrote recent.toml (none: never read,
  // and the whole list counts as this run's), and unusable content of the
  // file already kept as ".bad".
  std::optional<std::vector<Played>> recent_baseline;
  std::optional<trellis::ContentMark> recent_kept;
  Settings settings;
  std::optional<std::filesystem::path> settings_path;
  SettingsSync settings_sync;
  // Paths settings.toml and recent.toml cannot hold, each named once.
  trellis::UnstorablePaths unstorable;
  std::vector<std::string> audio_devices;
  std::optional<StatesScreen> states_screen;
  std::optional<StatesTarget> states_target;
  SettingsScreen settings_screen;
  std::optional<uint64_t> exit_after;
  std::optional<uint32_t> fixed_scale;
  std::optional<uint32_t> fast_forward;
  std::optional<std::chrono::steady_clock::time_point> pause_combo_since;
  bool pause_combo_fired = false;
  Screen screen = Screen::Library;
  Screen return_screen = Screen::Library;
  uint8_t current_slot = 1;
  bool fullspeed = false;
  bool scale_given = false;
  bool fullscreen = false;
  bool exit_on_quit = false;
  bool quit = false;
  bool plain_title_shown = false;
  bool settings_changed = false;
  bool frame_step = false;
  // A --record-input script could not be written: the run ends with 2.
  bool recording_lost = false;
  // A game's own files (battery save, resume point) could not be written at
  // its end: the run ends with 2.
  bool files_lost = false;
  // When the running game was opened, for the statistics line.
  std::chrono::steady_clock::time_point session_opened_at;

  // Builds the record from the command line: settings with the command
  // line laid over them, bindings, library, recent games, and the game the
  // command line names. Fails when the --record-input path can't be
  // written (before anything else is done) or that game cannot be started.
  static base::Result<App> create(const Cli& cli);
};

// The settings with the command line laid over them for this run, and the
// as-read/as-overridden pair that keeps the overrides out of settings.toml.
// --library folders are taken as absolute paths.
void apply_cli_overrides(Settings& settings, const Cli& cli);

// The configured folders plus the ROM's folder when not already listed;
// "Games" of the working directory when that leaves nothing and it is a
// folder. Both added as absolute paths.
std::vector<std::filesystem::path> resolve_library_folders(const std::vector<std::filesystem::path>& folders,
                                                           const std::optional<std::filesystem::path>& rom);

// Shows a folder in the desktop's file manager, never through a shell.
void open_folder(const std::filesystem::path& path);

// The fixed scale a `picture` setting asks for; none for "largest".
std::optional<uint32_t> fixed_scale_of(const PictureSize& picture);
// The fast-forward multiplier of a limit; none when unlimited.
std::optional<uint32_t> fast_forward_of(FfLimit limit);

// The live bindings rebuilt from the settings.
void bindings_from_settings(App& app);

// Saves this run's changes to settings.toml, and shows the favourites that
// came with the file on the library screen.
void save_app_settings(App& app);

// `--slot`: the slot the save and load keys use, loaded into the game the
// command line started; a slot that can't be loaded leaves a fresh boot.
void load_start_slot(App& app, uint8_t slot);

// Screens that the library and the pause menu open.
void open_save_states(App& app, Screen return_screen, const std::optional<std::filesystem::path>& rom);
void open_settings(App& app, Screen return_screen);

}  // namespace larkspire
