// The pause menu's input handling: one frame's keys, typed characters and
// interface events move the overlay's cursors, switch its pages and edit the
// add-code form, and are reduced to at most one action for the application
// to carry out on the session.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "app/update.h"
#include "cheats/cheat.h"
#include "overlay/mod.h"
#include "overlay/pause.h"
#include "settings/hotkeys.h"

namespace larkspire {

struct PauseAction {
  enum class Kind : std::uint8_t {
    None = 0,
    Resume = 1,
    SaveSlot = 2,
    LoadSlot = 3,
    Reset = 4,
    OpenSettings = 5,
    OpenBench = 6,
    Quit = 7,
    ToggleCheat = 8,
    DeleteCheat = 9,
    AddCheat = 10,
    ToggleKnown = 11,
  };
  Kind kind = Kind::None;
  std::uint8_t slot = 0;  // SaveSlot, LoadSlot: 1..8
  std::size_t index = 0;  // ToggleCheat, DeleteCheat: into the game's cheats; ToggleKnown: into the known codes
  std::string code;       // AddCheat
  std::string name;       // AddCheat

  static PauseAction of(Kind kind) { return with_index(kind, 0); }
  static PauseAction with_slot(Kind kind, std::uint8_t slot) {
    PauseAction a;
    a.kind = kind;
    a.slot = slot;
    return a;
  }
  static PauseAction with_index(Kind kind, std::size_t index) {
    PauseAction a;
    a.kind = kind;
    a.index = index;
    return a;
  }
  static PauseAction add_cheat(std::string code, std::string name) {
    PauseAction a;
    a.kind = Kind::AddCheat;
    a.code = std::move(code);
    a.name = std::move(name);
    return a;
  }

  bool operator==(const PauseAction&) const = default;
};

// One frame's input as the pause menu reads it.
struct PauseInput {
  std::span<const MenuEvent> menu_events;
  std::span<const char32_t> typed;
  std::span<const std::uint8_t> keys_pressed;
  std::span<const std::uint8_t> keys_repeated;
};

// Window key codes the add-code form and the cheat list answer to.
inline constexpr std::uint8_t kKeyBackspace = 66;
inline constexpr std::uint8_t kKeyDelete = 67;
inline constexpr std::uint8_t kKeyEnter = 69;
inline constexpr std::uint8_t kKeyEscape = 70;
inline constexpr std::uint8_t kKeyNumPadEnter = 101;

// The longest code and name the form takes: bytes for the code (it holds
// ASCII only), characters for the name.
inline constexpr std::size_t kCheatCodeLimit = 16;
inline constexpr std::size_t kCheatNameLimit = 15;

// What the frame's hotkeys ask of an open overlay. On the add-code page none
// count, so that typing cannot trigger them.
struct PauseHotkeys {
  bool bench = false;
  bool save_states = false;
  bool frame_step = false;
  bool pause = false;
};
PauseHotkeys pause_hotkeys(PausePage page, std::span<const HotkeyAction> actions);

// The form's text for a refused code.
std::string cheat_error_text(const nes::CheatError& error);

// The first row to show of a list of `rows` rows, ten at a time, so that the
// cursor is visible and the list never ends early.
std::uint64_t scroll_to_show(std::uint64_t cursor, std::uint64_t scroll, std::uint64_t rows);

// Drops an expired message, then handles the page: cursors, page changes and
// the add-code form change in place; the frame's outcome is returned.
// `previews` are the game's slots 1..8, for the load page's check.
PauseAction handle_pause_page(PauseOverlay& overlay, const PauseInput& input, const SlotPreviews& previews,
                              std::chrono::steady_clock::time_point now);

}  // namespace larkspire
