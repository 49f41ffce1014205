// Failures in the program's own flows, end to end: the real binary in a real
// X server, driven with keys, its window read back. A game that can't be
// started says why on the screen it was asked from; a picture the window
// can't take, a full disk at a game's end and another game's state in a
// slot end nothing and hide nothing; a quit still writes what it writes.
// Before the harness: Xlib's macros (None) clash with our names.
#include "base/full_disk.h"
#include "core/nes.h"
#include "pixels/display_palette.h"
#include "slots/slot_files.h"
#include "x_harness.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>

namespace larkspire::app_failures_e2e_test {
namespace {

using namespace xtest;

// A slot file beside the ROM holding a state image, saved at `at` (Unix
// seconds), with a picture of one colour.
bool put_image(const std::vector<uint8_t>& image, const fs::path& rom, uint8_t slot, int64_t at, uint16_t picture) {
  const std::vector<uint8_t> bytes =
      slot_file_bytes(120, at, 2, std::vector<uint16_t>(trellis::kThumbnailEntries, picture), image);
  std::ofstream out(trellis::slot_path(rom.string(), slot), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The same for the machine as it is.
bool put_slot(const nes::Nes& machine, const fs::path& rom, uint8_t slot, int64_t at, uint16_t picture) {
  return put_image(machine.save_state(), rom, slot, at, picture);
}

// The state of a game after 30 frames; with `pal`, of the same ROM as a PAL
// console runs it (its header says so; its CRC is the game's).
std::vector<uint8_t> game_state(const fs::path& rom, bool pal = false) {
  std::vector<uint8_t> image;
  {
    std::ifstream in(rom, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (pal && image.size() > 9) image[9] |= 1;
  base::Result<nes::Nes> nes = nes::Nes::from_image(image);
  EXPECT_TRUE(nes) << nes.error().full();
  if (!nes) return {};
  EXPECT_EQ(nes->region, pal ? nes::Region::Pal : nes::Region::Ntsc);
  for (int i = 0; i < 30; ++i) nes->step_frame();
  return nes->save_state();
}

struct WindowSize {
  uint32_t width, height;
  // A dot of a toast's panel, above its text: picture (128, 208), where
  // the shortest toast has it too.
  uint32_t toast_x, toast_y;
};
const WindowSize kSizes[] = {{1280, 800, 256 + 3 * 128, 40 + 3 * 208}, {640, 480, 64 + 2 * 128, 2 * 208}};

class AppFailuresTest : public XProgramTest {
 protected:
  void tap(Window w, const std::string& key) {
    press(w, key);
    std::this_thread::sleep_for(150ms);
  }
  void keep(const Grab& g, const std::string& name) {
    if (const char* dir = std::getenv("LARKSPIRE_E2E_PICTURES")) write_png(g, fs::path(dir) / name);
  }
  // The footer's note, in red, at the foot of a window `height` high;
  // the picture kept as `name`.
  bool footer_note(Window w, uint32_t height, const std::string& name) {
    std::optional<Grab> g;
    const bool seen = wait_for([&] {
      g = grab(w);
      return g && g->height == height && shows_red(*g, 40, height - 40, 400, 30);
    });
    if (g) keep(*g, name);
    return seen;
  }
  // Makes the window 640x480 and waits until it is drawn at that size.
  bool small_window(Window w) {
    xdotool({"windowsize", "--sync", std::to_string(w), "640", "480"});
    return wait_for([&] {
      const std::optional<Grab> g = grab(w);
      return g && g->width == 640 && g->height == 480 && g->at(10, 300) == kPaper;
    });
  }
  fs::path settings() const { return dir_ / "config" / "larkspire" / "settings.toml"; }
  // The dot of a toast's panel on the game's picture: whether it shows
  // something else than the showcase game does.
  std::optional<bool> toast_dot(Window w, const WindowSize& size) {
    static const uint32_t game[] = {colour(0x21), colour(0x0F), 0x000000, kLetterbox};
    XImage* dot = XGetImage(x_.x, w, size.toast_x, size.toast_y, 1, 1, AllPlanes, ZPixmap);
    if (!dot) return std::nullopt;
    const uint32_t rgb = XGetPixel(dot, 0, 0) & 0xFFFFFF;
    XDestroyImage(dot);
    return std::find(std::begin(game), std::end(game), rgb) == std::end(game);
  }
  // Waits for a toast on the game's picture and keeps its picture as `name`.
  bool toast(Window w, const WindowSize& size, const std::string& name) {
    std::optional<Grab> g;
    const bool seen = wait_for([&] {
      if (toast_dot(w, size) != true) return false;
      g = grab(w);
      return g.has_value();
    });
    if (g) keep(*g, name);
    return seen;
  }
  // Back to the library from the game: QUIT, one up from RESUME.
  void quit_to_library(Window w) {
    tap(w, "Escape");
    tap(w, "Up");
    tap(w, "z");
  }
};

// The game's file renamed after the library listed it: Load on the save-
// states screen, Play and F3 each say why on the screen they were asked
// from, whole at both sizes; the program runs on, and its quit writes the
// window's size as ever. (Load used to end the program at once with exit
// 2 and no window size saved; Play and F3 said nothing on the picture.)
// A file cut to its first ten bytes (the magic whole) is cut short, not a
// bad header, on the screen and standard error alike.
TEST_F(AppFailuresTest, AGameThatCannotStartSaysWhyWhereItWasAskedFor) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // on the library, the game selected
    bool states_screen;             // the keys open it first
    bool cut = false;               // the file cut short rather than renamed
  };
  const Case cases[] = {
      {"load", {"F2"}, true},
      {"play", {"Return"}, false},
      {"resume", {"F3"}, false},
      {"play-cut-short", {"Return"}, false, true},
  };
  const uint32_t blue = colour(0x21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "games");
    fs::remove_all(dir_ / "config");
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "games");
    fs::copy_file(fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes", rom_);
    {
      base::Result<nes::Nes> nes = nes::Nes::from_path(rom_.string());
      ASSERT_TRUE(nes) << nes.error().full();
      for (int i = 0; i < 30; ++i) nes->step_frame();
      ASSERT_TRUE(put_slot(*nes, rom_, 1, 1'700'000'000, 0x21));
    }
    ProgramRun run;
    launch(run, {"--library", (dir_ / "games").string()});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << slurp(run.err);
    // The game is selected, its state's picture on the television.
    ASSERT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, blue)) << slurp(run.err);
    if (c.cut) {
      fs::resize_file(rom_, 10);
    } else {
      fs::rename(rom_, dir_ / "games" / "showcase (old).nes");
    }

    for (const std::string& key : c.keys) tap(*w, key);
    if (c.states_screen) {
      ASSERT_TRUE(wait_pixel(*w, 180, 222, blue)) << "slot 1's card\n" << slurp(run.err);
      tap(*w, "F3");
    }
    EXPECT_TRUE(footer_note(*w, 800, std::string("cannot-start-") + c.name + "-1280.png")) << slurp(run.err);
    ASSERT_TRUE(small_window(*w));
    // The save-states screen's note lasts a toast's time: asked again.
    if (c.states_screen) tap(*w, "F3");
    EXPECT_TRUE(footer_note(*w, 480, std::string("cannot-start-") + c.name + "-640.png")) << slurp(run.err);
    ASSERT_FALSE(run.exited(0ms)) << "the program ended: " << slurp(run.err);

    const std::string out = stop(run);
    EXPECT_NE(out.find(c.cut ? "CAN'T START: FILE CUT SHORT\n" : "CAN'T START: FILE MISSING\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("rom: "), std::string::npos) << out;
    const std::string why = c.cut ? ": image truncated in header\n" : ": ";
    EXPECT_NE(slurp(run.err).find("cannot start " + rom_.string() + why), std::string::npos) << slurp(run.err);
    EXPECT_NE(slurp(settings()).find("window = [640, 480]"), std::string::npos) << slurp(settings());
  }
}

// A window made wider than the graphics can draw a picture for: the game
// runs on while the window keeps its last picture, shows it again once it
// is narrower, and the quit saves as ever. (It used to end the program at
// once with exit 2, without the resume point nor the window's size.)
TEST_F(AppFailuresTest, APictureTheWindowCannotTakeEndsNothing) {
  ProgramRun run;
  launch(run, {rom_.string(), "--no-resume"});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  const uint32_t blue = colour(0x21);
  ASSERT_TRUE(wait_pixel(*w, 640, 400, blue)) << slurp(run.err);

  xdotool({"windowsize", "--sync", std::to_string(*w), "17000", "800"});
  if (!wait_for([&] { return slurp(run.err).find(": presenting frame: ") != std::string::npos; }, 5s))
    GTEST_SKIP() << "this X server's graphics take a picture 17000 wide";
  std::this_thread::sleep_for(500ms);
  ASSERT_FALSE(run.exited(0ms)) << "the program ended: " << slurp(run.err);

  xdotool({"windowsize", "--sync", std::to_string(*w), "1280", "800"});
  EXPECT_TRUE(wait_pixel(*w, 640, 400, blue)) << slurp(run.err);
  EXPECT_TRUE(wait_for([&] { return slurp(run.err).find("window: shown again after ") != std::string::npos; }))
      << slurp(run.err);

  const std::string out = stop(run);
  EXPECT_NE(out.find("exit after "), std::string::npos) << out;
  const std::string err = slurp(run.err);
  // Said once, however many frames the window did not take.
  const std::size_t first = err.find("warning: presenting frame: ");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("warning: presenting", first + 1), std::string::npos) << err;
  EXPECT_NE(slurp(settings()).find("window = [1280, 800]"), std::string::npos) << slurp(settings());
  EXPECT_TRUE(fs::exists(dir_ / "games" / "showcase.s9.state"));
}

// A game closed to the library (the pause menu's QUIT) on a disk with no
// room left. Everything lost with the game, its battery save, its resume
// point or both, is said on the library, whole at both sizes: in one line
// where one reason covers both, on two where the reasons differ (a FIFO
// at the resume point's name). The play record that the data disk did
// not take is written at the program's end once the disk has room again.
// (The library used to say nothing, then only the battery save, and the
// play time was lost.)
TEST_F(AppFailuresTest, WritesAtAGamesEndOnAFullDisk) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  if (!fs::exists(stress)) GTEST_SKIP() << "our test ROM " << stress << " was not assembled (ca65 missing)";
  struct Case {
    const char* name;
    fs::path full;                    // the folder on the full disk
    fs::path rom;                     // the game, copied to games/
    std::optional<std::string> said;  // on the library once the game closed
    int code;
    bool fifo_at_resume_point = false;
  };
  const Case cases[] = {
      {"the game's disk", dir_ / "games", stress, "BATTERY SAVE AND RESUME POINT NOT SAVED: DISK FULL", 2},
      {"the game's disk, no battery", dir_ / "games", fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes",
       "RESUME POINT NOT SAVED: DISK FULL", 2},
      {"the game's disk, a FIFO where the resume point goes", dir_ / "games", stress,
       "BATTERY SAVE FAILED: DISK FULL\nRESUME POINT NOT SAVED: NOT A FILE", 2, true},
      {"the data disk, freed before the quit", dir_ / "data", fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes",
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "games");
    fs::remove_all(dir_ / "data");
    fs::remove_all(dir_ / "config");
    const fs::path rom = dir_ / "games" / "game.nes";
    const fs::path index = dir_ / "data" / "larkspire" / "index.toml";
    const auto prepare = [&] {
      fs::create_directories(dir_ / "games");
      fs::copy_file(c.rom, rom);
      if (c.fifo_at_resume_point) {
        ASSERT_EQ(::mkfifo(trellis::slot_path(rom.string(), 9).c_str(), 0600), 0);
      }
    };
    const auto body = [&] {
      // A connection of this process's own: the one it was forked with is
      // the test's, whose requests must not mix with ours.
      x_.x = XOpenDisplay(x_.display.c_str());
      ASSERT_TRUE(x_.x);
      ProgramRun run;
      launch(run, {"--library", (dir_ / "games").string()});
      const std::optional<Window> w = find_window(run.pid);
      ASSERT_TRUE(w) << slurp(run.err);
      ASSERT_TRUE(wait_pixel(*w, 10, 400, kPaper)) << slurp(run.err);
      // The only game is selected once the scan has listed it, as its end
      // writes the index (or fails to, on the full data disk).
      ASSERT_TRUE(wait_for([&] {
        return slurp(index).find("game.nes") != std::string::npos ||
               slurp(run.err).find("warning: library index: ") != std::string::npos;
      })) << slurp(run.err);
      std::this_thread::sleep_for(500ms);
      tap(*w, "Return");
      ASSERT_TRUE(wait_pixel(*w, 10, 400, kLetterbox)) << slurp(run.err);
      std::this_thread::sleep_for(2s);
      // QUIT, one up from RESUME.
      tap(*w, "Escape");
      tap(*w, "Up");
      tap(*w, "z");
      ASSERT_TRUE(wait_pixel(*w, 10, 400, kPaper)) << slurp(run.err);
      if (c.said) {
        const std::string picture = c.fifo_at_resume_point ? "full-disk-two-reasons"
                                    : c.rom == stress      ? "full-disk-battery"
                                                           : "full-disk-resume";
        EXPECT_TRUE(footer_note(*w, 800, picture + "-1280.png")) << slurp(run.err);
        ASSERT_TRUE(small_window(*w));
        EXPECT_TRUE(footer_note(*w, 480, picture + "-640.png")) << slurp(run.err);
      } else {
        EXPECT_NE(slurp(run.err).find("warning: library index: "), std::string::npos) << slurp(run.err);
        fs::remove(c.full / ".filler");
      }
      kill(run.pid, SIGTERM);
      ASSERT_TRUE(run.exited(20s));
      EXPECT_EQ(run.code, c.code) << slurp(run.err);
      const std::string out = slurp(run.out);
      if (c.said) {
        EXPECT_NE(out.find(*c.said + "\n"), std::string::npos) << out;
      } else {
        const std::string written = slurp(index);
        EXPECT_NE(written.find("game.nes"), std::string::npos) << written;
        EXPECT_EQ(written.find("played_secs = 0"), std::string::npos) << written;
        EXPECT_NE(written.find("played_secs = "), std::string::npos) << written;
      }
    };
    if (!base::test::on_full_disk(c.full, prepare, body)) GTEST_SKIP() << "no mount namespaces here for a full disk";
  }
}

// A slot holding another game's state, or one of a version this build
// does not read, newer than any of the game's own: the library shows the
// game's title screen on its television, not that state's picture, and
// F3 has nothing to resume. (It used to show the other game's picture,
// and F3 started the game and failed to load it; a state of another
// version still did so.)
TEST_F(AppFailuresTest, AStateThatIsNotTheGamesGivesTheCardNothing) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  if (!fs::exists(stress)) GTEST_SKIP() << "our test ROM " << stress << " was not assembled (ca65 missing)";
  std::vector<uint8_t> newer = game_state(rom_);
  ASSERT_GT(newer.size(), 8u);
  newer[4] = static_cast<uint8_t>(nes::StateError::kCurrentVersion + 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
  };
  const Case cases[] = {
      {"another-games-state", game_state(stress)},
      {"another-version-state", newer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "data");
    ASSERT_TRUE(put_image(c.image, rom_, 2, 1'700'000'000, 0x16));
    ProgramRun run;
    launch(run, {"--library", (dir_ / "games").string()});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << slurp(run.err);
    // The game's own title screen, captured in the background.
    ASSERT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, colour(0x21))) << slurp(run.err);
    std::this_thread::sleep_for(1s);
    std::optional<Grab> g = grab(*w);
    ASSERT_TRUE(g);
    keep(*g, std::string(c.name) + ".png");
    EXPECT_EQ(g->at(kTvX + 128, kTvY + 120), colour(0x21));

    tap(*w, "F3");
    std::this_thread::sleep_for(1s);
    g = grab(*w);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->at(10, 400), kPaper) << "a game started";
    const std::string out = stop(run);
    EXPECT_EQ(out.find("rom: "), std::string::npos) << out;
    EXPECT_EQ(slurp(run.err).find("state load failed"), std::string::npos) << slurp(run.err);
  }
}

// Library F3 says on the game's picture which state it started the game
// from, or why the game runs from power-on: the state LAST STATE showed
// has gone since, or is one of the game as another console ran it. A
// newer slot that is a link is passed over, and said by the slot taken.
// Whole at both sizes. (F3 used to start the game from power-on, or from
// an older slot, without a word, and a state of another region was
// "corrupt".)
TEST_F(AppFailuresTest, LibraryF3SaysWhichStateItTookOrWhyTheGameStartedFresh) {
  const std::vector<uint8_t> own = game_state(rom_);
  const std::vector<uint8_t> pal = game_state(rom_, true);
  const fs::path slot3 = trellis::slot_path(rom_.string(), 3);
  struct Case {
    const char* name;
    std::function<void()> put;          // the slots, before the program starts
    std::function<void()> before_f3;    // after LAST STATE was read
    std::function<void()> before_quit;  // so that the library reads it again
    std::string said;
    std::optional<std::string> in_game;  // F3 on the game then
  };
  const Case cases[] = {
      {"resumed",
       [&] {
         ASSERT_TRUE(put_image(own, rom_, 1, 1'600'000'000, 0x16));
         fs::create_symlink(dir_ / "elsewhere.state", slot3);
       },
       [] {}, [] {}, "RESUMED SLOT 1", std::nullopt},
      {"gone", [&] { ASSERT_TRUE(put_image(own, rom_, 3, 1'700'000'000, 0x16)); }, [&] { fs::remove(slot3); },
       [&] { ASSERT_TRUE(put_image(own, rom_, 3, 1'700'000'000, 0x16)); }, "SLOT 3 EMPTY: STARTED FRESH", std::nullopt},
      {"pal", [&] { ASSERT_TRUE(put_image(pal, rom_, 3, 1'700'000'000, 0x16)); }, [] {}, [] {},
       "SLOT 3 PAL STATE: STARTED FRESH", "SLOT 3 NOT LOADED: PAL STATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "games");
    fs::remove_all(dir_ / "config");
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "games");
    fs::copy_file(fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes", rom_);
    c.put();
    ProgramRun run;
    launch(run, {"--library", (dir_ / "games").string()});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << slurp(run.err);
    // The state's picture on the television: LAST STATE is read by now.
    ASSERT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, colour(0x16))) << slurp(run.err);
    for (const WindowSize& size : kSizes) {
      SCOPED_TRACE(size.width);
      if (size.width == 640) {
        ASSERT_TRUE(small_window(*w));
      }
      std::this_thread::sleep_for(500ms);
      c.before_f3();
      tap(*w, "F3");
      EXPECT_TRUE(toast(*w, size, std::string("f3-") + c.name + "-" + std::to_string(size.width) + ".png"))
          << slurp(run.err);
      if (c.in_game) {
        // Once that toast is gone, the game's own F3 loads the slot.
        EXPECT_TRUE(wait_for([&] { return toast_dot(*w, size) == false; })) << slurp(run.err);
        tap(*w, "F3");
        EXPECT_TRUE(toast(*w, size, std::string("f3-") + c.name + "-in-game-" + std::to_string(size.width) + ".png"))
            << slurp(run.err);
      }
      std::this_thread::sleep_for(1500ms);
      c.before_quit();
      quit_to_library(*w);
      ASSERT_TRUE(wait_pixel(*w, 10, 300, kPaper)) << slurp(run.err);
    }
    const std::string out = stop(run);
    const std::size_t first = out.find(c.said + "\n");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(c.said + "\n", first + 1), std::string::npos) << out;
    if (c.in_game) {
      EXPECT_NE(out.find(*c.in_game + "\n"), std::string::npos) << out;
    }
  }
}

// The footer offers F3's Resume only where F3 would start the game from
// a state: not for a game whose only slot is a link, where F3 starts
// nothing; as ever for a game with a state of its own. At both sizes.
// (It offered Resume for every game.)
TEST_F(AppFailuresTest, TheFooterOffersResumeOnlyWhereF3Resumes) {
  // "showcase" sorts first and is the first selection; "zinc" has a state.
  const fs::path other = dir_ / "games" / "zinc.nes";
  fs::copy_file(rom_, other);
  fs::create_symlink(dir_ / "elsewhere.state", trellis::slot_path(rom_.string(), 1));
  ASSERT_TRUE(put_image(game_state(other), other, 1, 1'700'000'000, 0x16));
  ProgramRun run;
  launch(run, {"--library", (dir_ / "games").string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, colour(0x21))) << slurp(run.err);
  // The footer's key hints from the first one's end on, as drawn once
  // LAST STATE was read.
  const auto hints = [&](const std::string& name) -> uint64_t {
    std::this_thread::sleep_for(1s);
    const std::optional<Grab> g = grab(*w);
    if (!g) return 0;
    keep(*g, name);
    return region_hash(*g, 200, g->height - 44, g->width - 400, 44);
  };
  const uint64_t link_1280 = hints("resume-not-offered-1280.png");
  tap(*w, "F3");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(wait_pixel(*w, 10, 400, kPaper)) << "F3 started a game";
  tap(*w, "Right");
  ASSERT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, colour(0x16))) << slurp(run.err);
  const uint64_t state_1280 = hints("resume-offered-1280.png");
  EXPECT_NE(link_1280, state_1280);
  ASSERT_TRUE(small_window(*w));
  const uint64_t state_640 = hints("resume-offered-640.png");
  tap(*w, "Left");
  const uint64_t link_640 = hints("resume-not-offered-640.png");
  EXPECT_NE(link_640, state_640);
  const std::string out = stop(run);
  EXPECT_EQ(out.find("rom: "), std::string::npos) << out;
}

// F3 on the library when the game's newest state can't be loaded (a
// damaged file): the game runs from power-on, and its toast says so,
// whole at both sizes. (It used to say only "LOAD FAILED".)
TEST_F(AppFailuresTest, AResumeThatCannotLoadSaysTheGameStartedFresh) {
  {
    base::Result<nes::Nes> nes = nes::Nes::from_path(rom_.string());
    ASSERT_TRUE(nes) << nes.error().full();
    std::vector<uint8_t> image = nes->save_state();
    image.resize(64);
    const std::vector<uint8_t> bytes =
        slot_file_bytes(120, 1'700'000'000, 2, std::vector<uint16_t>(trellis::kThumbnailEntries, 0x21), image);
    std::ofstream(trellis::slot_path(rom_.string(), 3), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ProgramRun run;
  launch(run, {"--library", (dir_ / "games").string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, colour(0x21))) << slurp(run.err);
  const uint32_t game[] = {colour(0x21), colour(0x0F), 0x000000, kLetterbox};
  for (const WindowSize& size : kSizes) {
    SCOPED_TRACE(size.width);
    if (size.width == 640) {
      ASSERT_TRUE(small_window(*w));
    }
    tap(*w, "F3");
    std::optional<Grab> g;
    EXPECT_TRUE(wait_for([&] {
      XImage* dot = XGetImage(x_.x, *w, size.toast_x, size.toast_y, 1, 1, AllPlanes, ZPixmap);
      if (!dot) return false;
      const uint32_t rgb = XGetPixel(dot, 0, 0) & 0xFFFFFF;
      XDestroyImage(dot);
      if (std::find(std::begin(game), std::end(game), rgb) != std::end(game)) return false;
      g = grab(*w);
      return g.has_value();
    })) << slurp(run.err);
    if (g) keep(*g, "started-fresh-" + std::to_string(size.width) + ".png");
    // Back to the library: QUIT, one up from RESUME.
    std::this_thread::sleep_for(1500ms);
    tap(*w, "Escape");
    tap(*w, "Up");
    tap(*w, "z");
    ASSERT_TRUE(wait_pixel(*w, 10, 300, kPaper)) << slurp(run.err);
  }
  const std::string out = stop(run);
  const std::string said = "SLOT 3 DAMAGED STATE: STARTED FRESH\n";
  const std::size_t first = out.find(said);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(said, first + 1), std::string::npos) << out;
}

}  // namespace
}  // namespace larkspire::app_failures_e2e_test
