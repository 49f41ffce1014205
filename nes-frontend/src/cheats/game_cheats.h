// A game's own cheat list: the rows the player typed or picked from the
// built-in list, their cheats file "{stem}.cheats.toml" beside the ROM, and
// the operations behind the pause overlay's cheat pages. Everything works on
// the row list and plain values; the session owns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cheatdb/cheatdb.h"
#include "cheats/cheat.h"

namespace larkspire {

struct CheatRow {
  std::string code;  // one or more codes joined by "+"
  std::string name;  // empty for none
  bool on = true;
  bool operator==(const CheatRow&) const = default;
};
// A cheat as the cheats file stores it: the same fields.
using CheatEntry = CheatRow;

// A row of the overlay's cheat-list or known-cheats page.
struct CheatListRow {
  std::string label;
  std::string code;
  bool on = false;
  bool bad = false;  // the code does not parse
  bool operator==(const CheatListRow&) const = default;
};

std::filesystem::path cheats_path(std::string_view rom_path);

// Appends a row: the code trimmed and its ASCII letters upper-cased, the
// name trimmed, switched on.
void add_cheat(std::vector<CheatRow>& rows, std::string_view code, std::string_view name);
// Removes the row at `index`; an index past the list does nothing.
void remove_cheat(std::vector<CheatRow>& rows, std::size_t index);
// The patches of the rows that are on, in list order; codes that do not
// parse contribute nothing.
std::vector<nes::Cheat> compile_cheats(std::span<const CheatRow> rows);
// The notice after the list changed ("CHEATS OFF", "1 CHEAT ON", "{} CHEATS
// ON"), or none when `dirty` is clear; clears `dirty`.
std::optional<std::string> recompile_cheats(std::span<const CheatRow> rows, bool& dirty);
// White space and "-" dropped, ASCII letters upper-cased.
std::string normalize_cheat_text(std::string_view text);

std::vector<CheatListRow> cheat_list_rows(std::span<const CheatRow> rows);
// One row per built-in cheat, on when a row that is on has the same code.
std::vector<CheatListRow> mark_listed_cheats(std::span<const CheatRow> rows, std::span<const CheatDbEntry> db);
// Flips the first row with the built-in cheat's code, or adds it.
void toggle_database_cheat(std::vector<CheatRow>& rows, std::span<const CheatDbEntry> db, std::size_t index);

// Where the cheat page's selection and scroll go after a code was added:
// the last row (after ADD CODE and, with built-in cheats, the KNOWN CHEATS
// row), scrolled into the 10 visible rows.
struct CheatPagePosition {
  std::size_t selected = 0;
  std::size_t scroll = 0;
  bool operator==(const CheatPagePosition&) const = default;
};
inline constexpr std::size_t kCheatPageRows = 10;
CheatPagePosition newest_cheat_position(std::size_t game_rows, bool has_builtin, std::size_t scroll);

// Reading the cheats file at game start.
struct CheatsFile {
  std::vector<CheatRow> rows;
  // The file exists but is not a cheats document (not UTF-8, not TOML, an
  // entry of another shape): the reason, printed as "warning: {path}:
  // {reason}". It is kept as a ".bad" copy (keep_bad_copy) before the first
  // save overwrites it.
  std::optional<std::string> malformed;
  // The file exists but could not be read (no permission, not a regular
  // file, too large, a link, the ROM itself): the reason. It is never
  // written over this run.
  std::optional<std::string> unreadable;
};
// The cheats file beside the game's ROM; a link at its name is not followed,
// and when `rom_path` is given the ROM itself is never read as one.
CheatsFile read_cheats_file(const std::filesystem::path& path, std::string_view rom_path = {});

// What the cheats file was found to be when the game opened, for its saves.
enum class CheatsFileState : std::uint8_t { Usable, Malformed, Unreadable };
CheatsFileState state_of(const CheatsFile& file);

// The file's whole text for these rows.
std::string cheats_file_text(std::span<const CheatRow> rows);

// Writes the rows to the cheats file (atomically). Writes nothing when there
// are no rows and no file yet. A Malformed file is first kept as a ".bad"
// copy (keep_bad_copy) and the state becomes Usable; if
// that fails the file is not overwritten. An Unreadable file is never
// overwritten, nor is a link at its name, nor (`rom_path` given) the ROM;
// nor is anything written that read_cheats_file would refuse (larger than
// it reads). Errors carry "writing {}", "keeping {}", "not saving {}" or say
// why the file is kept.
base::Result<void> write_cheats_file(const std::filesystem::path& path, std::span<const CheatRow> rows,
                                     CheatsFileState& state, std::string_view rom_path = {});

// The save step behind every change of the list: writes the file and, on
// failure, prints "cheats: {:#}" and returns the overlay's message
// "CHEATS NOT SAVED".
std::optional<std::string> store_cheats_file(const std::filesystem::path& path, std::span<const CheatRow> rows,
                                             CheatsFileState& state, std::string_view rom_path = {});

}  // namespace larkspire
