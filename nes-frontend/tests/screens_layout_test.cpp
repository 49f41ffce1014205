// The library, settings, save-states and bench screens at every window size
// from 640x480 up: no text runs into another or out of the panel it was
// drawn in, as the canvas's own text log records them (smaller windows may
// clip a scrolling list, never overlap), and nothing a screen must show is
// left out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bench_panel.h"
#include "nrom_test_support.h"
#include "screen_test_support.h"
#include "screens/library_screen.h"
#include "screens/settings_draw.h"
#include "screens/states_screen.h"
#include "slots/beside_rom.h"

namespace larkspire::screens_layout_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Size {
  uint32_t w, h;
};

// Widths and heights from the smallest window up to a large one.
std::vector<Size> sweep() {
  std::vector<Size> sizes;
  for (uint32_t w : {640u, 720u, 800u, 900u, 1024u, 1280u, 1600u})
    for (uint32_t h : {480u, 500u, 540u, 600u, 640u, 720u, 800u, 1000u}) sizes.push_back({w, h});
  return sizes;
}

// A screen drawn in one state; it keeps its caches from size to size, as the
// program's screens do while the window is resized. `missing` names what
// the drawn texts leave out that the screen must show.
struct Scenario {
  std::string name;
  std::function<void(trellis::Canvas&)> draw;
  std::function<std::vector<std::string>(const trellis::TextLog&)> missing = {};
};

// Runs every scenario at every size and reports its faults size by size,
// with a picture of each size that showed some. LARKSPIRE_LAYOUT_PICTURES
// names a folder to keep every picture in.
void expect_sound_layouts(const std::vector<Scenario>& scenarios) {
  trellis::Canvas canvas(640, 480, trellis::FontSet::load_bundled());
  trellis::TextLog log;
  const char* keep = std::getenv("LARKSPIRE_LAYOUT_PICTURES");
  for (const Scenario& s : scenarios) {
    std::vector<std::string> faults;
    for (const Size size : sweep()) {
      canvas.resize(size.w, size.h);
      canvas.log_texts(&log);
      s.draw(canvas);
      canvas.log_texts(nullptr);
      const std::string name = fmt::format("{}-{}x{}", s.name, size.w, size.h);
      if (keep) test::write_canvas_png(canvas, fs::path(keep) / (name + ".png"));
      std::vector<std::string> found = log.faults();
      if (s.missing)
        for (std::string& m : s.missing(log)) found.push_back(std::move(m));
      if (found.empty()) continue;
      const fs::path png = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "layout" / (name + ".png");
      test::write_canvas_png(canvas, png);
      faults.push_back(fmt::format("{}x{} ({}):\n  {}", size.w, size.h, png.string(), fmt::join(found, "\n  ")));
    }
    EXPECT_TRUE(faults.empty()) << s.name << " at " << faults.size() << " sizes:\n"
                                << fmt::format("{}", fmt::join(faults, "\n"));
  }
}

// --- Library ---

trellis::LibraryEntry game(const std::string& file, const std::string& title, const std::string& subtitle, uint64_t n) {
  trellis::LibraryEntry e;
  e.path = "/home/player/Games/" + file;
  e.title = title;
  e.subtitle = subtitle;
  e.code = fmt::format("{:08X}", 0x1F2E3D4Cu * (n + 1));
  e.rom_len = 40'976 + n * 262'144;
  e.save = n % 2 == 0 ? "battery" : "none";
  return e;
}

trellis::ArtImage picture(uint64_t id) {
  trellis::ArtImage a;
  a.width = 256;
  a.height = 240;
  a.id = id;
  a.rgb.resize(256 * 240 * 3);
  for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
    a.rgb[i] = static_cast<uint8_t>(id * 70);
    a.rgb[i + 1] = static_cast<uint8_t>(i / 768);
    a.rgb[i + 2] = 90;
  }
  return a;
}

