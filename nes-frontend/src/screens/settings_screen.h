// The settings screen's state and row model: three pages of rows (keycaps,
// option choices, the volume, library folders and two buttons), the labels
// each option row offers, and the operations that change the settings in
// place. The drawing fills the layout-dependent parts (hit areas, tab and
// column rectangles, scroll limits) that clicks and scrolling read back.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "drawings/drawing.h"
#include "input/bindings.h"
#include "session/ui_helpers.h"
#include "settings/hotkeys.h"
#include "settings/settings.h"

namespace larkspire {

enum class SettingsRowKind : std::uint16_t {
  Binding = 0,
  Player = 1,
  PictureSize = 2,
  Filter = 3,
  Overscan = 4,
  PixelShape = 5,
  FastForwardLimit = 6,
  Volume = 7,
  LibraryFolder = 8,
  AddFolder = 9,
  AudioDevice = 10,
  Audio = 11,
  Pacing = 12,
  Autosave = 13,
  OpenFolder = 14,
  Rewind = 15,
  ControllerPort2 = 16,
  FourScore = 17,
  RunAhead = 18,
  Resume = 19,
  None = 0xFFFF,
};

// Keycap columns of a Binding row.
inline constexpr std::uint8_t kColumnKey = 0;
inline constexpr std::uint8_t kColumnPad = 1;
inline constexpr std::uint8_t kColumnHotkey = 2;
inline constexpr std::uint8_t kColumnFastForward = 3;
inline constexpr std::uint8_t kNotCapturing = 255;

struct SettingsRow {
  SettingsRowKind kind = SettingsRowKind::None;
  std::uint8_t column = 0;   // Binding: 0 key, 1 pad button, 2 hotkey, 3 fast-forward key
  std::uint8_t action = 0;   // Binding column 2: the hotkey action
  std::uint16_t bit = 0;     // Binding columns 0 and 1: the controller button
  std::uint64_t folder = 0;  // LibraryFolder: index into library_folders

  static SettingsRow of(SettingsRowKind k) { return {k}; }
  static SettingsRow binding(std::uint8_t column, std::uint8_t action, std::uint16_t bit) {
    return {SettingsRowKind::Binding, column, action, bit, 0};
  }
  static SettingsRow library_folder(std::uint64_t i) { return {SettingsRowKind::LibraryFolder, 0, 0, 0, i}; }
  bool operator==(const SettingsRow&) const = default;
};

// Whether two rows stand for the same thing on a page: the same kind and,
// for folders the same folder, for keycaps the same keycap.
bool same_row(const SettingsRow& a, const SettingsRow& b);

// A keycap's identity: the three fields of its Binding row.
struct KeycapId {
  std::uint8_t column = kNotCapturing;
  std::uint8_t action = 0;
  std::uint16_t bit = 0;
  bool operator==(const KeycapId&) const = default;
};

// Whether two identities name the same keycap (fields that do not matter
// for the column are ignored).
bool same_keycap(const KeycapId& a, const KeycapId& b);

// A keycap that lost its key to another is highlighted for a moment.
struct KeycapFlash {
  KeycapId id;
  std::chrono::steady_clock::time_point time;
};
inline constexpr std::chrono::milliseconds kFlashLength{250};

enum class SettingsHitAction : std::uint64_t { Activate = 0, ChooseOption = 1, VolumeBar = 2, RemoveFolder = 3 };

struct SettingsHit {
  SettingsHitAction action = SettingsHitAction::Activate;
  std::uint64_t position = 0;
  SettingsRow row;
  HitRect rect;
  std::uint64_t column = 0;
};

struct SettingsFocus {
  std::uint64_t column = 0;
  HitRect rect;
};

// What the settings operations are handed: the settings and the live
// bindings they edit, and the audio devices that can be chosen.
struct SettingsContext {
  Settings& settings;
  trellis::KeyBindings& keys_p1;
  trellis::KeyBindings& keys_p2;
  trellis::PadBindings& pads;
  HotkeyList& hotkeys;
  const std::vector<std::string>& audio_devices;
};

struct SettingsOutcome {
  enum class Kind : std::uint8_t { Unchanged = 0, Changed = 1, Leave = 2, OpenFolder = 3 };
  Kind kind = Kind::Unchanged;
  std::filesystem::path path;  // OpenFolder only

  static SettingsOutcome unchanged() { return {}; }
  static SettingsOutcome changed(bool c = true) { return {c ? Kind::Changed : Kind::Unchanged, {}}; }
};

inline bool within_rect(const HitRect& r, float x, float y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

struct SettingsScreen {
  std::optional<SettingsFocus> focus;
  std::vector<KeycapFlash> flashes;
  trellis::Drawing controller;
  std::vector<SettingsHit> hits;
  std::optional<std::string> typed_path;
  SettingsRow edited_row;
  std::optional<std::filesystem::path> game_folder;
  SettingsRow cursor_row;
  std::uint64_t page = 0;
  std::array<std::uint64_t, 3> cursors{};
  std::uint64_t player = 0;
  std::array<HitRect, 3> tab_rects{};
  std::array<HitRect, 2> column_rects{};
  std::array<float, 2> scroll{};
  std::array<float, 2> content_height{};
  std::array<float, 2> last_mouse{-1.0f, -1.0f};
  KeycapId capture;
  bool cursor_moved = false;
  // Set while settings.toml holds none of the latest changes: the footer
  // says so in place of the key hints.
  std::optional<std::string> unsaved_note;

  // A fresh screen with the built-in controller drawing.
  static SettingsScreen create();

  bool capturing() const { return capture.column != kNotCapturing; }
  std::optional<SettingsRow> current_row(const std::vector<std::filesystem::path>& folders) const;
  bool apply_option(SettingsRowKind kind, std::uint64_t position, SettingsContext& ctx);
  bool step_option(SettingsRowKind kind, std::int32_t delta, bool wrap, SettingsContext& ctx);
  SettingsOutcome activate_row(const SettingsRow& row, SettingsContext& ctx);
  void select_row(const std::vector<std::filesystem::path>& folders, const SettingsRow& row);
  SettingsOutcome click(float x, float y, SettingsContext& ctx);
  bool remove_folder(std::uint64_t index, Settings& settings);
  bool commit_folder_entry(std::vector<std::filesystem::path>& folders);
  // Page change: drops the capture, the typed path, the scroll offsets and
  // the hits of the page that was shown.
  void turn_to(std::uint64_t new_page);
  // The volume bar clicked at x: the volume from the bar's proportion.
  bool click_volume(float x, const HitRect& bar, Settings& settings);
};

std::vector<SettingsRow> settings_page_rows(std::uint64_t page, const std::vector<std::filesystem::path>& folders);
std::vector<std::string> option_labels(SettingsRowKind kind, const SettingsContext& ctx);
std::optional<std::uint64_t> option_value_index(SettingsRowKind kind, std::uint64_t player, const SettingsContext& ctx);

// Left and right on the volume row; true when the volume moved.
bool step_volume(Settings& settings, std::int32_t delta);

}  // namespace larkspire
