// One running game: the console with its audio output, battery save, rewind
// history, input recording, the clocks and flags the application controller
// drives it with, and the operations that open it and run its frames.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/output.h"
#include "base/error.h"
#include "cheatdb/cheatdb.h"
#include "cheats/game_cheats.h"
#include "core/nes.h"
#include "overlay/pause_overlay.h"
#include "pacing/pacer.h"
#include "session/input_recorder.h"
#include "session/rewind.h"
#include "settings/settings.h"
#include "slots/companion_writer.h"
#include "slots/slots.h"

namespace larkspire {

using SessionClock = std::chrono::steady_clock;
using SessionInstant = SessionClock::time_point;

// Where the battery save lives and whether the battery RAM changed since it
// was last written.
struct BatterySave {
  std::filesystem::path sav_path;
  // The game's ROM, which the save must never be (a ROM named game.sav, or
  // a hard link to it at the save's name).
  std::filesystem::path rom_path;
  // Changed since last handed to the writer; set again when that write fails.
  bool pending = false;
  // Why the file could not be read when the game opened: it holds the
  // player's progress, so it is never written over this run. Also set when
  // a link, the ROM or a read-only file is found at the name, when the game
  // opens or at a write: it is kept as it is.
  std::optional<std::string> unreadable;
  // The file's bytes past the board's battery RAM (another program's longer
  // save), written back after the RAM so that nothing of the file is lost.
  std::vector<uint8_t> tail;
  // The last write failed; the player has been told of this failing streak.
  bool failing = false;
  // Why the last write failed (the system's message), while it does, and
  // how many writes failed the same way since it was said on standard
  // error: a save that fails at every frame is said once, then counted.
  std::optional<std::string> last_failure;
  uint64_t failure_repeats = 0;
};

// .sav files hold a board's battery RAM, a few hundred kilobytes at most; a
// larger file is not read, and so not written over either.
inline constexpr uint64_t kMaxSaveBytes = 16u << 20;

// Whether a toast says that what the player asked for was not done: the
// screens that show it over their key hints (the save-states screen, the
// bench) and the pause menu's line take it as a warning.
enum class ToastKind : std::uint8_t { Plain, Failure };

// The on-screen answer to what the player just did, shown for 1.5 s and
// echoed on standard output.
struct Toast {
  std::string text;
  SessionInstant shown_at;
  ToastKind kind = ToastKind::Plain;
};

// How long a toast, or a notice, is on the picture.
inline constexpr std::chrono::milliseconds kToastLife{1500};

// A notice the player must see: a file kept as it is, autosave off, what
// the game starts with. It waits behind the toast and the notices raised
// before it, and its time runs only while it is on the picture, so neither
// the resume prompt, the pause menu, another screen nor a later toast can
// take it away unseen.
struct Notice {
  std::string text;
  SessionClock::duration seen{};        // on the picture so far
  std::optional<SessionInstant> since;  // on the picture from then until now
};

struct Session {
  // The machine and its outputs.
  nes::Nes nes;
  std::optional<trellis::AudioOut> audio_out;
  std::vector<uint32_t> samples;       // one frame's sound on its way out; empty between frames
  std::vector<uint16_t> game_picture;  // 256x240 colour indices the controller draws into
  std::optional<PauseOverlay> pause;   // the pause menu, while it is open

  // The game's identity and files.
  std::filesystem::path rom_path;
  std::string title;
  std::string crc_text;
  std::string save_kind;  // "battery" or "none"
  BatterySave battery;
  trellis::SlotList slot_list;  // slots 1 to 8
  std::filesystem::path cheats_path;
  std::vector<CheatRow> cheat_rows;                       // the game's own cheats
  CheatsFileState cheats_file = CheatsFileState::Usable;  // as found when the game opened
  std::vector<CheatDbEntry> cheat_db;                     // the built-in list's cheats for this game
  // A link (or the ROM) stands at the resume point's name: kept as it is,
  // so the game is neither resumed from it nor saved to it.
  bool resume_point_kept = false;
  // Why the last resume point could not be written (not kept: it failed).
  std::optional<std::string> resume_point_lost;
  // Writes the battery save and the slots off the frame loop (the App's,
  // shared by its games); none: they are written at once, on this thread.
  std::shared_ptr<trellis::CompanionWriter> writer;

