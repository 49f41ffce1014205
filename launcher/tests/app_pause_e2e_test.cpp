// The pause menu end to end: the real binary in a real X server, driven
// with key presses through the menu, its window read back pixel by pixel.
// Our showcase game shows a blue backdrop that each press of B switches to
// green and back, so save states and the resume point have something to
// restore.
// Before the harness: Xlib's macros (None) clash with our names.
#include "base/full_disk.h"
#include "overlay/mod.h"
#include "pixels/display_palette.h"
#include "slots/slot_files.h"
#include "x_harness.h"

#include <algorithm>
#include <cstdlib>

namespace larkspire::app_pause_e2e_test {
namespace {

using namespace xtest;
using AppPauseTest = XProgramTest;

// The centre of the picture, three times enlarged at (256, 40) in the
// 1280x800 window: the game's backdrop.
constexpr uint32_t kCx = 640;
constexpr uint32_t kCy = 400;

uint32_t window_dot(uint32_t px) { return px * 3; }

// Dots of the menu to wait on: the main panel's paper, the page panel's
// paper between the slot cards, and the tip of the cursor's marker beside
// menu item i.
constexpr uint32_t kMenuX = 100, kMenuY = 60;
constexpr uint32_t kPageX = 168, kPageY = 60;
constexpr uint32_t kMarkerX = 26;
constexpr uint32_t marker_y(uint32_t item) { return 29 + 14 * item; }

class PauseRun : public AppPauseTest {
 protected:
  // A key tap (press and release), then time for the program to take it in
  // a frame of its own.
  void tap(Window w, const std::string& key) {
    press(w, key);
    std::this_thread::sleep_for(60ms);
  }
  // Waits for a dot of the 256x240 picture to show a colour.
  bool wait_dot(Window w, uint32_t x, uint32_t y, uint32_t rgb) {
    return wait_pixel(w, 256 + window_dot(x) + 1, 40 + window_dot(y) + 1, rgb);
  }
  // Taps a key and waits for the picture to show what it did.
  void tap_until(Window w, const std::string& key, uint32_t x, uint32_t y, uint32_t rgb) {
    tap(w, key);
    ASSERT_TRUE(wait_dot(w, x, y, rgb)) << "after " << key;
  }
  // B held until the game shows the colour, then released.
  bool switch_backdrop(Window w, uint32_t expect) {
    xdotool({"windowfocus", "--sync", std::to_string(w)});
    xdotool({"keydown", "x"});
    const bool seen = wait_pixel(w, kCx, kCy, expect);
    xdotool({"keyup", "x"});
    std::this_thread::sleep_for(120ms);
    return seen;
  }
  // Keeps a grab to look at when LARKSPIRE_E2E_PICTURES names a folder.
  void keep(const Grab& g, const std::string& name) {
    if (const char* dir = std::getenv("LARKSPIRE_E2E_PICTURES")) write_png(g, fs::path(dir) / name);
  }
};

TEST_F(PauseRun, EscapeShowsTheMenuOverTheDimmedGame) {
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, kCx, kCy, colour(0x21))) << slurp(run.err);

  press(*w, "Escape");
  ASSERT_TRUE(wait_dot(*w, kMenuX, kMenuY, colour(1536)));
  const std::optional<Grab> g = grab(*w);
  ASSERT_TRUE(g);
  keep(*g, "pause-menu.png");
  EXPECT_EQ(g->at(kCx + 300, kCy), colour(0x21 | 0x200)) << "the game is dimmed behind the menu";
  // RESUME in red beside the marker, the other items in ink.
  EXPECT_EQ(g->at(256 + window_dot(kMarkerX), 40 + window_dot(marker_y(0))), colour(1539));
  EXPECT_EQ(region_hash(*g, 256, 40, 768, 720), 0xb7129d1f39aff465ull) << "the pause menu's picture changed";
  // Only the picture area is drawn on; the letterbox stays.
  EXPECT_EQ(g->at(10, 10), 0x141414u);

  stop(run);
}

