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

// Opens the game and makes it the running one. A game still running is
// ended first (end_session), before the new one reads any file. On error
// the App is as it was but for that.
base::Result<void> start_game(App& app, const std::filesystem::path& path, bool resume);

// What to tell the player of a game that could not be started: "CAN'T
// START: FILE MISSING" and the like, the reason in a few words.
std::string start_failure(const base::Error& error);

// Resume point, battery save and play record of a session taken out of the App.
void end_session(App& app, Session& session);
// The first part of end_session: the game's own files (resume point and
// battery save), on the disk when it returns. Files that could not be
// written are noted in the App.
void save_session_files(App& app, Session& session);
// The rest: the play record in the library's index, a file shared with
// other instances.
void record_session_play(App& app, const Session& session);

// Writes the --record-input script of a session taken out of the App, if it
// records; a script that could not be written is noted in the App.
void finish_recording(App& app, Session& session);

// What the player is told of a game's files lost as it ended, from the
// causes of its battery save's and its resume point's failed writes: one
// line for either, or for both when their reason is the same ("BATTERY
// SAVE AND RESUME POINT NOT SAVED: DISK FULL"), else a line for each
// (joined by a line break). None when neither was lost.
std::optional<std::string> lost_at_end(const std::optional<std::string>& battery,
                                       const std::optional<std::string>& resume_point);

// Takes the running game, if any, out of the App and ends it: end_session,
// then finish_recording. When its battery save or its resume point could
// not be written, the player's words for what was lost (lost_at_end).
std::optional<std::string> end_running_game(App& app);

// Ends the running game and goes back to the library, which says so when
// the game's battery save or resume point could not be written.
void close_game(App& app);

// Writes this run's starts (the App's entries that recent.toml did not hold
// when last read or written here) into the file as another instance may
// have left it, under the folder's lock, and takes the merged list as the
// App's. Nothing is written without a path or a new start. False when the
// write failed (printed with the system's reason) or would have made a
// file larger than its reader takes.
bool write_recent(App& app);

// round(value), 0 for negative or NaN, saturating at the largest count.
uint64_t round_to_count(double value);

// The session's settings that follow the App's: autosave, Four Score,
// run-ahead and the rewind capacity.
void carry_settings_into_session(const Settings& settings, Session& session);

}  // namespace larkspire
