// Bringing a game into the application and finishing it: the session's
// settings, cheats, recording, rewind capacity, the recent-games list and
// the resume point.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/error.h"

namespace larkspire {

// Opens the game and makes it the running one. On error the App is as it was.
base::Result<void> start_game(App& app, const std::filesystem::path& path, bool resume);

// Resume point, battery save and play record of a session taken out of the App.
void end_session(App& app, Session& session);

// Ends the running game and goes back to the library.
void close_game(App& app);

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
// The file text. Entries whose path is not UTF-8 are left out (TOML cannot
// hold them).
std::string encode_recent(const std::vector<Played>& recent);
// Writes the App's list to its recent.toml (atomically; nothing without a
// path); a failure is printed with the system's reason.
void write_recent(App& app);
// Moves `path` to the front of the list, stamped `now`, keeping 30.
void note_recent(std::vector<Played>& recent, const std::filesystem::path& path, int64_t now);

// The recent list's paths, newest first.
std::vector<std::filesystem::path> played_paths(const std::vector<Played>& recent);

// round(value), 0 for negative or NaN, saturating at the largest count.
uint64_t round_to_count(double value);

// The session's settings that follow the App's: autosave, Four Score,
// run-ahead and the rewind capacity.
void carry_settings_into_session(const Settings& settings, Session& session);

}  // namespace larkspire