  // History, recording and notices.
  RewindHistory rewind_history;
  std::optional<InputRecorder> recorder;
  std::optional<Toast> toast;
  std::deque<Notice> notices;  // the first is the one shown
  std::optional<std::vector<uint16_t>> resume_offer;

  // Clocks and counters.
  double frame_rate = 0;
  uint64_t frames_run = 0;
  std::optional<SessionInstant> last_frame_start;
  double frame_interval_ms = 0;
  double emulation_ms = 0;
  SessionInstant fps_clock;
  uint32_t fps_frames = 0;
  double measured_fps = 0;
  trellis::FramePacer pacer;
  SessionInstant last_present;
  SessionInstant last_title;
  uint64_t autosave_interval = 60;

  // Input handed to the console before every frame and after every state load.
  std::array<uint8_t, 4> buttons{};
  uint16_t applied_buttons = 0;  // ports 1 (low) and 2 (high) as last handed over
  uint32_t zapper_x = 0xFFFFFFFF;
  uint32_t zapper_y = 0xFFFFFFFF;
  uint8_t zapper_trigger = 2;  // 2 = no light gun connected
  bool four_score = false;

  // Flags and settings copies.
  bool paused = false;
  bool fast_forward = false;
  bool fast_forward_before = false;
  bool jam_reported = false;
  bool resync = false;
  bool cheats_dirty = false;
  uint8_t run_ahead = 0;

  explicit Session(nes::Nes machine) : nes(std::move(machine)) {}

  // A break in the game's time line: the pacer's deadline and the
  // frames-per-second window start again from now.
  void restart_clocks();
  // After a state load: the player's current input goes back into the
  // console, over what the state brought along.
  void reapply_inputs();
};

// The game's display title: the library's cleaned title of the file name,
// else the file stem (bytes that are not UTF-8 as U+FFFD), else "NES".
std::string game_title(const std::filesystem::path& rom_path);
// A region as the "rom:" line names it: "Ntsc", "Pal", "Dendy".
std::string fmt_region(nes::Region region);

// Frames per second of a region: master clock / PPU divider / dots a frame.
double region_frame_rate(nes::Region region);

// Builds the session for a ROM: the machine, its battery save, cheats and
// audio output. Prints the "rom:" line.
base::Result<Session> open_game(const std::filesystem::path& rom_path, AudioMode audio_mode,
                                const std::optional<std::string>& audio_device, uint8_t volume);

// Advances the game by one displayed frame.
void run_frame(Session& session);

// One step back through the rewind history.
void rewind_step(Session& session);

// Who asked for a battery save (trellis::CompanionWrite::asked): the
// autosave, a reset or the game's end; or the save key.
inline constexpr uint32_t kAutosaveAsked = 1;
inline constexpr uint32_t kSaveKeyAsked = 2;

// The battery save's write: the whole battery RAM, then the file's bytes
// past it.
trellis::CompanionWrite battery_write(const BatterySave& battery, const nes::BoardBase& board, uint32_t asked);

// Writes the battery RAM to the battery save, at once. True when written;
// false when the board has no battery RAM. A save that could not be read
// when the game opened is refused, never written over.
base::Result<bool> write_battery_ram(BatterySave& battery, nes::Mapper& board);
// Hands the battery save to the session's writer when the battery RAM
// changed. Once written it is reported on standard output; a failure on
// standard error and, once per failing streak, as a toast.
void save_battery(Session& session);
// The save key: hands the battery save over whether or not it changed, and
// shows ".SAV WRITTEN" once it is written, else why not ("SAVE FAILED:
// DISK FULL", ".SAV IS A LINK: NOT SAVED"); "NO BATTERY SAVE" for a game
// without battery RAM.
void save_battery_now(Session& session);

// The battery save's path beside the ROM: the extension becomes "sav".
std::filesystem::path battery_save_path(const std::filesystem::path& rom_path);

// The game picture's notice for a battery save that is not written this
// run (BatterySave::unreadable set): why autosave is off.
std::string battery_kept_notice(const BatterySave& battery);

}  // namespace larkspire
