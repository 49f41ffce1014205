// Every writer of the program, each run on a player's folder with two
// versions of its content to write, for the tests that go after all of
// them: planted links and FIFOs at their names, and kills while they write.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/screenshots.h"
#include "app/start_game.h"
#include "base/test_files.h"
#include "cheats/game_cheats.h"
#include "glue/nes_system.h"
#include "library/capture/art_thread.h"
#include "library/index_files.h"
#include "pixels/png_export.h"
#include "prefs/files.h"
#include "prefs/write_atomic.h"
#include "session/input_recorder.h"
#include "session/session.h"
#include "settings/settings.h"
#include "slots/companion_writer.h"
#include "slots/slot_files.h"
#include "slots/slots.h"

namespace larkspire::files_writers {

namespace fs = std::filesystem;

// One player's folder: the games (a copy of our showcase ROM), the settings
// folder and the data folder, and two versions of the running game.
struct Player {
  explicit Player(fs::path folder) : dir(std::move(folder)) {}

  fs::path dir;
  fs::path games = dir / "games";
  fs::path rom = games / "rom.nes";
  fs::path config = dir / "config" / "larkspire";
  fs::path data = dir / "data" / "larkspire";
  std::vector<nes::Nes> consoles;  // version 0 and 1

  // False when our ROM was not assembled (ca65 missing).
  bool make() {
    const fs::path src = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
    if (!fs::exists(src)) return false;
    for (const auto& d : {games, config, data / "captures"}) fs::create_directories(d);
    fs::copy_file(src, rom, fs::copy_options::overwrite_existing);
    for (int v = 0; v < 2; ++v) {
      auto made = nes::Nes::from_path(rom.string());
      if (!made) return false;
      consoles.push_back(std::move(*made));
      // The two versions differ in picture and battery RAM, not in frame
      // count (a screenshot's name holds it).
      consoles[v].bus.controllers.pads[0] = v ? 0x01 : 0;
      for (int f = 0; f < 3; ++f) consoles[v].step_frame();
      consoles[v].bus.ppu.frame_buffer[1000] = static_cast<uint16_t>(v ? 0x16 : 0x21);
      consoles[v].bus.board->board_mut().prg_ram[100] = static_cast<uint8_t>(v);
    }
    return true;
  }
};

struct Writer {
  const char* name;
  // The files it writes.
  std::function<std::vector<fs::path>(const Player&)> targets;
  // Writes version `v`, reporting failures its own way (the tests look at
  // the files).
  std::function<void(Player&, int v)> write;
  // Writes through a link at its name on purpose (the shared files kept in
  // a dotfiles folder); every other writer replaces such a link.
  bool follows_links = false;
  // A slot file's header holds the time of saving: it is checked by its
  // state body instead of byte for byte.
  bool timestamped = false;
  // A file beside the ROM: a link at its name may be the player's, so it is
  // kept as it is and the write refused.
  bool keeps_links = false;
  // An output path typed on the command line: a link there is followed
  // (follows_links too), a FIFO gets the bytes as asked.
  bool typed = false;
  // Keeps a copy and never replaces one: a later write with other bytes
  // adds a numbered copy beside it.
  bool keeps_copies = false;
};

inline std::vector<Writer> all_writers() {
  using P = Player;
  return {
      {"battery save", [](const P& p) { return std::vector<fs::path>{battery_save_path(p.rom)}; },
       [](P& p, int v) {
         BatterySave b;
         b.sav_path = battery_save_path(p.rom);
         b.rom_path = p.rom;
         (void)write_battery_ram(b, *p.consoles[v].bus.board);
       },
       false, false, true},
      {"slot file and picture",
       [](const P& p) {
         const fs::path slot = trellis::slot_path(p.rom.string(), 1);
         return std::vector<fs::path>{slot, slot_picture_path(slot)};
       },
       [](P& p, int v) { (void)save_slot(p.consoles[v], p.rom.string(), 1, 60); }, false, true, true},
      // The game's writes on the frame loop go through the writer thread:
      // here one of its own in the writing process (a fork has none of its
      // parent's), drained as the game's end drains it. Their files are
      // another game's, so that each file has one writer in these tests.
      {"battery save through the writer thread",
       [](const P& p) { return std::vector<fs::path>{battery_save_path(p.games / "bg.nes")}; },
       [](P& p, int v) {
         BatterySave b;
         b.sav_path = battery_save_path(p.games / "bg.nes");
         b.rom_path = p.games / "bg.nes";
         trellis::CompanionWriter writer;
         writer.submit(battery_write(b, p.consoles[v].bus.board->board(), kAutosaveAsked));
         writer.drain();
       },
       false, false, true},
      {"slot file and picture through the writer thread",
       [](const P& p) {
         const fs::path slot = trellis::slot_path((p.games / "bg.nes").string(), 1);
         return std::vector<fs::path>{slot, slot_picture_path(slot)};
       },
       [](P& p, int v) {
         trellis::CompanionWriter writer;
         writer.submit(slot_write(p.consoles[v], (p.games / "bg.nes").string(), 1, 60));
         writer.drain();
       },
       false, true, true},
      {"cheats file", [](const P& p) { return std::vector<fs::path>{cheats_path(p.rom.string())}; },
       [](P& p, int v) {
         const std::vector<CheatRow> rows{{v ? "SXIOPO" : "0001:01", "lives", v != 0}};
         CheatsFileState state = CheatsFileState::Usable;
         (void)write_cheats_file(cheats_path(p.rom.string()), rows, state, p.rom.native());
       },
       false, false, true},
      {".bad copy",
       [](const P& p) {
         fs::path bad = cheats_path(p.rom.string());
         bad += ".bad";
         return std::vector<fs::path>{bad};
       },
       [](P& p, int v) {
         (void)trellis::keep_bad_copy(cheats_path(p.rom.string()), v ? "[[code]\nbroken one" : "[[code]\nbroken zero");
       },
       false, false, false, false, true},
      {"screenshot",
       [](const P& p) { return std::vector<fs::path>{screenshot_path(p.rom, p.consoles[0].bus.ppu.frame)}; },
       [](P& p, int v) { (void)save_screenshot(p.consoles[v], p.rom); }},
      {"--dump-screen", [](const P& p) { return std::vector<fs::path>{p.dir / "dump.png"}; },
       [](P& p, int v) {
         (void)write_png((p.dir / "dump.png").string(), p.consoles[v].bus.ppu.frame_buffer, trellis::kTypedOutputPath);
       },
       true, false, false, true},
      {"input script", [](const P& p) { return std::vector<fs::path>{p.dir / "script.toml"}; },
       [](P& p, int v) {
         InputRecorder r(p.dir / "script.toml");
         for (int i = 0; i < 50; ++i) log_input_change(r, static_cast<uint64_t>(i), "press", v ? 0x01 : 0x02, false);
         flush_input_recording(r);
       },
       true, false, false, true},
      {"settings.toml", [](const P& p) { return std::vector<fs::path>{p.config / "settings.toml"}; },
       [](P& p, int v) {
         Settings s = Settings::defaults();
         s.volume = static_cast<uint8_t>(v ? 3 : 7);
         (void)write_settings(s, p.config / "settings.toml");
       },
       true},
      {"recent.toml", [](const P& p) { return std::vector<fs::path>{p.data / "recent.toml"}; },
       [](P& p, int v) {
         App app;
         app.recent_path = p.data / "recent.toml";
         app.recent = {{p.rom, v ? 200 : 100}};
         write_recent(app);
       },
       true},
      {"index.toml", [](const P& p) { return std::vector<fs::path>{p.data / "index.toml"}; },
       [](P& p, int v) {
         trellis::IndexEntry r;
         r.path = p.rom.native();
         r.title = "Rom";
         r.played_secs = v ? 3600 : 60;
         (void)trellis::write_index({r}, p.data);
       },
       true},
      {"systems.toml", [](const P& p) { return std::vector<fs::path>{p.data / "systems.toml"}; },
       [](P& p, int v) {
         trellis::SystemsMap m{{p.rom, v ? "nes" : ""}};
         (void)trellis::write_systems(m, p.data);
       },
       true},
      {"title capture",
       [](const P& p) { return std::vector<fs::path>{p.data / "captures" / trellis::capture_path("CODE", p.rom)}; },
       [](P& p, int) {
         std::stop_source never;
         (void)NesSystem{}.capture_label_art(p.rom, p.data / "captures" / trellis::capture_path("CODE", p.rom),
                                             never.get_token());
       }},
      {"cover", [](const P& p) { return std::vector<fs::path>{p.data / "covers" / "rom.png"}; },
       [](P& p, int v) {
         const fs::path source = p.dir / (v ? "cover1.png" : "cover0.png");
         if (write_png(source.string(), p.consoles[v].bus.ppu.frame_buffer))
           trellis::write_cover(p.data / "captures", p.rom, source);
       }},
  };
}

}  // namespace larkspire::files_writers
