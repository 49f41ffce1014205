// The user's preferences as settings.toml stores them, with the file's own
// top-level table kept so that keys this program does not know are written
// back, and the copies made at start-up by which the writer keeps
// command-line options out of the file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "prefs/binding_prefs.h"
#include "prefs/files.h"
#include "prefs/shared_files.h"
#include "settings/hotkeys.h"

namespace larkspire {

// settings.toml's top-level table; settings_toml.h defines it (the TOML
// library is slow to compile, and most users of the record never see it).
struct SettingsFileTable;

// "largest", or a fixed whole-number scale.
struct PictureSize {
  enum class Kind : std::uint8_t { Largest, Fixed };
  Kind kind = Kind::Largest;
  std::uint32_t scale = 0;  // meaningful for Fixed only

  static constexpr PictureSize largest() { return {}; }
  static constexpr PictureSize fixed(std::uint32_t n) { return {Kind::Fixed, n}; }
  bool operator==(const PictureSize& o) const { return kind == o.kind && (kind == Kind::Largest || scale == o.scale); }
};

enum class PictureFilter : std::uint8_t { None = 0, Scanlines = 1, FrameBlend = 2, Ntsc = 3 };
enum class PixelAspect : std::uint8_t { Square = 0, EightBySeven = 1 };
enum class FfLimit : std::uint8_t { X2 = 0, X4 = 1, Unlimited = 2 };
enum class AudioMode : std::uint8_t { On = 0, Muted = 1, Off = 2 };
enum class Pacing : std::uint8_t { AudioClocked = 0, WallClock = 1 };
enum class ResumeMode : std::uint8_t { Ask = 0, Always = 1, Off = 2 };
enum class LibraryTab : std::uint8_t { All = 0, Recent = 1, Favourites = 2 };

// The file texts of each value, indexed by its code.
inline constexpr std::array<std::string_view, 4> kPictureFilterTexts{"none", "scanlines", "frame_blend", "ntsc"};
inline constexpr std::array<std::string_view, 2> kPixelAspectTexts{"square", "8:7"};
inline constexpr std::array<std::string_view, 3> kFfLimitTexts{"x2", "x4", "unlimited"};
inline constexpr std::array<std::string_view, 3> kAudioModeTexts{"on", "muted", "off"};
inline constexpr std::array<std::string_view, 2> kPacingTexts{"audio_clocked", "wall_clock"};
inline constexpr std::array<std::string_view, 3> kResumeModeTexts{"ask", "always", "off"};
inline constexpr std::array<std::string_view, 3> kLibraryTabTexts{"all", "recent", "favourites"};

std::string_view value_text(PictureFilter v);
std::string_view value_text(PixelAspect v);
std::string_view value_text(FfLimit v);
std::string_view value_text(AudioMode v);
std::string_view value_text(Pacing v);
std::string_view value_text(ResumeMode v);
std::string_view value_text(LibraryTab v);

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};

// Each keyboard player's default (key code, button bit) pairs, in the order
// they are handed to KeyBindings::from_pairs.
using KeyPair = std::pair<std::uint8_t, std::uint16_t>;
inline constexpr std::array<KeyPair, 8> kDefaultKeysP1{
    {{35, 0x01}, {33, 0x02}, {83, 0x04}, {69, 0x08}, {54, 0x10}, {51, 0x20}, {52, 0x40}, {53, 0x80}}};
inline constexpr std::array<KeyPair, 8> kDefaultKeysP2{
    {{16, 0x01}, {15, 0x02}, {1, 0x04}, {2, 0x08}, {32, 0x10}, {28, 0x20}, {10, 0x40}, {13, 0x80}}};

// The settings.toml keys in record order: the order in which the reader
// reads and the writer replaces them.
inline constexpr std::array<std::string_view, 24> kSettingsKeys{
    "picture",         "filter",       "crop_overscan", "pixel_aspect",  "ff_limit",        "volume",
    "library_folders", "audio_device", "audio",         "pacing",        "autosave_frames", "keymap",
    "keymap_p2",       "hotkeys",      "gamepad",       "gamepad_ports", "zapper",          "four_score",
    "rewind_seconds",  "run_ahead",    "resume",        "library_tab",   "favourites",      "window",
};

