// The recent-games list and its file, recent.toml: the games last started,
// newest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "prefs/shared_files.h"

namespace larkspire {

// One entry of the recent-games list.
struct Played {
  std::filesystem::path path;
  int64_t at = 0;  // Unix seconds of the last start
  bool operator==(const Played&) const = default;
};

inline constexpr std::size_t kRecentLimit = 30;

// recent.toml holds 30 paths, a few kilobytes. A larger file is not read
// (nor copied), and none is written.
inline constexpr uint64_t kMaxRecentBytes = 16u << 20;

struct RecentFile {
  std::vector<Played> list;
  // The file is there but could not be read, or not kept as ".bad": it is
  // left as it is and must not be written over this run.
  bool left_in_place = false;
  // Unusable content kept as ".bad".
  std::optional<trellis::ContentMark> kept;
};
// recent.toml: newest first, each game once (at its newest start: paths
// compared component by component, and two paths to one file, through a
// linked folder or a hard link, are one game), at most 30, games this run
// cannot see included (a drive that is away: the library shows them once
// their files are back); an entry written relative by an older version only
// when a game is there from this run's folder. Only the entries up to the
// 30th game kept are looked at, so a file of any length the reader takes
// reads in about the time its text takes. A missing file is an empty list;
// one that is there but cannot be used (not readable, not TOML, an entry of
// another shape) is an empty list with a warning, kept as ".bad" when it
// could be read, else left in place.
RecentFile load_recent(const std::filesystem::path& path);
// recent.toml as it is now, for a write over it, taken as load_recent takes
// it: `known` (the list as this run last read or wrote it) when the file has
// gone, or could not be used and was kept as ".bad"; none when it is there
// but left as it is (`left_in_place`).
std::optional<std::vector<Played>> current_recent(const std::filesystem::path& path, const std::vector<Played>& known,
                                                  std::optional<trellis::ContentMark>& kept, bool& left_in_place);
// load_recent(path).list.
std::vector<Played> read_recent(const std::filesystem::path& path);
// The entries of the file's text, in file order; an error for text that is
// not TOML or an entry of another shape. Text in the form encode_recent
// writes is read without the TOML library: a file near its size cap reads
// in some tens of milliseconds rather than seconds.
base::Result<std::vector<Played>> recent_from_text(std::string_view text);
// The same, every text read by the TOML library.
base::Result<std::vector<Played>> recent_from_toml(std::string_view text);
// The file text. Entries whose path is not UTF-8 are left out (TOML cannot
// hold them).
std::string encode_recent(const std::vector<Played>& recent);
// Moves `path` to the front of the list, stamped `now`, keeping 30; an
// entry of the same game (the same path, or the same file) goes.
void note_recent(std::vector<Played>& recent, const std::filesystem::path& path, int64_t now);
// Games started here (newest first) over the list another instance may have
// saved meanwhile: each game once (as note_recent tells them), at most 30,
// the first of `started` (the game just started) first and the rest newest
// first.
std::vector<Played> merge_recent(std::vector<Played> on_disk, const std::vector<Played>& started);

// The recent list's paths, newest first.
std::vector<std::filesystem::path> played_paths(const std::vector<Played>& recent);

}  // namespace larkspire
