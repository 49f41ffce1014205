/*
 * Decides what the library grid holds, which game is selected and how facts about a game read as
 * text. `filter_entries` turns the library, the tab and the FIND text into indices into the entry
 * list, and the selection methods translate between those rows and a path. The selection is kept
 * as a path, so it survives a change of filter or a reordered list. Choosing another game sets
 * `selection_changed` for the next drawing, and `refresh_last_state` reads the save-state facts
 * that `offers_resume` then checks against the selection.
 */
#include "screens/library_screen.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "library/title.h"
#include "slots/slot_files.h"
#include "slots/slots.h"

namespace larkspire {

namespace {

using trellis::LibraryEntry;
using trellis::same_path;

// Compares with `same_path` rather than `==`, as the other path lookups here do, so that they
// agree on what counts as one game.
bool listed(std::span<const std::filesystem::path> list, const std::filesystem::path& p) {
  return std::any_of(list.begin(), list.end(), [&](const std::filesystem::path& q) { return same_path(q, p); });
}

// The first entry with this path, as an index.
std::optional<std::size_t> entry_index(std::span<const LibraryEntry> entries, const std::filesystem::path& p) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (same_path(entries[i].path, p)) return i;
  return std::nullopt;
}

// Just the haystack is lower-cased here; a needle with capitals would not match, so callers lower
// it once beforehand.
bool contains_text(std::string_view haystack, std::string_view needle) {
  return trellis::unicode_lower(haystack).find(needle) != std::string::npos;
}

}  // namespace

LibraryScreen LibraryScreen::create(Clock::time_point now) {
  LibraryScreen s;
  s.tv = trellis::parse_drawing(trellis::builtin_drawing_text(trellis::BuiltinDrawing::Television));
  s.last_frame = now;
  s.selected_at = now;
  return s;
}

bool entry_matches(const LibraryEntry& entry, std::string_view needle) {
  if (needle.empty()) return true;
  return contains_text(entry.title, needle) || contains_text(entry.subtitle, needle) ||
         contains_text(entry.code, needle);
}

VisibleRows LibraryScreen::filter_entries(const trellis::GameLibrary& library) const {
  const std::string needle = trellis::unicode_lower(find);
  const std::span<const LibraryEntry> entries = library.entries;
  VisibleRows out;
  const std::optional<std::filesystem::path>& last = library.last_played_path;
  // The outer optional of `ejected` alone matters here: once it is set, the console cell is empty
  // whatever path it holds. An ejected game then returns to the rows below. The FIND text does not
  // apply to the console game, but the Favourites tab shows it there just when it is starred.
  if (!ejected && last && !(tab == LibraryTab::Favourites && !listed(favourites, *last)))
    out.console = entry_index(entries, *last);

  switch (tab) {
    case LibraryTab::All:
      // `out.console` may be empty, and an index never equals an empty optional, so without a
      // console game no entry is held back.
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (i != out.console && entry_matches(entries[i], needle)) out.rows.push_back(i);
      break;
    case LibraryTab::Recent:
      for (std::size_t n = 0; n < recent.size(); ++n) {
        std::optional<std::size_t> i = entry_index(entries, recent[n]);
        // The stored path is no longer listed, so the entry is looked up by its file instead. The
        // pointer subtraction below needs `entry_of_file` to return an element of
        // `library.entries`.
        if (!i && n < recent_files.size() && recent_files[n])
          if (const LibraryEntry* shown = library.entry_of_file(*recent_files[n]))
            i = static_cast<std::size_t>(shown - entries.data());
        if (!i || i == out.console || !entry_matches(entries[*i], needle)) continue;
        // A game listed twice (two paths to one file, from an older list) shows once.
        if (std::find(out.rows.begin(), out.rows.end(), *i) != out.rows.end()) continue;
        out.rows.push_back(*i);
      }
      break;
    case LibraryTab::Favourites:
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (i != out.console && listed(favourites, entries[i].path) && entry_matches(entries[i], needle))
          out.rows.push_back(i);
      break;
  }
  return out;
}

void LibraryScreen::select_row(const VisibleRows& visible, std::span<const LibraryEntry> entries, std::size_t n,
                               Clock::time_point now) {
  std::optional<std::size_t> index;
  // Grid cell 0 is the console and cell n is `rows[n - 1]`; `selected_slot` is the inverse of
  // this.
  if (n == 0) {
    index = visible.console;
  } else if (n - 1 < visible.rows.size()) {
    index = visible.rows[n - 1];
  }
  if (!index) return;
  select_path(entries[*index].path, now);
}

void LibraryScreen::select_path(std::filesystem::path path, Clock::time_point now) {
  if (selected && same_path(*selected, path)) return;
  selected = std::move(path);
  selected_at = now;
  // `draw_library` clears this flag after scrolling the new selection into view.
  selection_changed = true;
}