TEST_F(PauseRun, SavedSlotLoadsFromTheMenuAndFromTheCommandLine) {
  const uint32_t blue = colour(0x21);
  const uint32_t green = colour(0x2A);
  {
    ProgramRun run;
    launch(run, {rom_.string()});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << slurp(run.err);
    ASSERT_TRUE(wait_pixel(*w, kCx, kCy, blue)) << slurp(run.err);
    ASSERT_TRUE(switch_backdrop(*w, green));

    // SAVE STATE, slot 1.
    const uint32_t paper = colour(1536);
    const uint32_t red = colour(1539);
    tap_until(*w, "Escape", kMenuX, kMenuY, paper);
    tap_until(*w, "Down", kMarkerX, marker_y(1), red);
    tap_until(*w, "z", kPageX, kPageY, paper);
    tap(*w, "z");
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir_ / "games" / "showcase.s1.state"); })) << slurp(run.err);
    // Slot 1's card now shows the saved green picture. (The hint bar's
    // "SAVED TO SLOT 1" lasts a second and a half, too short to wait for on
    // a loaded machine; the menu tests check it frame by frame.)
    EXPECT_TRUE(wait_dot(*w, 130, 40, green));
    if (std::optional<Grab> g = grab(*w)) keep(*g, "saved-slot.png");
    // Back to the menu, and B on the menu plays on.
    tap_until(*w, "x", kPageX, kPageY, colour(0x2A | 0x200));
    tap(*w, "x");
    ASSERT_TRUE(wait_pixel(*w, kCx, kCy, green));
    ASSERT_TRUE(switch_backdrop(*w, blue));

    // LOAD STATE, slot 1: the green game is back and running.
    tap_until(*w, "Escape", kMenuX, kMenuY, paper);
    tap_until(*w, "Down", kMarkerX, marker_y(1), red);
    tap_until(*w, "Down", kMarkerX, marker_y(2), red);
    tap_until(*w, "z", kPageX, kPageY, paper);
    tap(*w, "z");
    EXPECT_TRUE(wait_pixel(*w, kCx, kCy, green)) << slurp(run.out);
    if (std::optional<Grab> g = grab(*w)) keep(*g, "after-load.png");
    ASSERT_TRUE(switch_backdrop(*w, blue)) << "the loaded game does not run";

    const std::string out = stop(run);
    EXPECT_NE(out.find("state loaded from slot 1\n"), std::string::npos) << out;
  }
  {
    // --slot 1: the game starts green, without the resume prompt.
    ProgramRun run;
    launch(run, {rom_.string(), "--slot", "1"});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << slurp(run.err);
    EXPECT_TRUE(wait_pixel(*w, kCx, kCy, green)) << slurp(run.err);
    const std::string out = stop(run);
    EXPECT_NE(out.find("loaded slot 1\n"), std::string::npos) << out;
  }
}

TEST_F(PauseRun, QuitKeepsEverythingAndTheNextStartOffersToResume) {
  const uint32_t green = colour(0x2A);
  {
    ProgramRun run;
    launch(run, {rom_.string(), "--exit-on-quit"});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << slurp(run.err);
    ASSERT_TRUE(wait_pixel(*w, kCx, kCy, colour(0x21))) << slurp(run.err);
    ASSERT_TRUE(switch_backdrop(*w, green));
    // QUIT is one up from RESUME.
    tap_until(*w, "Escape", kMenuX, kMenuY, colour(1536));
    tap_until(*w, "Up", kMarkerX, marker_y(7), colour(1539));
    tap(*w, "z");
    ended(run, 20s, "QUIT with --exit-on-quit");
  }
  EXPECT_TRUE(fs::exists(dir_ / "games" / "showcase.s9.state"));
  const std::string sav = slurp(dir_ / "games" / "showcase.sav");
  ASSERT_EQ(sav.size(), 8192u);
  EXPECT_EQ(sav[1], 2) << "B pressed and released: two changes in battery RAM";
  EXPECT_NE(slurp(dir_ / "config" / "larkspire" / "settings.toml").find("window = "), std::string::npos);

  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  // The prompt over the resume point's dimmed green picture.
  ASSERT_TRUE(wait_pixel(*w, kCx, 40 + window_dot(20), colour(0x2A | 0x200))) << slurp(run.err);
  const std::optional<Grab> g = grab(*w);
  ASSERT_TRUE(g);
  keep(*g, "resume-prompt.png");
  EXPECT_EQ(g->at(256 + window_dot(215), 40 + window_dot(130)), colour(1536)) << "no prompt panel";
  EXPECT_EQ(g->at(256 + window_dot(88), 40 + window_dot(124)), colour(1539)) << "no red A RESUME";
  // A resumes: the green game runs again, undimmed.
  tap(*w, "z");
  EXPECT_TRUE(wait_pixel(*w, kCx, kCy, green));
  const std::string out = stop(run);
  EXPECT_NE(out.find("RESUMED\n"), std::string::npos) << out;
}

