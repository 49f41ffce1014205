/*
 * Opens a game, runs it frame by frame, steps it back through the rewind history and decides when
 * its battery RAM goes to disk. open_game fills a Session with machine, battery save, slots,
 * cheats and audio; run_frame and rewind_step then work on that struct. Where they load a state,
 * reapply_inputs must follow, or the state's old input would stay in the console. The board's
 * dirty flag moves into battery.pending, which the save functions clear as they hand the bytes
 * over; battery.unreadable blocks those writes for the whole run.
 */
#include "session/session.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "base/path_names.h"
#include "base/print.h"
#include "library/title.h"
#include "overlay/mod.h"
#include "pixels/display_palette.h"
#include "prefs/files.h"
#include "session/commands.h"
#include "session/file_writes.h"
#include "session/reason_words.h"
#include "slots/beside_rom.h"

namespace larkspire {

namespace {

double ms_between(SessionInstant from, SessionInstant to) {
  if (to <= from) return 0.0;
  return std::chrono::duration<double>(to - from).count() * 1000.0;
}

}  // namespace

std::string game_title(const std::filesystem::path& rom_path) {
  const std::string whole = rom_path.string();
  if (auto name = base::file_name(whole)) {
    if (auto clean = trellis::clean_title(*name)) return clean->title;
  }
  if (auto stem = trellis::rom_stem(whole)) return *stem;
  return "NES";
}

std::string fmt_region(nes::Region region) {
  switch (region) {
    case nes::Region::Ntsc: return "Ntsc";
    case nes::Region::Pal: return "Pal";
    case nes::Region::Dendy: return "Dendy";
  }
  return "Ntsc";
}

namespace {

// Restores the battery RAM from the battery save, when there is one.
void load_battery(Session& s) {
  // A folder (or another non-file) at the name is passed over, as no save;
  // a link is not: it is kept, and said.
  std::error_code ec;
  // symlink_status looks at the name itself without following it, so a link is seen as a link even
  // when its target is gone.
  const auto status = std::filesystem::symlink_status(s.battery.sav_path, ec);
  if (ec || !(std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))) return;
  nes::BoardBase& board = s.nes.bus.board->board_mut();
  auto bytes = trellis::read_beside_rom(s.battery.sav_path, s.rom_path.native(), kMaxSaveBytes);
  if (!bytes) {
    // Counts as no save: `unreadable` stays unset, so a later save may still create the file.
    if (bytes.error().missing()) return;
    base::print(stderr, "warning: reading save {}: {}; it is kept and not written over this run\n",
                s.battery.sav_path.string(), bytes.error().reason);
    s.battery.unreadable = bytes.error().reason;
    return;
  }
  // With 8192 bytes of RAM, a file of 8208 fills the RAM and leaves 16 bytes in `tail`; a file of
  // 2048 fills the first 2048 and the rest of the RAM stays as it was.
  const size_t used = std::min(bytes->size(), board.prg_ram.size());
  std::copy_n(bytes->begin(), used, board.prg_ram.begin());
  s.battery.tail.assign(bytes->begin() + static_cast<std::ptrdiff_t>(used), bytes->end());
  board.dirty = false;
  s.nes.bus.board->battery_loaded();
  // Cleared again after battery_loaded, so that loading can't count as a change and queue a write
  // of bytes that just came from the file.
  s.nes.bus.board->board_mut().dirty = false;
  base::print("loaded save {}\n", s.battery.sav_path.string());
  // The player made it read-only to keep it: the game plays from it, and
  // never writes over it.
  if (trellis::kept_at(s.battery.sav_path, s.rom_path.native()) == trellis::kReadOnlyKept) {
    s.battery.unreadable = std::string(trellis::kReadOnlyKept);
    base::print(stderr, "warning: save {}: {}; it is loaded and not written over this run\n",
                s.battery.sav_path.string(), trellis::kReadOnlyKept);
  }
}

// Moves the board's battery-RAM dirty flag into the pending flag.
void collect_dirty(Session& s) {
  nes::BoardBase& board = s.nes.bus.board->board_mut();
  // Only ever raises `pending`: a change seen in one frame must last until the autosave some
  // frames later.
  if (board.dirty) s.battery.pending = true;
  board.dirty = false;
}

void take_fps_sample(Session& s) {
  ++s.fps_frames;
  const SessionInstant t2 = SessionClock::now();
  if (t2 - s.fps_clock >= std::chrono::seconds(1)) {
    // Divided by the window's real length, which is a second or a little more: 61 frames in 1.015
    // s read as 60.1.
    s.measured_fps = s.fps_frames / std::chrono::duration<double>(t2 - s.fps_clock).count();
    s.fps_frames = 0;
    s.fps_clock = t2;
  }
}

}  // namespace

