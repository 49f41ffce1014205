// The pause overlay: its state record, held by the running game's session
// while the game is paused with the menu open, and its drawing onto the
// overlay layer over the dimmed game picture. What the keys do on each page
// is the application's per-frame update.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "overlay/mod.h"

namespace larkspire {

enum class PausePage : std::uint8_t {
  MainMenu = 0,
  SaveSlot = 1,
  LoadSlot = 2,
  CheatList = 3,
  AddCode = 4,
  KnownCheats = 5,
};

// One row of the game's cheat list or of the built-in codes for the game.
struct CheatLine {
  std::string label;
  std::string code;
  bool on = false;
  bool bad = false;  // the code does not parse; never set for built-in codes
  bool operator==(const CheatLine&) const = default;
};

// A short line shown in place of the hints for one and a half seconds.
struct OverlayMessage {
  std::string text;
  std::chrono::steady_clock::time_point set_at;
  // It says that what the player asked for was not done.
  bool failure = false;
};

// Both cheat lists show this many rows at a time.
inline constexpr std::size_t kPauseListRows = 10;

struct PauseOverlay {
  std::optional<std::size_t> delete_armed;  // cheat-list row of the first delete press
  std::vector<CheatLine> cheats;
  std::string code_text;
  std::string name_text;
  std::optional<std::string> form_error;
  std::uint8_t form_field = 0;  // 0 code, 1 name
  std::vector<CheatLine> known;
  std::optional<OverlayMessage> message;
  std::uint64_t menu_cursor = 0;
  std::uint64_t slot_bank = 0;
  std::uint64_t slot_column = 0;
  std::uint64_t cheat_cursor = 0;
  std::uint64_t cheat_scroll = 0;
  std::uint64_t known_cursor = 0;
  std::uint64_t known_scroll = 0;
  PausePage page = PausePage::MainMenu;

  // Rows before the game's cheats: ADD CODE, and the known-cheats row when
  // the game has built-in codes.
  std::size_t leading_rows() const { return known.empty() ? 1 : 2; }
  std::size_t cheat_rows() const { return leading_rows() + cheats.size(); }
  // The slot the slot pages point at, 1..8.
  std::uint8_t chosen_slot() const { return static_cast<std::uint8_t>((slot_bank & 1) * 4 + (slot_column & 3) + 1); }
};

// The overlay as the pause action opens it: main menu, the slot pages on
// `current_slot` (1..8; 0 means slot 1), everything else empty.
PauseOverlay new_pause_overlay(std::uint8_t current_slot, std::vector<CheatLine> cheats, std::vector<CheatLine> known);

// How long a message of the hint panel shows.
inline constexpr std::chrono::milliseconds kOverlayMessageLife{1500};

// Whether a message set at `set_at` still shows at `now`: under 1.5 s, a
// time in the future counting as none passed.
bool overlay_message_shows(std::chrono::steady_clock::time_point set_at, std::chrono::steady_clock::time_point now);

// "m:ss", or "h:mm:ss" from one hour on.
std::string slot_play_time(std::uint64_t seconds);

// Draws the menu, the page and the hint bar onto the layer, which already
// holds the dimmed game picture.
void draw_pause_overlay(const PauseOverlay& overlay, std::span<uint16_t> layer, const SlotPreviews& previews,
                        std::chrono::steady_clock::time_point now);

}  // namespace larkspire
