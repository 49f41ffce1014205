// A game as the library shows it, and its record in index.toml.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace trellis {

struct IndexEntry;

struct LibraryEntry {
  std::filesystem::path path;
  std::string title;
  std::string subtitle;
  std::string code;                       // empty for an unreadable file
  std::string save;                       // "battery" or "none"
  std::optional<std::string> unreadable;  // why the file can't be played
  uint64_t size = 0;
  uint64_t mtime = 0;  // Unix seconds
  uint64_t rom_len = 0;
  uint8_t version = 0;

  static LibraryEntry from_index(const IndexEntry& record);
  bool operator==(const LibraryEntry&) const = default;
};

// One record of index.toml; the only holder of play statistics.
struct IndexEntry {
  std::string path;
  uint64_t size = 0;
  int64_t mtime = 0;
  std::string title;
  std::string subtitle;
  std::string code;
  uint8_t version = 0;
  std::string save = "none";
  uint64_t rom_len = 0;
  std::optional<std::string> unreadable;
  uint64_t played_secs = 0;
  int64_t last_played = 0;
  // The last scan of its folder did not list the file: it is gone, behind a
  // link, or on a drive that is not mounted. Kept for its play time, not
  // shown, until a scan lists the file again.
  bool unlisted = false;

  // Something of the player's that a missing file must not take with it.
  bool has_play() const { return played_secs > 0 || last_played != 0; }
  // Takes the entry's description (the file is listed); the play
  // statistics stay.
  void assign_from(const LibraryEntry& entry);
  bool operator==(const IndexEntry&) const = default;
};

// One row of systems.toml.
struct Row {
  std::string path;
  std::string system;
};

}  // namespace trellis