void Session::restart_clocks() {
  pacer.restart();
  fps_frames = 0;
  fps_clock = SessionClock::now();
}

void Session::reapply_inputs() {
  nes::Controllers& c = nes.bus.controllers;
  c.pads = buttons;
  c.four_player = four_score;
  if (zapper_trigger == 2) {
    c.light_gun.reset();
  } else {
    c.light_gun = nes::LightGun{zapper_x, zapper_y, zapper_trigger != 0};
  }
  // Pads 0x01 and 0x80 give 0x8001. This is the value run_frame records, so it must change
  // together with what the console was given.
  applied_buttons = static_cast<uint16_t>(buttons[0] | (buttons[1] << 8));
}

double region_frame_rate(nes::Region region) {
  const nes::RegionTiming& t = nes::region_timing(region);
  // NTSC draws 262 lines of 341 dots and drops one dot every other frame, hence the half; the
  // others draw 312 lines, 341 * 312 = 106392. That comes to about 60.1 and 50.0 frames a second.
  const double dots = region == nes::Region::Ntsc ? 89341.5 : 106392.0;
  return static_cast<double>(t.master_clock_hz) / static_cast<double>(t.ppu_divider) / dots;
}

std::filesystem::path battery_save_path(const std::filesystem::path& rom_path) {
  const std::string whole = rom_path.string();
  const auto name = base::file_name(whole);
  if (!name) return rom_path / "game.sav";
  const auto ext = base::extension(whole);
  std::filesystem::path out = rom_path;
  if (ext) {
    // Only the extension's letters are cut and the dot stays: "game.nes" becomes "game." and then
    // "game.sav".
    out.replace_filename(std::string(name->substr(0, name->size() - ext->size())) + "sav");
  } else {
    out.replace_filename(std::string(*name) + ".sav");
  }
  return out;
}

std::string battery_kept_notice(const BatterySave& battery) {
  if (battery.unreadable && trellis::kept_beside_rom(*battery.unreadable))
    return kept_file_line(".SAV", *battery.unreadable, "AUTOSAVE OFF");
  return "CAN'T READ .SAV: AUTOSAVE OFF";
}