// Games with long titles, a long single word, subtitles and an unreadable
// file, the first of them in the console.
trellis::GameLibrary long_titles() {
  trellis::GameLibrary lib;
  lib.folders = {"/home/player/Games", "/media/usb/Famicom Collection"};
  lib.entries = {
      game("app-showcase.nes", "APP-SHOWCASE", "", 0),
      game("orchard.nes", "The Long Orchard Expedition of the Northern Kingdoms", "Europe · Rev A · Translated", 1),
      game("quarry.nes", "Quarry Run", "Japan", 2),
      game("velvet.nes", "Velvet Circuit Championship Edition Deluxe", "", 3),
      game("zinc.nes", "Zinc Sparrow", "A subtitle much longer than any card could ever hold", 4),
      game("broken_dump_final_version_two_really_final.nes", "broken_dump_final_version_two_really_final.nes", "", 5),
      game("moon.nes", "Moonlit Harbour", "", 6),
  };
  lib.entries[5].unreadable = "bad header: not an iNES image, and the file is shorter than its own header says";
  lib.last_played_path = lib.entries[0].path;
  lib.art.emplace(lib.entries[0].path, picture(1));
  lib.art.emplace(lib.entries[1].path, picture(2));
  trellis::IndexEntry played;
  played.path = lib.entries[1].path.string();
  played.played_secs = 5'400;
  lib.index.push_back(played);
  return lib;
}

using LibrarySetup = std::function<void(LibraryScreen&, const trellis::GameLibrary&)>;

Scenario library(std::string name, trellis::GameLibrary (*make)(), const LibrarySetup& setup = {}) {
  struct State {
    trellis::GameLibrary lib;
    LibraryScreen screen = LibraryScreen::create();
  };
  auto state = std::make_shared<State>(State{make()});
  if (setup) setup(state->screen, state->lib);
  return {std::move(name), [state](trellis::Canvas& c) { draw_library(state->screen, c, state->lib); }};
}

