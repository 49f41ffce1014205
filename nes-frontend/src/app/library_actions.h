// The library screen's per-frame update: following the library and the game
// in the console, tabs, the FIND text, moving the selection, stars, eject,
// scrolling and hover animation, reduced to at most one action, which is
// then carried out on the application.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/update.h"
#include "screens/library_screen.h"
#include "slots/slots.h"

namespace larkspire {

enum class LibraryActionKind : uint8_t {
  None = 0,
  Play = 1,
  ResumeState = 2,
  SaveStates = 3,
  OpenFolder = 4,
  OpenSettings = 5,
  ToggleFavourite = 6,
  SetTab = 7,
  Quit = 8,
};

struct LibraryAction {
  LibraryActionKind kind = LibraryActionKind::None;
  std::filesystem::path path;        // Play, ResumeState, SaveStates, OpenFolder, ToggleFavourite
  LibraryTab tab = LibraryTab::All;  // SetTab

  static LibraryAction with_path(LibraryActionKind kind, std::filesystem::path path) {
    LibraryAction a;
    a.kind = kind;
    a.path = std::move(path);
    return a;
  }
  bool operator==(const LibraryAction&) const = default;
};

// Window key codes the library screen answers to.
inline constexpr uint8_t kLibraryKeyF2 = 37;
inline constexpr uint8_t kLibraryKeyF3 = 38;
inline constexpr uint8_t kLibraryKeyF4 = 39;
inline constexpr uint8_t kLibraryKeyF5 = 40;
inline constexpr uint8_t kLibraryKeyBackspace = 66;
inline constexpr uint8_t kLibraryKeyEnter = 69;
inline constexpr uint8_t kLibraryKeyEscape = 70;
inline constexpr uint8_t kLibraryKeyTab = 78;
inline constexpr uint8_t kLibraryKeyLeftShift = 82;
inline constexpr uint8_t kLibraryKeyRightShift = 83;
// Pad codes: North stars, the shoulder buttons switch tabs.
inline constexpr uint16_t kPadNorth = 4;
inline constexpr uint16_t kPadLeftShoulder = 7;
inline constexpr uint16_t kPadRightShoulder = 8;

// One step of the grid cursor over cells 0..n (cell 0 the console cell) in
// rows of `columns`; the same cell when the move leads nowhere.
std::size_t grid_step(std::size_t cur, std::size_t n, std::size_t columns, int dx, int dy, bool console_present);

// Reads one frame's input into the screen's state (the library's threads
// already drained); returns the action it ends with.
LibraryAction library_input(LibraryScreen& screen, const trellis::GameLibrary& library, const FrameInput& input,
                            std::chrono::steady_clock::time_point now);

// Carries out an action. A game that can't be started leaves the library
// screen as it was but for its message, which says why (standard error
// has the path); a newest state that can't be loaded leaves the game
// running from power-on, and its toast says so.
void run_library_action(App& app, const LibraryAction& action,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Shows a text in the library's footer (and prints it on standard output):
// what the player's last action came to, when it failed.
void tell_library(App& app, std::string text,
                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// What library F3's toast says when the newest state could not be loaded
// and the game started from power-on, naming the slot and why: "SLOT 3
// DAMAGED STATE: STARTED FRESH".
std::string resume_failure(uint8_t slot, const trellis::SlotError& error);

// Library F3 once the game has started: loads its newest own state and
// says which ("RESUMED SLOT 3"), or says why the game runs from power-on:
// the newest state failed to load, or the one LAST STATE showed (`shown`)
// has gone or is no longer one of its own ("SLOT 3 EMPTY: STARTED
// FRESH").
void resume_newest(App& app, std::optional<uint8_t> shown);

// The whole library screen update of one frame.
void update_library(App& app, const FrameInput& input, std::chrono::steady_clock::time_point now);

// The library screen's copies of the settings it shows: the tab (with the
// scroll reset when it changes), the favourites and the recent paths.
void sync_library_screen(App& app);
// The library screen's Recent tab takes the list: its paths, and the files
// they lead to.
void show_recent(LibraryScreen& screen, const std::vector<Played>& recent);

}  // namespace larkspire