// Only a machine that can't be built makes this fail. Trouble with the battery save, the cheats or
// the audio is a warning, and the game opens without them.
base::Result<Session> open_game(const std::filesystem::path& rom_path, AudioMode audio_mode,
                                const std::optional<std::string>& audio_device, uint8_t volume) {
  base::Result<nes::Nes> machine = nes::Nes::from_path(rom_path.string());
  if (!machine) return std::unexpected(std::move(machine.error()));
  Session s(std::move(*machine));
  s.rom_path = rom_path;
  s.samples.reserve(4096);
  s.game_picture = new_overlay_layer();
  s.title = game_title(rom_path);
  s.crc_text = fmt::format("{:08X}", s.nes.crc);

  const nes::BoardBase& board = s.nes.bus.board->board();
  const bool battery = board.battery && !board.prg_ram.empty();
  s.save_kind = battery ? "battery" : "none";
  base::print("rom: {} [{}] {}, {}\n", s.title, s.crc_text, fmt_region(s.nes.region),
              battery ? "battery save" : "no save");
  use_pal_palette.store(s.nes.region != nes::Region::Ntsc);

  // Both paths must be set before load_battery, which checks the save's name against the ROM.
  s.battery.sav_path = battery_save_path(rom_path);
  s.battery.rom_path = rom_path;
  load_battery(s);

  s.slot_list = trellis::list_slots(rom_path.string());
  s.cheats_path = cheats_path(rom_path.string());
  CheatsFile cheats = read_cheats_file(s.cheats_path, rom_path.native());
  if (cheats.malformed)
    base::print(stderr, "warning: {}: {}; it is kept as a .bad copy beside it when the list is next saved\n",
                s.cheats_path.string(), *cheats.malformed);
  if (cheats.unreadable) {
    base::print(stderr, "warning: {}: {}; it is kept and not written over this run\n", s.cheats_path.string(),
                *cheats.unreadable);
    if (trellis::kept_beside_rom(*cheats.unreadable))
      raise_notice(s, kept_file_line("CHEATS FILE", *cheats.unreadable, "NOT USED"));
  } else if (trellis::kept_at(s.cheats_path, rom_path.native()) == trellis::kReadOnlyKept) {
    // Read, and so in use; the player keeps the file as it is.
    base::print(stderr, "warning: {}: {}; its cheats are used and it is not written over this run\n",
                s.cheats_path.string(), trellis::kReadOnlyKept);
    raise_notice(s, kept_file_line("CHEATS FILE", trellis::kReadOnlyKept, "NOT SAVED"));
  }
  // Taken before the rows are moved out of `cheats` on the next line.
  s.cheats_file = state_of(cheats);
  s.cheat_rows = std::move(cheats.rows);
  s.nes.bus.cheats = compile_cheats(s.cheat_rows);
  s.cheat_db = find_builtin_cheats(s.nes.crc, rom_path.string());

  if (audio_mode != AudioMode::Off) {
    base::Result<trellis::AudioOut> out = trellis::start_audio(audio_mode == AudioMode::Muted, audio_device);
    if (out) {
      // Volume 5 gives 0.5 and a gain of 0.25; anything above 10 counts as 10, a gain of 1.
      const float level = static_cast<float>(std::min<uint8_t>(volume, 10)) / 10.0f;
      out->ring->set_gain(level * level);
      s.audio_out = std::move(*out);
    } else {
      base::print(stderr, "warning: audio unavailable ({}); running without sound\n", out.error().full());
    }
  }

  s.frame_rate = region_frame_rate(s.nes.region);
  const SessionInstant first = SessionClock::now();
  s.last_present = first;
  s.last_title = first;
  s.pacer.restart();
  // Started last, so the time spent opening files and audio doesn't count in the first window.
  s.fps_clock = SessionClock::now();
  return s;
}

void run_frame(Session& s) {
  const SessionInstant t0 = SessionClock::now();
  if (s.last_frame_start) s.frame_interval_ms = ms_between(*s.last_frame_start, t0);
  s.last_frame_start = t0;

  // Set by rewind_step and acted on once here, when play goes forward again, rather than at each
  // step back.
  if (s.resync) {
    s.resync = false;
    if (s.audio_out) s.audio_out->resync();
    s.restart_clocks();
  }

  // frames_run still numbers the frame about to run, so the buttons are logged under the frame
  // they drive.
  if (s.recorder) record_buttons(*s.recorder, s.frames_run, s.applied_buttons);

  const bool jammed = s.nes.step_frame_noting_jam();

  // Frames 0, 2, 4 and so on are kept, so a capacity of 300 reaches back about 600 frames.
  if (s.rewind_history.capacity != 0 && s.frames_run % 2 == 0) s.rewind_history.record(s.nes.save_state());

  s.emulation_ms = ms_between(t0, SessionClock::now());
  ++s.frames_run;

  if (jammed && !s.jam_reported) {
    s.jam_reported = true;
    set_toast_str(s, "CPU JAMMED");
  }

  s.nes.take_samples(s.samples);
  if (s.audio_out && !s.fast_forward) s.audio_out->push_samples(s.samples);
  s.samples.clear();

  collect_dirty(s);
  // An interval of 0 acts as 1, which avoids a division by zero. This comes before the run-ahead,
  // so the bytes saved belong to the real frame and not to frames about to be undone.
  if (s.frames_run % std::max<uint64_t>(s.autosave_interval, 1) == 0) save_battery(s);

  if (s.run_ahead > 0 && !s.fast_forward && !s.jam_reported) {
    // With run_ahead at 2, two more frames are emulated, their sound is dropped, and the snapshot
    // puts the machine back. frames_run doesn't count them.
    const std::vector<uint8_t> snapshot = s.nes.save_state();
    for (uint8_t i = 0; i < s.run_ahead; ++i) s.nes.step_frame_noting_jam();
    s.nes.take_samples(s.samples);
    s.samples.clear();
    if (s.nes.load_state(snapshot)) s.reapply_inputs();
  }

  take_fps_sample(s);
}