struct Settings {
  PictureSize picture;
  PictureFilter filter = PictureFilter::None;
  bool crop_overscan = false;
  PixelAspect pixel_aspect = PixelAspect::Square;
  FfLimit ff_limit = FfLimit::X4;
  std::uint8_t volume = 10;
  std::vector<std::filesystem::path> library_folders;
  std::optional<std::string> audio_device;
  AudioMode audio = AudioMode::On;
  Pacing pacing = Pacing::AudioClocked;
  std::uint64_t autosave_frames = 60;
  trellis::BindingMap keymap;
  trellis::BindingMap keymap_p2;
  HotkeyBindings hotkeys;
  trellis::BindingMap gamepad;
  std::vector<std::string> gamepad_ports;
  bool zapper = false;
  bool four_score = false;
  std::uint32_t rewind_seconds = 10;
  std::uint8_t run_ahead = 0;
  ResumeMode resume = ResumeMode::Ask;
  LibraryTab library_tab = LibraryTab::All;
  std::vector<std::filesystem::path> favourites;
  std::optional<WindowSize> window;

  // settings.toml's top-level table as read at start-up; null when empty
  // (file_table() in settings_toml.h reads it).
  std::unique_ptr<SettingsFileTable> file_table;
  // The record as read from the file and right after the command-line
  // options were laid over it; filled once at start-up.
  std::unique_ptr<std::pair<Settings, Settings>> loaded_and_overridden;

  // The defaults, with empty file_table and nothing loaded.
  static Settings defaults();

  Settings();
  Settings(Settings&&) noexcept;
  Settings& operator=(Settings&&) noexcept;
  Settings(const Settings& o);
  Settings& operator=(const Settings& o);
  ~Settings();

  // A deep copy, loaded_and_overridden included.
  Settings clone() const { return *this; }

  // Equal when the 24 key fields are; file_table and loaded_and_overridden
  // take no part.
  bool operator==(const Settings& o) const;
};

// The settings' library folders and favourites as absolute paths. A relative
// one (written by hand, or by an older version) names what it has always
// named during a run: the place under the folder the program starts in.
void make_settings_paths_absolute(Settings& settings);

// The record as settings.toml is to hold it: command-line overrides the
// user has not changed since start-up go back to what the file had.
Settings file_form(const Settings& settings);

// The whole settings.toml text for the record's file form: the header line,
// then the record's keys and the file's unknown keys. Folders and favourites
// whose paths are not UTF-8 are left out (TOML cannot hold them).
base::Result<std::string> encode_settings(const Settings& settings);

// Writes the record's file form as settings.toml (creating its folder)
// atomically, whole. A text its reader would refuse is not written. When
// settings.toml is a link, the file it leads to is replaced and the link kept.
base::Result<void> write_settings(const Settings& settings, const std::filesystem::path& settings_path);

// Lays this run's changes over the file as another instance may have left
// it: each key of `ours` that differs from `baseline` takes our value, the
// favourites and library folders take only our additions and removals, and
// every other key and the unknown keys stay as `on_disk` has them.
Settings merge_settings(const Settings& ours, const Settings& baseline, Settings on_disk);

// Why settings.toml holds none of this run's latest changes; the settings
// screen says so.
enum class SettingsUnsaved : std::uint8_t {
  None,
  // Could not be read nor kept as ".bad": not written this run.
  KeptAsIs,
  // The last save failed.
  Failed,
  // The last save would have made a file larger than its reader takes.
  TooLarge,
};

// What this run knows of settings.toml, which other instances of the
// program may save at any time.
struct SettingsSync {
  // The file as this run last read or wrote it, its unknown keys included;
  // what a save writes whole when the file has gone or could not be used.
  // None before the file was read: then every key counts as this run's
  // change.
  std::optional<Settings> baseline;
  // Unusable content of the file already kept as ".bad".
  std::optional<trellis::ContentMark> kept;
  SettingsUnsaved unsaved = SettingsUnsaved::None;
};

// The settings screen's line for an unsaved state; none when saved.
std::optional<std::string> unsaved_note(SettingsUnsaved unsaved);

// Saves what this run changed since it last read or wrote settings.toml,
// merged into the file as it is now, under the folder's lock; nothing when
// nothing changed. A file (or folder) that has gone, or that could not be
// used and was kept as ".bad", is written again whole from this run's view.
// The favourites other instances saved are taken into `settings`. A failure
// is printed as a warning, noted in `sync` and leaves the old file whole; a
// path left out of the file is named once per run through `unstorable`.
void save_settings(Settings& settings, const std::optional<std::filesystem::path>& settings_path, SettingsSync& sync,
                   trellis::UnstorablePaths& unstorable);

// settings.toml's path: "larkspire" in the user's settings folder; none when
// that folder cannot be obtained.
std::optional<std::filesystem::path> settings_file_path();

}  // namespace larkspire
