/*
 * Keeps one game's cheat rows as plain values, turns them into console patches and page rows, and
 * moves them to and from a TOML file beside the ROM. Reading yields either rows or a reason for
 * having none; state_of condenses that into the state each save consults and may change, so the
 * same state variable has to travel from the read through the later saves. The editing functions
 * only change the row list: they neither set the dirty flag nor save, which is left to the caller.
 * Cheats are matched by normalized code, so differences in case, dashes or spacing do not split
 * one cheat into two.
 */
#include "cheats/game_cheats.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/print.h"
#include "prefs/files.h"
#include "prefs/shared_files.h"
#include "prefs/toml_read.h"
#include "slots/slots.h"
#include "text/utf8.h"

namespace larkspire {

namespace {

// A cheats file is a few kilobytes; a larger one is not read into memory.
constexpr std::uintmax_t kMaxCheatsFileBytes = 4u << 20;

constexpr std::string_view kFileHeader =
    "# Game Genie codes for this game. Edited by the pause menu's CHEATS page.\n\n";

// Touches only the bytes "a" to "z" and ignores the locale. The bytes of a multi-byte UTF-8
// character all lie outside that range and pass unchanged.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool parses(std::string_view code) { return nes::parse_cheats(code).has_value(); }

// A TOML basic string.
void append_toml_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Unsigned, since a plain char may be negative: a UTF-8 byte would then pass the c < 0x20 test
    // below and be escaped.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", c);
        else
          out += ch;
    }
  }
  out += '"';
}

}  // namespace

std::filesystem::path cheats_path(std::string_view rom_path) {
  return trellis::beside_rom(rom_path, trellis::companion_stem(rom_path) + ".cheats.toml");
}

// Neither parses the code nor looks for an equal row. A code that does not parse stays in the
// list, where cheat_list_rows marks it bad and compile_cheats passes over it.
void add_cheat(std::vector<CheatRow>& rows, std::string_view code, std::string_view name) {
  rows.push_back({ascii_upper(trellis::trim_white(code)), std::string(trellis::trim_white(name)), true});
}

void remove_cheat(std::vector<CheatRow>& rows, std::size_t index) {
  if (index < rows.size()) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
}

std::vector<nes::Cheat> compile_cheats(std::span<const CheatRow> rows) {
  std::vector<nes::Cheat> out;
  for (const auto& row : rows) {
    if (!row.on) continue;
    if (auto patches = nes::parse_cheats(row.code)) out.insert(out.end(), patches->begin(), patches->end());
  }
  return out;
}

std::optional<std::string> recompile_cheats(std::span<const CheatRow> rows, bool& dirty) {
  if (!dirty) return std::nullopt;
  dirty = false;
  // Counts patches, not rows: one row that parses to two patches gives "2 CHEATS ON", and a list
  // whose only active row does not parse gives "CHEATS OFF".
  std::size_t n = compile_cheats(rows).size();
  if (n == 0) return "CHEATS OFF";
  if (n == 1) return "1 CHEAT ON";
  return fmt::format("{} CHEATS ON", n);
}

std::string normalize_cheat_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    // next_char moves i past the character it returns, so start to i spans exactly its bytes and a
    // multi-byte character is copied whole. For example, "sxi-opo" becomes "SXIOPO".
    char32_t c = trellis::next_char(text, i);
    if (c == U'-' || trellis::is_white_space(c)) continue;
    if (c >= U'a' && c <= U'z')
      out += static_cast<char>(c - U'a' + U'A');
    else
      out.append(text.substr(start, i - start));
  }
  return out;
}

std::vector<CheatListRow> cheat_list_rows(std::span<const CheatRow> rows) {
  std::vector<CheatListRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // Rows read from the file are not trimmed, so a name may be nothing but white space; such a
    // row is labelled with its code.
    bool named = !trellis::trim_white(row.name).empty();
    out.push_back({named ? row.name : row.code, row.code, row.on, !parses(row.code)});
  }
  return out;
}

std::vector<CheatListRow> mark_listed_cheats(std::span<const CheatRow> rows, std::span<const CheatDbEntry> db) {
  // Normalized once up front, so the loop over the built-in list only has to normalize its own
  // entry and search.
  std::vector<std::string> on_codes;
  for (const auto& row : rows)
    if (row.on) on_codes.push_back(normalize_cheat_text(row.code));
  std::vector<CheatListRow> out;
  out.reserve(db.size());
  for (const auto& entry : db) {
    std::string norm = normalize_cheat_text(entry.code);
    bool on = std::find(on_codes.begin(), on_codes.end(), norm) != on_codes.end();
    // Built-in codes are not parsed here, so none is flagged bad.
    out.push_back({entry.description, entry.code, on, false});
  }
  return out;
}

void toggle_database_cheat(std::vector<CheatRow>& rows, std::span<const CheatDbEntry> db, std::size_t index) {
  if (index >= db.size()) return;
  std::string norm = normalize_cheat_text(db[index].code);
  // Rows that are off match too, so switching a cheat back on reuses its row and the name it
  // carries instead of appending a duplicate.
  for (auto& row : rows) {
    if (normalize_cheat_text(row.code) == norm) {
      row.on = !row.on;
      return;
    }
  }
  add_cheat(rows, db[index].code, db[index].description);
}