void rewind_step(Session& s) {
  // Coming from forward play, the newest snapshot is nearly the present, so it is dropped: holding
  // those of frames 6, 8 and 10, the first step loads 8. `resync` stays set until run_frame, so
  // the next step drops nothing and loads 6.
  if (!s.resync) (void)s.rewind_history.pop();
  std::optional<std::vector<uint8_t>> state = s.rewind_history.pop();
  if (!state) return;
  if (!s.nes.load_state(*state)) {
    s.rewind_history.clear();
    return;
  }
  // frames_run isn't turned back, so the log needs a note of where the game's time line breaks.
  if (s.recorder) log_replay_note(*s.recorder, s.frames_run, "rewound");
  s.jam_reported = false;
  s.resync = true;
  s.reapply_inputs();
  s.nes.step_frame();
  s.nes.take_samples(s.samples);
  s.samples.clear();
  take_fps_sample(s);
}

namespace {

bool has_battery_ram(const nes::BoardBase& board) { return board.battery && !board.prg_ram.empty(); }

// Why the battery save is not written this run, when it is not.
std::optional<std::string> save_refused(const BatterySave& battery) {
  if (battery.unreadable && trellis::kept_beside_rom(*battery.unreadable))
    return fmt::format("{}: {}; it is not written over", battery.sav_path.string(), *battery.unreadable);
  if (battery.unreadable)
    return fmt::format("{} could not be read when the game opened ({}); it is kept, not written over",
                       battery.sav_path.string(), *battery.unreadable);
  return std::nullopt;
}

}  // namespace

trellis::CompanionWrite battery_write(const BatterySave& battery, const nes::BoardBase& board, uint32_t asked) {
  // A copy, because the writer may work on another thread while the game goes on changing the RAM.
  std::vector<uint8_t> bytes = board.prg_ram;
  bytes.insert(bytes.end(), battery.tail.begin(), battery.tail.end());
  return {battery.rom_path.native(), {{battery.sav_path, std::move(bytes)}}, asked};
}

base::Result<bool> write_battery_ram(BatterySave& battery, nes::Mapper& board) {
  const nes::BoardBase& base = board.board();
  if (!has_battery_ram(base)) {
    battery.pending = false;
    return false;
  }
  if (std::optional<std::string> refused = save_refused(battery)) return base::fail(*refused);
  trellis::CompanionWritten written = trellis::write_companions(battery_write(battery, base, 0));
  // One file was asked for, so the first result is the only one. On failure `pending` keeps its
  // value and the change isn't forgotten.
  if (!written.results.front()) return std::unexpected(std::move(written.results.front().error()));
  battery.pending = false;
  return true;
}

void save_battery(Session& s) {
  nes::BoardBase& board = s.nes.bus.board->board_mut();
  // Does collect_dirty's work again, so a call from outside run_frame doesn't miss a change made
  // since the last frame.
  const bool was_dirty = board.dirty;
  board.dirty = false;
  if (was_dirty) s.battery.pending = true;
  // A save that could not be read is kept; the player was told at the start.
  if (!s.battery.pending || s.battery.unreadable) return;
  // The bytes are taken now; a write that fails sets it again.
  s.battery.pending = false;
  if (has_battery_ram(board)) hand_over_write(s, battery_write(s.battery, board, kAutosaveAsked));
}

void save_battery_now(Session& s) {
  const nes::BoardBase& board = s.nes.bus.board->board();
  if (!has_battery_ram(board)) {
    s.battery.pending = false;
    set_toast_str(s, "NO BATTERY SAVE");
    return;
  }
  if (std::optional<std::string> refused = save_refused(s.battery)) {
    base::print(stderr, "save failed: {}\n", *refused);
    // The key asked for a save: said why there is none.
    if (s.battery.unreadable && trellis::kept_beside_rom(*s.battery.unreadable)) {
      set_toast(s, kept_file_line(".SAV", *s.battery.unreadable, "NOT SAVED"), ToastKind::Failure);
    } else {
      set_toast_str(s, "CAN'T READ .SAV: NOT SAVED", ToastKind::Failure);
    }
    return;
  }
  // Cleared before the hand-over: without a writer the file is written at once, and a failure sets
  // `pending` again, which clearing it afterwards would undo.
  s.battery.pending = false;
  hand_over_write(s, battery_write(s.battery, board, kSaveKeyAsked));
}

}  // namespace larkspire