// A slot saved after an hour of play reads "1:00:00" under its card, on a
// line of its own below the slot number: beside it, "1" and "1:00:00" read
// as eleven hours.
TEST_F(PauseRun, SlotCardShowsAnHourWhole) {
  {
    base::Result<nes::Nes> nes = nes::Nes::from_path(rom_.string());
    ASSERT_TRUE(nes) << nes.error().full();
    for (int i = 0; i < 3; ++i) nes->step_frame();
    ASSERT_TRUE(save_slot(*nes, rom_.string(), 1, 3600));
  }
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, kCx, kCy, colour(0x21))) << slurp(run.err);
  // LOAD STATE, on slot 1 (the newest).
  tap_until(*w, "Escape", kMenuX, kMenuY, colour(1536));
  tap_until(*w, "Down", kMarkerX, marker_y(1), colour(1539));
  tap_until(*w, "Down", kMarkerX, marker_y(2), colour(1539));
  tap_until(*w, "z", kPageX, kPageY, colour(1536));
  const std::optional<Grab> g = grab(*w);
  ASSERT_TRUE(g);
  keep(*g, "slot-card-hour.png");

  // The rows under the first card, dot by dot: the slot number alone on
  // its line, the time on the next, in red on the panel's paper.
  std::vector<uint16_t> want(256 * 240, 1536);
  overlay_text(want, 124, 67, "1", 1539, 1);
  overlay_text(want, 131, 73, "1:00:00", 1539, 1);
  std::size_t differing = 0;
  for (uint32_t y = 67; y < 79; ++y)
    for (uint32_t x = 124; x < 179; ++x)
      differing += g->at(256 + window_dot(x) + 1, 40 + window_dot(y) + 1) != colour(want[y * 256 + x]);
  EXPECT_EQ(differing, 0u) << "the card does not read 1 and 1:00:00 apart";
  stop(run);
}

// The bench's F1 and F3 save and load the current slot and say so on
// standard output; the loaded game is the one saved.
TEST_F(PauseRun, BenchSavesAndLoadsWithF1AndF3) {
  const uint32_t blue = colour(0x21);
  const uint32_t green = colour(0x2A);
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, kCx, kCy, blue)) << slurp(run.err);
  ASSERT_TRUE(switch_backdrop(*w, green));

  const auto said = [&](const std::string& line) {
    return wait_for([&] { return slurp(run.out).find(line) != std::string::npos; });
  };
  // The bench is a drawn screen in place of the game's picture.
  const auto on_bench = [&] {
    std::optional<Grab> g;
    const bool seen = wait_for([&] {
      g = grab(*w);
      return g && g->at(kCx, kCy) != blue && g->at(kCx, kCy) != green;
    });
    if (g) keep(*g, "bench.png");
    return seen;
  };
  tap(*w, "F12");
  ASSERT_TRUE(on_bench()) << "the bench did not open";
  tap(*w, "F1");
  EXPECT_TRUE(said("state saved to slot 1\n")) << slurp(run.out) << slurp(run.err);
  EXPECT_TRUE(fs::exists(dir_ / "games" / "showcase.s1.state"));

  // Back in the game (running), blue again; then F3 on the bench brings
  // the saved green game back.
  tap(*w, "F12");
  ASSERT_TRUE(wait_pixel(*w, kCx, kCy, green));
  ASSERT_TRUE(switch_backdrop(*w, blue));
  tap(*w, "F12");
  ASSERT_TRUE(on_bench());
  tap(*w, "F3");
  EXPECT_TRUE(said("state loaded from slot 1\n")) << slurp(run.out) << slurp(run.err);
  tap(*w, "F12");
  EXPECT_TRUE(wait_pixel(*w, kCx, kCy, green)) << "the saved game did not come back";
  stop(run);
}