CheatPagePosition newest_cheat_position(std::size_t game_rows, bool has_builtin, std::size_t scroll) {
  CheatPagePosition p;
  // game_rows already counts the new row. With 12 game rows and built-in cheats, rows 0 and 1 are
  // the fixed ones and the new cheat is row 13; from scroll 0 the page then moves to 13 - 9 = 4.
  p.selected = game_rows + (has_builtin ? 1 : 0);
  p.scroll = scroll;
  if (p.selected < p.scroll) p.scroll = p.selected;
  if (p.selected >= p.scroll + kCheatPageRows) p.scroll = p.selected - (kCheatPageRows - 1);
  // Keeps the page full when the old scroll lay too far down: a scroll of 20 is first cut to 13,
  // which would show the last row alone, then to 14 - 10 = 4.
  std::size_t total = p.selected + 1;
  std::size_t max_scroll = total > kCheatPageRows ? total - kCheatPageRows : 0;
  if (p.scroll > max_scroll) p.scroll = max_scroll;
  return p;
}

CheatsFile read_cheats_file(const std::filesystem::path& path, std::string_view rom_path) {
  CheatsFile out;
  auto text = trellis::read_beside_rom(path, rom_path, kMaxCheatsFileBytes);
  if (!text) {
    // A missing file is no error: it gives no rows and no reason, and state_of calls it Usable.
    if (!text.error().missing()) out.unreadable = text.error().reason;
    return out;
  }
  auto doc = trellis::parse_toml(*text, kMaxCheatsFileBytes);
  if (!doc) {
    out.malformed = doc.error().full();
    return out;
  }
  const toml::node* codes = doc->get("code");
  if (!codes) return out;
  const toml::array* list = codes->as_array();
  if (!list) {
    out.malformed = "\"code\" is not an array of tables";
    return out;
  }
  // Rows gather here and reach the result only after the last entry passes, so one bad entry
  // yields a reason and no rows, never half a list.
  std::vector<CheatRow> rows;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const toml::table* entry = list->get(i)->as_table();
    // Entries are numbered from 1 for the player: a fault in the second table reads "code entry 2:
    // ...".
    auto bad = [&](std::string_view what) {
      out.malformed = fmt::format("code entry {}: {}", i + 1, what);
      return out;
    };
    if (!entry) return bad("not a table");
    CheatRow row;
    const toml::node* code = entry->get("code");
    if (!code) return bad("missing key \"code\"");
    if (!code->is_string()) return bad("\"code\" is not a string");
    row.code = **code->as_string();
    if (const toml::node* name = entry->get("name")) {
      if (!name->is_string()) return bad("\"name\" is not a string");
      row.name = **name->as_string();
    }
    // Without an "on" key the row keeps CheatRow's default and is switched on.
    if (const toml::node* on = entry->get("on")) {
      if (!on->is_boolean()) return bad("\"on\" is not a boolean");
      row.on = **on->as_boolean();
    }
    rows.push_back(std::move(row));
  }
  out.rows = std::move(rows);
  return out;
}

std::string cheats_file_text(std::span<const CheatRow> rows) {
  std::string out(kFileHeader);
  if (rows.empty()) {
    out += "code = []\n";
    return out;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += "[[code]]\ncode = ";
    append_toml_string(out, rows[i].code);
    out += '\n';
    // An empty name is left out; reading the file back gives the same empty name.
    if (!rows[i].name.empty()) {
      out += "name = ";
      append_toml_string(out, rows[i].name);
      out += '\n';
    }
    out += rows[i].on ? "on = true\n" : "on = false\n";
  }
  return out;
}

CheatsFileState state_of(const CheatsFile& file) {
  if (file.unreadable) return CheatsFileState::Unreadable;
  if (file.malformed) return CheatsFileState::Malformed;
  return CheatsFileState::Usable;
}

base::Result<void> write_cheats_file(const std::filesystem::path& path, std::span<const CheatRow> rows,
                                     CheatsFileState& state, std::string_view rom_path) {
  if (state == CheatsFileState::Unreadable)
    return base::fail(
        fmt::format("{} could not be read when the game opened; it is kept, not written over", path.string()));
  std::error_code ec;
  // symlink_status looks at the name itself, so even a link that points nowhere counts as
  // existing.
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  // An empty list is still written over an existing file; otherwise cheats the player removed
  // would return at the next start.
  if (rows.empty() && !exists) return {};
  // A file its reader refuses would cost the player every cheat in it at
  // the next start; the one on disk stays as it is.
  const std::string text = cheats_file_text(rows);
  // Comes before the ".bad" copy, so a refusal changes neither the disk nor the state.
  if (std::optional<std::string> why = trellis::unreadable_when_written(text, kMaxCheatsFileBytes))
    return std::unexpected(base::Error(*why).context("not saving " + path.string()));
  if (state == CheatsFileState::Malformed && exists) {
    // Either failure here returns with the state still Malformed, so the next save tries to keep
    // the copy again before it overwrites anything.
    auto bytes = trellis::read_beside_rom(path, rom_path, kMaxCheatsFileBytes);
    if (!bytes) return base::fail(fmt::format("reading {}: {}", path.string(), bytes.error().reason));
    if (auto kept = trellis::keep_bad_copy(path, *bytes); !kept) return std::unexpected(std::move(kept.error()));
  }
  // Set before the write because the copy is already kept: should the write fail, the next save
  // need not make another.
  state = CheatsFileState::Usable;
  return trellis::write_beside_rom(path, rom_path, text);
}

std::optional<std::string> store_cheats_file(const std::filesystem::path& path, std::span<const CheatRow> rows,
                                             CheatsFileState& state, std::string_view rom_path) {
  auto written = write_cheats_file(path, rows, state, rom_path);
  // No message means the rows were saved or there was nothing to write.
  if (written) return std::nullopt;
  base::print(stderr, "cheats: {}\n", written.error().full());
  return "CHEATS NOT SAVED";
}

}  // namespace larkspire