// Selects game i with a LAST STATE card read for it.
LibrarySetup select(std::size_t i, bool with_state) {
  return [i, with_state](LibraryScreen& s, const trellis::GameLibrary& lib) {
    s.favourites = {lib.entries[1].path};
    s.select_path(lib.entries[i].path);
    s.card = LibraryCard{with_state, 123'456, 3'725, std::chrono::sys_seconds{std::chrono::seconds{1'600'000'000}},
                         lib.entries[i].path};
  };
}

trellis::GameLibrary no_folder() { return {}; }

trellis::GameLibrary scanning() {
  trellis::GameLibrary lib;
  lib.folders = {"/media/usb/A Folder With A Rather Long Name For Famicom Games"};
  lib.scanning = true;
  return lib;
}

// The library's files left as they are this run: the column says so.
trellis::GameLibrary files_kept() {
  trellis::GameLibrary lib = long_titles();
  lib.index_left = true;
  lib.systems_left = true;
  return lib;
}

trellis::GameLibrary scanning_index_kept() {
  trellis::GameLibrary lib = scanning();
  lib.index_left = true;
  return lib;
}

TEST(ScreensLayout, Library) {
  expect_sound_layouts({
      library("library-long-title", long_titles, select(1, true)),
      library("library-single-word", long_titles, select(0, true)),
      library("library-unreadable", long_titles, select(5, false)),
      library("library-nothing-selected", long_titles),
      library("library-recent-empty", long_titles,
              [](LibraryScreen& s, const trellis::GameLibrary&) {
                s.tab = LibraryTab::Recent;
                s.find_focused = true;
              }),
      library("library-find", long_titles,
              [](LibraryScreen& s, const trellis::GameLibrary&) { s.find = "a search that finds nothing at all"; }),
      library("library-empty", no_folder),
      library("library-scanning", scanning),
      library("library-files-kept", files_kept, select(1, true)),
      library("library-files-kept-unreadable", files_kept, select(5, false)),
      library("library-files-kept-nothing-selected", files_kept),
      library("library-scanning-index-kept", scanning_index_kept),
      // What a game's end lost, a line for each of its reasons.
      library("library-two-losses", long_titles,
              [](LibraryScreen& s, const trellis::GameLibrary& lib) {
                select(0, true)(s, lib);
                s.message =
                    LibraryMessage{"BATTERY SAVE FAILED: NAME TOO LONG\nRESUME POINT NOT SAVED: READ-ONLY DISK", {}};
              }),
  });
}

// --- Settings ---

using SettingsState = test::SettingsFixture;

Scenario settings(std::string name, const std::function<void(SettingsState&)>& setup) {
  auto state = std::make_shared<SettingsState>();
  setup(*state);
  const auto now = std::chrono::steady_clock::time_point{} + 1000s;
  return {std::move(name), [state, now](trellis::Canvas& c) { draw_settings(state->screen, c, state->ctx, now); }};
}

TEST(ScreensLayout, Settings) {
  expect_sound_layouts({
      settings("settings-controls", [](SettingsState& s) { s.screen.cursors[0] = 3; }),
      settings("settings-controls-p2-capture",
               [](SettingsState& s) {
                 s.screen.player = 1;
                 s.screen.capture = {kColumnPad, 0, 0x80};
               }),
      settings("settings-system",
               [](SettingsState& s) {
                 s.screen.turn_to(1);
                 s.settings.library_folders = {"/home/player/Games/NES",
                                               "/media/usb/roms/a/very/long/path/with/many/folders/inside/it"};
                 s.devices[1] = "USB Headset with a long device name";
                 s.settings.audio_device = s.devices[1];
               }),
      settings("settings-system-typing",
               [](SettingsState& s) {
                 s.screen.turn_to(1);
                 s.screen.activate_row(SettingsRow::of(SettingsRowKind::AddFolder), s.ctx);
                 *s.screen.typed_path = "/srv/games/a folder typed in by hand";
               }),
      settings("settings-saves",
               [](SettingsState& s) {
                 s.screen.turn_to(2);
                 s.screen.game_folder = "/home/player/Games/NES/a folder with a long name";
               }),
  });
}

// --- Save states ---

trellis::SlotInfo slot(uint8_t n, uint64_t frames, uint64_t seconds, bool broken = false) {
  trellis::SlotInfo s;
  s.slot = n;
  s.path = fs::path("/home/player/Games") / fmt::format("The Long Orchard Expedition.s{}.state", n);
  s.thumbnail.assign(trellis::kThumbnailEntries, static_cast<uint16_t>(0x21 + n));
  s.frames = frames;
  s.play_seconds = seconds;
  s.file_len = 190'000 + n * 1'000;
  s.saved_at = std::chrono::sys_seconds{std::chrono::seconds{1'600'000'000 + n * 60}};
  if (broken) s.problem = "corrupt state: the file ends before its picture, which it says is 61,440 entries long";
  return s;
}

// What the player's last action came to, in a footer.
struct Note {
  std::string text;
  bool failure = true;
  trellis::FooterNote shown() const { return {text, failure}; }
};

// The longest of what a failed save, load, delete or screenshot says in a
// footer, and of what one that was done says there (a toast carried in
// from the game).
const Note kLongestFailure{"BATTERY SAVE FAILED: FOLDER MISSING", true};
const Note kLongestSuccess{"SAVED TO SLOT 8, PICTURE IS READ-ONLY", false};

// The note drawn whole in the footer, when there is one: a failure in the
// accent colour, in place of the key hints; anything else in ink, with the
// first key hint still after it.
std::vector<std::string> note_missing(const trellis::TextLog& log, const std::optional<Note>& note,
                                      const trellis::Theme& theme, std::string_view first_hint) {
  if (!note) return {};
  std::vector<std::string> out{"the footer's note is not whole"};
  bool hint = false;
  for (const trellis::DrawnText& t : log.texts) {
    if (!t.panel || log.panels[*t.panel].name != "footer") continue;
    if (t.text == note->text) {
      out.clear();
      if (t.colour != (note->failure ? theme.accent : theme.ink))
        out.push_back(note->failure ? "a failure not in the accent colour"
                                    : "a note that is no failure, in another colour");
    }
    hint = hint || t.text == first_hint;
  }
  if (hint == note->failure) out.push_back(note->failure ? "key hints beside a failure" : "no key hint after the note");
  return out;
}

Scenario states(std::string name, trellis::SlotList slots, uint8_t selected, bool running, bool dialog = false,
                std::optional<Note> note = std::nullopt) {
  auto screen = std::make_shared<StatesScreen>(StatesScreen::open(selected));
  if (dialog) screen->confirm = std::pair<uint8_t, uint8_t>{0, selected};
  auto list = std::make_shared<trellis::SlotList>(std::move(slots));
  return {
      std::move(name),
      [screen, list, running, note](trellis::Canvas& c) {
        std::optional<trellis::FooterNote> shown;
        if (note) shown = note->shown();
        draw_save_states(*screen, c, {*list, "The Long Orchard Expedition of the Northern Kingdoms", running, shown});
      },
      [note](const trellis::TextLog& log) { return note_missing(log, note, trellis::kLightTheme, "Choose"); }};
}

TEST(ScreensLayout, SaveStates) {
  trellis::SlotList mixed;
  mixed[0] = slot(1, 12'345, 75);
  mixed[1] = slot(2, 0, 0, true);
  mixed[3] = slot(4, 987'654, 3'725);
  // A link, the ROM itself and a read-only file in slots 5 to 7.
  trellis::SlotList kept = mixed;
  for (const auto& [n, reason] : {std::pair<uint8_t, std::string_view>{5, trellis::kLinkNotFollowed},
                                  std::pair<uint8_t, std::string_view>{6, trellis::kIsTheRom}}) {
    kept[n - 1] = slot(n, 0, 0);
    kept[n - 1]->problem = std::string(reason);
  }
  kept[6] = slot(7, 42, 1);
  kept[6]->read_only = true;
  expect_sound_layouts({
      states("states-readable", mixed, 4, true),
      states("states-unreadable", mixed, 2, false),
      states("states-empty-slot", mixed, 3, true),
      states("states-no-slots", {}, 1, false),
      states("states-dialog", mixed, 1, true, true),
      states("states-link", kept, 5, true),
      states("states-rom", kept, 6, false),
      states("states-read-only", kept, 7, true),
      states("states-failure", mixed, 1, true, false, kLongestFailure),
      states("states-success", mixed, 1, true, false, kLongestSuccess),
  });
}

// --- Bench ---

// The palette (its heading and the 32 values) and the trace line's
// registers whole, on one line or broken over two.
std::vector<std::string> bench_missing(const trellis::TextLog& log, const std::string& registers) {
  bool heading = false;
  std::size_t values = 0;
  std::string register_texts;
  for (const trellis::DrawnText& t : log.texts) {
    if (!t.panel) continue;
    const std::string& panel = log.panels[*t.panel].name;
    if (panel == "palette") {
      heading = heading || t.text == "Palette";
      values += t.text.size() == 2 && std::isxdigit(static_cast<unsigned char>(t.text[0])) &&
                std::isxdigit(static_cast<unsigned char>(t.text[1]));
    }
    if (panel == "registers") register_texts += t.text + " ";
  }
  std::vector<std::string> out;
  if (!heading) out.push_back("no palette heading");
  if (values != 32) out.push_back(fmt::format("{} of the palette's 32 values", values));
  if (register_texts.find(registers + " ") == std::string::npos)
    out.push_back(fmt::format("the registers \"{}\" are not whole in \"{}\"", registers, register_texts));
  return out;
}

// A game far into its run: every counter at many digits, both rendering
// bits on, the longest texts of each row.
Scenario bench(std::string name, bool paused, std::optional<uint64_t> underruns,
               std::optional<Note> note = std::nullopt) {
  struct State {
    nes::Nes nes = test::looping_console();
    std::vector<BenchChannelRow> rows;
  };
  auto state = std::make_shared<State>();
  nes::Nes& n = state->nes;
  n.step_frame();
  n.bus.ppu.frame = 123'456'789;
  n.bus.cpu_cycles = 1'234'567'890'123;
  n.cpu.instructions = 987'654'321'098;
  n.bus.ppu.mask = 0x1E;
  n.bus.ppu.ctrl = 0xA0;
  n.bus.ppu.v = 0x53AA;
  n.bus.apu.pulse1.period = 8;
  n.bus.apu.pulse1.length.counter = 10;
  n.bus.apu.dmc.bytes_remaining = 4081;
  const std::string trace = n.trace_line();
  const std::string registers = trace.substr(trace.find("A:"));
  return {std::move(name),
          [state, paused, underruns, note](trellis::Canvas& c) {
            std::optional<trellis::FooterNote> shown;
            if (note) shown = note->shown();
            const BenchView view{state->nes, paused, "1F2E3D4C", "battery", 60.0988, 12.34, 16.64, underruns, shown};
            draw_bench(c, view, state->rows, 2, 0b00100);
          },
          [registers, note, paused](const trellis::TextLog& log) {
            std::vector<std::string> out = bench_missing(log, registers);
            for (std::string& m : note_missing(log, note, bench_theme, paused ? "Run" : "Halt"))
              out.push_back(std::move(m));
            return out;
          }};
}

TEST(ScreensLayout, Bench) {
  expect_sound_layouts({
      bench("bench-running", false, 123'456),
      bench("bench-halted", true, std::nullopt),
      bench("bench-failure", true, std::nullopt, kLongestFailure),
      bench("bench-success", true, std::nullopt, kLongestSuccess),
  });
}

}  // namespace
}  // namespace larkspire::screens_layout_test