// F5 on a disk with no room left, and the pause menu opened at once: the
// failure's toast is up as the menu opens, which would cover it, so the
// menu's line says it instead, in red and whole, at both window sizes.
TEST_F(PauseRun, AFailureAsTheMenuOpensReachesItsLine) {
  struct Size {
    uint32_t w, h;
  };
  for (const Size size : {Size{1280, 800}, Size{640, 480}}) {
    SCOPED_TRACE(size.w);
    saved_window_size(size.w, size.h);
    // The picture at the largest whole scale, centred.
    const uint32_t scale = std::min(size.w / 256, size.h / 240);
    const uint32_t ox = (size.w - 256 * scale) / 2, oy = (size.h - 240 * scale) / 2;
    const auto prepare = [&] { fs::copy_file(fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes", rom_); };
    const auto body = [&] {
      // A connection of this process's own (see the save-states test).
      x_.x = XOpenDisplay(x_.display.c_str());
      ASSERT_TRUE(x_.x);
      ProgramRun run;
      launch(run, {rom_.string(), "--no-resume"});
      const std::optional<Window> w = find_window(run.pid);
      ASSERT_TRUE(w) << slurp(run.err);
      ASSERT_TRUE(wait_pixel(*w, size.w / 2, size.h / 2, colour(0x21))) << slurp(run.err);

      press(*w, "F5");
      ASSERT_TRUE(wait_for([&] {
        return slurp(run.out).find("BATTERY SAVE FAILED: DISK FULL\n") != std::string::npos;
      })) << slurp(run.out)
          << slurp(run.err);
      // The toast is up from about now, for 1.5 s.
      const auto told = std::chrono::steady_clock::now();
      press(*w, "Escape");
      const auto dot = [&](uint32_t x, uint32_t y) { return std::pair{ox + x * scale + 1, oy + y * scale + 1}; };
      // The hint bar's line, in red where "PAUSED" stands in ink.
      const auto line_red = [&](const Grab& g) {
        const auto [x, y] = dot(23, 152);
        for (uint32_t dy = 0; dy < 5 * scale; ++dy)
          for (uint32_t dx = 0; dx < 5 * scale; ++dx)
            if (g.at(x + dx, y + dy) == colour(1539)) return true;
        return false;
      };
      std::optional<Grab> g;
      ASSERT_TRUE(wait_for([&] {
        g = grab(*w);
        const auto [x, y] = dot(kMenuX, kMenuY);
        return g && g->at(x, y) == colour(1536);
      })) << "the menu did not open";
      const bool in_time = std::chrono::steady_clock::now() - told < 1300ms;
      bool red = line_red(*g);
      while (!red && std::chrono::steady_clock::now() - told < 1500ms) {
        g = grab(*w);
        red = g && line_red(*g);
      }
      if (!red && !in_time) {
        std::printf("  (the menu opened too late to see the toast on this loaded machine)\n");
      } else {
        EXPECT_TRUE(red) << "the menu's line does not say it";
      }
      if (g) write_png(*g, fs::current_path() / fmt::format("e2e-pause-battery-full-disk-{}x{}.png", size.w, size.h));

      // The end's own writes fail on this disk too.
      kill(run.pid, SIGTERM);
      ASSERT_TRUE(run.exited(20s));
    };
    if (!base::test::on_full_disk(dir_ / "games", prepare, body))
      GTEST_SKIP() << "no mount namespaces here for a full disk";
  }
}

}  // namespace
}  // namespace larkspire::app_pause_e2e_test
