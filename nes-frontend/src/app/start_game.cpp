#include "app/start_game.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "app/library_actions.h"
#include "base/print.h"
#include "cart/cartridge.h"
#include "cart/rom_file.h"
#include "prefs/shared_files.h"
#include "prefs/write_atomic.h"
#include "session/commands.h"
#include "session/file_writes.h"
#include "session/reason_words.h"
#include "slots/beside_rom.h"
#include "slots/slot_files.h"
#include "slots/slots.h"

namespace larkspire {

namespace {

int64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<int64_t>(secs, 0);
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Why a game file could not be opened as a game, in the words of the
// player's toasts and footers, by the kind of its cause.
std::string start_words(const base::Error& error) {
  if (const nes::LoadError* load = error.kind_as<nes::LoadError>()) {
    switch (load->kind) {
      case nes::LoadError::Kind::BadHeader: return "BAD HEADER";
      case nes::LoadError::Kind::Truncated: return "FILE CUT SHORT";
      case nes::LoadError::Kind::UnsupportedMapper: return fmt::format("MAPPER {} UNSUPPORTED", load->mapper);
    }
  }
  if (const nes::RomFileFault* fault = error.kind_as<nes::RomFileFault>()) {
    switch (*fault) {
      case nes::RomFileFault::NotAFile: return "NOT A FILE";
      case nes::RomFileFault::TooLarge: return "FILE TOO LARGE";
      case nes::RomFileFault::NoNesEntry: return "NO GAME IN ZIP";
    }
  }
  if (const std::error_code* code = error.kind_as<std::error_code>()) {
    // Moved, renamed, deleted, or on a drive that is away.
    if (*code == std::errc::no_such_file_or_directory || *code == std::errc::not_a_directory) return "FILE MISSING";
    if (*code == std::errc::is_a_directory) return "NOT A FILE";
  }
  return upper_ascii(reason_words(error.cause()));
}

}  // namespace

std::string start_failure(const base::Error& error) { return "CAN'T START: " + start_words(error); }

uint64_t round_to_count(double value) {
  if (!(value > 0)) return 0;
  const double r = std::round(value);
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

bool write_recent(App& app) {
  if (!app.recent_path) return true;
  const std::filesystem::path& path = *app.recent_path;
  for (const Played& e : app.recent) app.unstorable.storable(e.path, path);
  // This run's starts: what the list holds that the file did not.
  std::vector<Played> started;
  for (const Played& e : app.recent)
    if (!app.recent_baseline ||
        std::find(app.recent_baseline->begin(), app.recent_baseline->end(), e) == app.recent_baseline->end())
      started.push_back(e);
  if (started.empty()) return true;

  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Games another instance started meanwhile stay in the list.
  const base::Result<trellis::FolderLock> lock =
      trellis::FolderLock::take(path.parent_path(), path.filename().string());
  if (!lock && trellis::FolderLock::quitting(lock.error())) {
    base::print(stderr, "recent games: {}: {}\n", path.string(), lock.error().full());
    return false;
  }
  bool left_in_place = false;
  std::optional<std::vector<Played>> on_disk =
      current_recent(path, app.recent_baseline.value_or(std::vector<Played>{}), app.recent_kept, left_in_place);
  if (!on_disk) {
    app.recent_path.reset();
    return false;
  }
  std::vector<Played> merged = merge_recent(std::move(*on_disk), started);
  const std::string text = encode_recent(merged);
  base::Result<void> written = [&]() -> base::Result<void> {
    if (std::optional<std::string> why = trellis::unreadable_when_written(text, kMaxRecentBytes))
      return base::fail(*why);
    return trellis::write_atomic(path, text, trellis::kSharedFileWrite);
  }();
  if (!written) {
    base::print(stderr, "recent games: {}: {}\n", path.string(), written.error().full());
    return false;
  }
  app.recent = merged;
  app.recent_baseline = std::move(merged);
  return true;
}

void carry_settings_into_session(const Settings& settings, Session& session) {
  session.autosave_interval = settings.autosave_frames;
  session.four_score = settings.four_score;
  session.run_ahead = settings.run_ahead;
  const uint64_t capacity = round_to_count(static_cast<double>(settings.rewind_seconds) * session.frame_rate * 0.5);
  if (capacity == 0) session.rewind_history.clear();
  session.rewind_history.set_capacity(capacity);
}

base::Result<void> start_game(App& app, const std::filesystem::path& path, bool resume) {
  // A game still running ends first, its last writes made and its audio
  // device let go, before the new game reads any file: it may be the same
  // game, whose battery save and resume point those writes are.
  end_running_game(app);
  base::Result<Session> opened = open_game(path, app.settings.audio, app.settings.audio_device, app.settings.volume);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Session session = std::move(*opened);
  session.writer = app.writer;
  carry_settings_into_session(app.settings, session);

  // The game's own cheats are already in the console: say how many.
  if (!compile_cheats(session.cheat_rows).empty()) {
    session.cheats_dirty = true;
    if (std::optional<std::string> notice = recompile_cheats(session.cheat_rows, session.cheats_dirty))
      raise_notice(session, std::move(*notice));
  }

  if (app.record_input) {
    const nes::BoardBase& board = session.nes.bus.board->board();
    const bool has_content =
        board.battery && std::any_of(board.prg_ram.begin(), board.prg_ram.end(), [](uint8_t b) { return b != 0; });
    if (has_content)
      base::print(stderr, "record-input: this game has a battery save; the harness replays from blank RAM\n");
    session.recorder.emplace(std::move(*app.record_input));
    app.record_input.reset();
  }

  note_recent(app.recent, path, unix_now());
  if (!write_recent(app)) raise_notice(session, "RECENT GAMES NOT SAVED");
  show_recent(app.library_screen, app.recent);

  if (app.settings.resume != ResumeMode::Off) {
    const std::filesystem::path point_path = trellis::slot_path(path.string(), 9);
    std::expected<trellis::SlotInfo, trellis::SlotError> point = trellis::read_slot(path.string(), 9);
    if (!point && trellis::kept_beside_rom(point.error().text)) {
      // Looked at even when not resuming: the game's end must not write it.
      session.resume_point_kept = true;
      base::print(stderr, "resume: {}: {}; it is kept, and the game is neither resumed from it nor saved to it\n",
                  point_path.string(), point.error().text);
      raise_notice(session, kept_file_line("RESUME POINT", point.error().text, "NOT SAVED"));
    } else if (point && point->read_only) {
      // The player keeps it as it is: offered as ever, never written over.
      session.resume_point_kept = true;
      base::print(stderr, "resume: {}: {}; the game is not saved to it\n", point_path.string(), trellis::kReadOnlyKept);
      raise_notice(session, kept_file_line("RESUME POINT", trellis::kReadOnlyKept, "NOT SAVED"));
    }
    if (resume && point && point->problem) {
      base::print(stderr, "resume: {}\n", *point->problem);
    } else if (resume && point && !point->thumbnail.empty()) {
      if (app.settings.resume == ResumeMode::Always) {
        resume_from_point(session);
      } else {
        session.paused = true;
        session.resume_offer = point->thumbnail;
      }
    }
  }
  // A battery save that can't be read is not saved to.
  if (session.battery.unreadable) raise_notice(session, battery_kept_notice(session.battery));

  app.plain_title_shown = false;
  const trellis::SlotInfo* newest = newest_own_slot(session.slot_list, session.nes.crc);
  app.current_slot = newest ? newest->slot : 1;
  app.session.emplace(std::move(session));
  app.session_opened_at = std::chrono::steady_clock::now();
  app.screen = Screen::Game;
  return {};
}

void end_session(App& app, Session& session) {
  save_session_files(app, session);
  record_session_play(app, session);
}

void save_session_files(App& app, Session& session) {
  // An unanswered resume prompt keeps the last resume point as it was.
  if (app.settings.resume != ResumeMode::Off && session.frames_run != 0 && !session.resume_offer &&
      !session.resume_point_kept)
    capture_state(session, 9, SlotSaveTold::ResumePoint);
  save_battery(session);
  // On the disk before the library reads the game's slots and resume point
  // again, and before the program ends.
  finish_writes(session);
  say_failures_counted(session.battery);
  // A failed battery write is pending again.
  if (session.resume_point_lost || (session.battery.pending && !session.battery.unreadable)) app.files_lost = true;
}

void record_session_play(App& app, const Session& session) {
  const uint64_t seconds =
      session.frame_rate > 0 ? round_to_count(static_cast<double>(session.frames_run) / session.frame_rate) : 0;
  // Only a library that was opened holds the index this would rewrite.
  if (app.library.system) app.library.record_play(session.rom_path, seconds);
}

void finish_recording(App& app, Session& session) {
  if (session.recorder && session.recorder->armed && !flush_input_recording(*session.recorder))
    app.recording_lost = true;
}

std::optional<std::string> lost_at_end(const std::optional<std::string>& battery,
                                       const std::optional<std::string>& resume_point) {
  if (!battery && !resume_point) return std::nullopt;
  if (!resume_point) return battery_save_failure(*battery);
  const std::string point = reason_words(*resume_point);
  if (!battery) return "RESUME POINT NOT SAVED: " + point;
  // Both, most often for one reason (the game's disk is full).
  if (reason_words(*battery) == point) return "BATTERY SAVE AND RESUME POINT NOT SAVED: " + point;
  return battery_save_failure(*battery) + "\nRESUME POINT NOT SAVED: " + point;
}

std::optional<std::string> end_running_game(App& app) {
  if (!app.session) return std::nullopt;
  Session session = std::move(*app.session);
  app.session.reset();
  end_session(app, session);
  finish_recording(app, session);
  // The battery RAM goes with the session: a save that failed now is lost.
  std::optional<std::string> battery;
  if (session.battery.pending && !session.battery.unreadable)
    battery = session.battery.last_failure.value_or(std::string());
  return lost_at_end(battery, session.resume_point_lost);
}

void close_game(App& app) {
  if (app.session) {
    const std::filesystem::path rom = app.session->rom_path;
    if (std::optional<std::string> lost = end_running_game(app)) tell_library(app, std::move(*lost));
    // Back on the library the game just played is selected (the card of
    // its file, whatever path started it), and its LAST STATE is read again
    // at once: the session has just written its slots.
    LibraryScreen& screen = app.library_screen;
    const auto now = std::chrono::steady_clock::now();
    screen.select_path(app.library.shown_path(rom), now);
    screen.auto_selected = true;
    screen.card.reset();
    screen.selected_at = now - screen.card_delay;
  }
  app.plain_title_shown = false;
  app.screen = Screen::Library;
}

}  // namespace larkspire