LibraryCard last_state_card(const trellis::SlotList& slots, std::filesystem::path path,
                            std::optional<uint32_t> game_crc) {
  const trellis::SlotInfo* best = newest_own_slot(slots, game_crc);
  LibraryCard card;
  card.path = std::move(path);
  // With no usable slot the card still carries the path, which tells "read, and there is none"
  // from "not read yet".
  if (best) {
    card.has_state = true;
    card.slot = best->slot;
    card.frames = best->frames;
    card.play_secs = best->play_seconds;
    card.saved_at = best->saved_at;
  }
  return card;
}

void LibraryScreen::refresh_last_state(const std::filesystem::path& path, std::optional<uint32_t> game_crc) {
  card = last_state_card(trellis::list_slots(path.string()), path, game_crc);
}

bool LibraryScreen::offers_resume(const trellis::GameLibrary& library) const {
  // The card may still belong to the game selected before, so its path has to match as well.
  if (!selected || !card || !card->has_state || !trellis::same_path(card->path, *selected)) return false;
  const LibraryEntry* e = trellis::find_entry_by_path(library.entries, *selected);
  return e && !e->unreadable;
}

std::optional<uint32_t> entry_crc(const trellis::LibraryEntry& entry) {
  const std::string& code = entry.code;
  uint32_t crc = 0;
  if (code.size() != 8) return std::nullopt;
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), crc, 16);
  // The whole code must be hexadecimal: from_chars would stop early at "12AB-XYZ" and report
  // success for the part it read.
  if (ec != std::errc{} || end != code.data() + code.size()) return std::nullopt;
  return crc;
}

std::optional<std::size_t> LibraryScreen::selected_slot(const VisibleRows& visible,
                                                        std::span<const LibraryEntry> entries) const {
  if (!selected) return std::nullopt;
  const std::optional<std::size_t> i = entry_index(entries, *selected);
  if (!i) return std::nullopt;
  // `i` holds a value here, so an empty console cell cannot compare equal to it.
  if (visible.console == i) return 0;
  const auto at = std::find(visible.rows.begin(), visible.rows.end(), *i);
  if (at == visible.rows.end()) return std::nullopt;
  return 1 + static_cast<std::size_t>(at - visible.rows.begin());
}

bool LibraryScreen::selection_visible(const VisibleRows& visible, std::span<const LibraryEntry> entries) const {
  return selected_slot(visible, entries).has_value();
}

std::string folders_label(std::span<const std::filesystem::path> folders) {
  if (folders.empty()) return {};
  const std::string first = folder_label(folders.front());
  if (folders.size() == 1) return first;
  return fmt::format("{} +{}", first, folders.size() - 1);
}

namespace {

// Background and text colour pairs of the cartridge labels.
constexpr std::array<std::pair<uint32_t, uint32_t>, 12> kLabelColours{{
    {0xEFE4C4, 0x1F4D2B},
    {0x7A1F1F, 0xF6E7C8},
    {0x101010, 0xF2F2F2},
    {0xD8392C, 0xFFFFFF},
    {0xECE8DE, 0x222222},
    {0x2E4A6B, 0xF1E6C8},
    {0xF2C230, 0x1B1B1B},
    {0xE8761E, 0x1B1B1B},
    {0x17242F, 0xA6E36A},
    {0x1A1A2E, 0xD8C58A},
    {0x2A2A2A, 0xE6E6E6},
    {0xF3EFE6, 0x1D1D35},
}};

}  // namespace

LabelColours label_colours(const LibraryEntry& entry) {
  if (entry.unreadable) return {trellis::Rgb::from_hex(0x6E6E74), trellis::Rgb::from_hex(0xE8E8E8)};
  std::size_t index = 1;
  // A 32-bit FNV-1a hash of the code picks the pair, so a game keeps its label colours from run to
  // run. The modulus has to equal the length of `kLabelColours`. An entry without a code takes
  // pair 1.
  if (!entry.code.empty()) {
    uint32_t h = 2166136261u;
    for (unsigned char c : entry.code) {
      h ^= c;
      h *= 16777619u;
    }
    index = h % 12;
  }
  return {trellis::Rgb::from_hex(kLabelColours[index].first), trellis::Rgb::from_hex(kLabelColours[index].second)};
}

std::string rom_size_text(uint64_t bytes) {
  constexpr uint64_t kMiB = 1'048'576;
  // Rounds up to whole KB and shows at least 1: 40,976 bytes give "41 KB", 0 bytes give "1 KB".
  // From 1 MiB on, whole sizes drop the decimal: 2,097,152 gives "2 MB", 1,572,864 gives "1.5 MB".
  if (bytes < kMiB) return fmt::format("{} KB", std::max<uint64_t>(1, (bytes + 1023) / 1024));
  if (bytes % kMiB == 0) return fmt::format("{} MB", bytes / kMiB);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

std::string played_text(uint64_t seconds) {
  if (seconds == 0) return "not yet";
  // Seconds are cut off, not rounded: 5,025 gives "1:23", and 59 gives "0:00" rather than "not
  // yet".
  return fmt::format("{}:{:02}", seconds / 3600, (seconds / 60) % 60);
}

}  // namespace larkspire
