// The recent-games list and its file, recent.toml: the games last started,
// newest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace larkspire {

// One entry of the recent-games list.
struct Played {
  std::filesystem::path path;
  int64_t at = 0;  // Unix seconds of the last start
  bool operator==(const Played&) const = default;
};

inline constexpr std::size_t kRecentLimit = 30;

// recent.toml holds 30 paths; a larger file is not read (nor copied).
inline constexpr uint64_t kMaxRecentBytes = 1u << 20;

struct RecentFile {
  std::vector<Played> list;
  // The file is there but could not be read, or not kept as ".bad": it is
  // left as it is and must not be written over this run.
  bool left_in_place = false;
};
// recent.toml: newest first, only existing files, at most 30. A missing file
// is an empty list; one that is there but cannot be used (not readable, not
// TOML, an entry of another shape) is an empty list with a warning, kept as
// ".bad" when it could be read, else left in place.
RecentFile load_recent(const std::filesystem::path& path);
// load_recent(path).list.
std::vector<Played> read_recent(const std::filesystem::path& path);
// The entries of the file's text, in file order; an error for text that is
// not TOML or an entry of another shape.
base::Result<std::vector<Played>> recent_from_text(std::string_view text);
// The file text. Entries whose path is not UTF-8 are left out (TOML cannot
// hold them).
std::string encode_recent(const std::vector<Played>& recent);
// Moves `path` to the front of the list, stamped `now`, keeping 30.
void note_recent(std::vector<Played>& recent, const std::filesystem::path& path, int64_t now);

// The recent list's paths, newest first.
std::vector<std::filesystem::path> played_paths(const std::vector<Played>& recent);

}  // namespace larkspire
