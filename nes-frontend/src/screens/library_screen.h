// The library screen: a grid of cartridge cards (the game in the console,
// then the games of the chosen tab that match the FIND text), a drawn
// television showing the selected game, and its details. This is the
// screen's state and the operations that decide what the grid holds and
// which game is selected; the drawing is in library_screen_draw.cpp and the
// input handling in app/library_actions. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/raster.h"
#include "drawings/drawing.h"
#include "library/library.h"
#include "library/paths.h"
#include "session/ui_helpers.h"
#include "settings/settings.h"
#include "slots/slots.h"

namespace larkspire {

// What the newest loadable save state of a game says, for LAST STATE.
struct LibraryCard {
  bool has_state = false;
  uint64_t frames = 0;
  uint64_t play_secs = 0;
  std::chrono::sys_seconds saved_at{};
  std::filesystem::path path;  // the game these facts were read for
  uint8_t slot = 0;            // the slot they are of
};

struct CardHit {
  float x = 0, y = 0, width = 0, height = 0;
  std::filesystem::path path;
};

struct TabHit {
  float x = 0, y = 0, width = 0, height = 0;
  LibraryTab tab = LibraryTab::All;
};

// A card thumbnail and the picture id it was scaled from.
struct CardThumb {
  uint64_t id = 0;
  std::vector<uint8_t> rgb;  // 52 x 78 x 3
};

// What the player's last action here came to when it failed: a game that
// could not start, a game that ended without its battery save.
struct LibraryMessage {
  std::string text;
  std::chrono::steady_clock::time_point shown_at;
};

// A library message stays in the footer at least this long, and then until
// the player does something.
inline constexpr std::chrono::milliseconds kLibraryMessageLife{1500};

// The filtered view of the library: indices into its entry list. Row 0 is
// the console row (a grid cell even without a console game); row n >= 1 is
// rows[n - 1].
struct VisibleRows {
  std::optional<std::size_t> console;
  std::vector<std::size_t> rows;
};

inline constexpr uint32_t kThumbWidth = 52;
inline constexpr uint32_t kThumbHeight = 78;

struct LibraryScreen {
  using Clock = std::chrono::steady_clock;
  template <class T>
  using PathMap = std::unordered_map<std::filesystem::path, T, trellis::PathHash, trellis::PathEqual>;

  std::optional<LibraryCard> card;
  std::optional<LibraryMessage> message;
  std::string find;
  std::vector<CardHit> hits;
  std::vector<std::filesystem::path> favourites;
  std::vector<std::filesystem::path> recent;
  // The file each of `recent` leads to, where one is there (set with it by
  // show_recent): a game started through a linked folder is on the Recent
  // tab as the card the library shows for its file.
  std::vector<std::optional<trellis::FileId>> recent_files;
  std::vector<TabHit> tab_hits;
  trellis::Drawing tv;
  std::optional<std::filesystem::path> selected;
  std::optional<std::filesystem::path> console_seen;
  uint32_t tray_width = 0;
  uint32_t tray_height = 0;
  std::optional<trellis::Pixmap> tray;
  // Present after Eject: the console row stays empty while the library's
  // most recently played game is still the one held here.
  std::optional<std::optional<std::filesystem::path>> ejected;
  Clock::time_point last_frame{};
  Clock::time_point selected_at{};
  Clock::duration card_delay = std::chrono::milliseconds(120);
  PathMap<float> lift;
  PathMap<CardThumb> thumbs;
  uint64_t rows_per_page = 2;
  uint64_t columns = 4;
  HitRect find_rect;
  HitRect list_rect;
  std::optional<HitRect> play_rect;
  std::optional<HitRect> resume_rect;
  std::optional<HitRect> open_rect;
  std::optional<HitRect> settings_rect;
  float scroll = 0;
  float scroll_target = 0;
  float max_scroll = 0;
  bool auto_selected = false;
  bool find_focused = false;
  bool selection_changed = false;
  LibraryTab tab = LibraryTab::All;

  static LibraryScreen create(Clock::time_point now = Clock::now());

  VisibleRows filter_entries(const trellis::GameLibrary& library) const;
  // Selects the game of row n; a row that holds no game selects nothing.
  void select_row(const VisibleRows& visible, std::span<const trellis::LibraryEntry> entries, std::size_t n,
                  Clock::time_point now = Clock::now());
  // Selecting the game already selected changes nothing (no new wait for
  // LAST STATE, no scroll).
  void select_path(std::filesystem::path path, Clock::time_point now = Clock::now());
  // Reads the game's save-state slots into `card`; with the game's CRC,
  // a slot holding another game's state counts for nothing.
  void refresh_last_state(const std::filesystem::path& path, std::optional<uint32_t> game_crc);

  // Whether F3 would start the selected game from a state: it can be
  // played, and its LAST STATE, read for it, has one.
  bool offers_resume(const trellis::GameLibrary& library) const;

  // Whether the selection is the console game or one of the rows.
  bool selection_visible(const VisibleRows& visible, std::span<const trellis::LibraryEntry> entries) const;
  // The selection's grid cell: 0 for the console game, 1 + its row position
  // otherwise; none when nothing is selected or it is not shown.
  std::optional<std::size_t> selected_slot(const VisibleRows& visible,
                                           std::span<const trellis::LibraryEntry> entries) const;
};

// Whether the entry's title, subtitle or code holds the (already lower-cased)
// needle; an empty needle matches everything.
bool entry_matches(const trellis::LibraryEntry& entry, std::string_view needle);

// "" for no folder, "NAME/" for one, "NAME/ +{n}" for more.
std::string folders_label(std::span<const std::filesystem::path> folders);

// The LAST STATE facts of a slot list: the loadable slot saved last, the
// higher slot on equal times, that holds no other game's state.
LibraryCard last_state_card(const trellis::SlotList& slots, std::filesystem::path path,
                            std::optional<uint32_t> game_crc);

// The game's CRC as its entry's code gives it; none for a code that is not one.
std::optional<uint32_t> entry_crc(const trellis::LibraryEntry& entry);

// Label background and text colour of a game's cartridge.
struct LabelColours {
  trellis::Rgb background;
  trellis::Rgb text;
};
LabelColours label_colours(const trellis::LibraryEntry& entry);

// "{} KB", "{} MB" or "{:.1} MB" for a ROM of `bytes` bytes.
std::string rom_size_text(uint64_t bytes);
// "h:mm" of played seconds; "not yet" for none.
std::string played_text(uint64_t seconds);

// Draws the whole screen from scratch and records its layout, click areas
// and caches in the screen state for the next update.
void draw_library(LibraryScreen& screen, trellis::Canvas& canvas, const trellis::GameLibrary& library);

// A dashed placeholder card, with a caption "EMPTY" and a text when given.
void draw_empty_card(trellis::Canvas& canvas, float x, float y, float width, float height,
                     std::optional<std::string_view> text);

}  // namespace larkspire
