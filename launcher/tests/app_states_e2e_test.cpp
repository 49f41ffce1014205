// The save-states screen end to end: a slot saved with the hotkey while the
// game runs, shown on its card, then deleted through the dialog; a slot
// loaded from the library; saves on a full disk.
// Before the harness: Xlib's macros (None) clash with our names.
#include "base/full_disk.h"
#include "base/immutable_file.h"
#include "pixels/display_palette.h"
#include "slots/slot_files.h"
#include "x_harness.h"

namespace larkspire::app_states_e2e_test {
namespace {

using namespace xtest;
using AppStatesTest = XProgramTest;

constexpr uint32_t kEmptyCard = 0x222222;
constexpr uint32_t kAccent = 0xC8322A;

TEST_F(AppStatesTest, SavedSlotShowsItsPictureAndIsDeletedThroughTheDialog) {
  ProgramRun run;
  launch(run, {rom_.string(), "--no-resume"});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  const uint32_t blue = palette_table_ntsc().lookup(0x21);
  ASSERT_TRUE(wait_pixel(*w, 640, 400, blue)) << slurp(run.err);

  // F1 saves into the current slot (1) while the game runs.
  const fs::path state = dir_ / "games" / "showcase.s1.state";
  const fs::path picture = dir_ / "games" / "showcase.s1.png";
  press(*w, "F1");
  ASSERT_TRUE(wait_for([&] { return fs::exists(state) && fs::exists(picture); })) << slurp(run.err);

  // F2 opens the screen on slot 1: its card, top left, shows the game's
  // blue picture, and the magnifier shows it too.
  press(*w, "F2");
  ASSERT_TRUE(wait_pixel(*w, 180, 222, blue)) << slurp(run.err);
  std::optional<Grab> g = grab(*w);
  ASSERT_TRUE(g);
  write_png(*g, fs::current_path() / "e2e-states-saved.png");
  EXPECT_EQ(g->at(1090, 209), blue);
  EXPECT_EQ(g->at(180 + 268, 222), kEmptyCard);  // slot 2 is empty

  // Delete asks first; Enter on the focused Delete button removes both files.
  press(*w, "Delete");
  ASSERT_TRUE(wait_pixel(*w, 460, 420, kAccent)) << slurp(run.err);
  g = grab(*w);
  ASSERT_TRUE(g);
  write_png(*g, fs::current_path() / "e2e-states-dialog.png");
  EXPECT_TRUE(fs::exists(state));
  press(*w, "Return");
  ASSERT_TRUE(wait_for([&] { return !fs::exists(state) && !fs::exists(picture); })) << slurp(run.err);
  EXPECT_TRUE(wait_pixel(*w, 100, 320, kEmptyCard));

  // Escape goes back to the game, running again.
  press(*w, "Escape");
  EXPECT_TRUE(wait_pixel(*w, 640, 400, blue));

  const std::string out = stop(run);
  EXPECT_NE(out.find("SAVED TO SLOT 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("deleted slot 1\n"), std::string::npos) << out;
}

// From the library: F2 on the game, another slot picked, F3. The game
// starts from that slot, and the line that says so can be read from a pipe
// while the program still runs, not only once it has ended.
TEST_F(AppStatesTest, LoadFromTheLibrarySaysSoAtOnceIntoAPipe) {
  {
    base::Result<nes::Nes> nes = nes::Nes::from_path(rom_.string());
    ASSERT_TRUE(nes) << nes.error().full();
    // Far enough in for the game's blue backdrop.
    for (int i = 0; i < 30; ++i) nes->step_frame();
    ASSERT_TRUE(save_slot(*nes, rom_.string(), 2, 60));
  }
  PipeOutput out;
  ProgramRun run;
  launch_piped(run, out, {"--library", (dir_ / "games").string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  // The game is selected once its picture shows on the television.
  const uint32_t blue = palette_table_ntsc().lookup(0x21);
  ASSERT_TRUE(wait_pixel(*w, 828 + 128, 154 + 120, blue)) << slurp(run.err);

  // F2 shows the game's slots: slot 2's card holds the saved picture.
  press(*w, "F2");
  ASSERT_TRUE(wait_pixel(*w, 180 + 268, 222, blue)) << slurp(run.err);
  press(*w, "Right");
  press(*w, "F3");
  ASSERT_TRUE(wait_pixel(*w, 640, 400, blue)) << "the game did not start\n" << slurp(run.err);

  EXPECT_TRUE(wait_for([&] { return out.take().find("state loaded from slot 2\n") != std::string::npos; }))
      << "standard output so far:\n"
      << out.text;
  ASSERT_FALSE(run.exited(0ms)) << "the program ended";

  kill(run.pid, SIGTERM);
  ASSERT_TRUE(run.exited(20s));
  EXPECT_EQ(run.code, 0) << slurp(run.err);
  EXPECT_NE(out.take().find("exit after "), std::string::npos) << out.text;
}

// The game on a disk with no room left: F1 on the game shows the failure
// on the picture, and F1 on the save-states screen in its footer.
TEST_F(AppStatesTest, ASaveOnAFullDiskSaysSoOnThePicture) {
  const fs::path games = dir_ / "games";
  const auto prepare = [&] { fs::copy_file(fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes", rom_); };
  const auto body = [&] {
    // A connection of this process's own: the one it was forked with is
    // the test's, whose requests must not mix with ours.
    x_.x = XOpenDisplay(x_.display.c_str());
    ASSERT_TRUE(x_.x);
    ProgramRun run;
    launch(run, {rom_.string(), "--no-resume"});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << slurp(run.err);
    const uint32_t blue = palette_table_ntsc().lookup(0x21);
    ASSERT_TRUE(wait_pixel(*w, 640, 400, blue)) << slurp(run.err);

    // The toast's panel, left of its text, over the game's blue.
    press(*w, "F1");
    EXPECT_TRUE(wait_for([&] {
      const std::optional<Grab> g = grab(*w);
      return g && g->at(256 + 57 * 3 + 1, 40 + 214 * 3 + 1) != blue;
    })) << slurp(run.err);
    if (std::optional<Grab> g = grab(*w)) write_png(*g, fs::current_path() / "e2e-states-full-disk-toast.png");

    // The save-states screen: the failure in the footer, in red.
    press(*w, "F2");
    ASSERT_TRUE(wait_pixel(*w, 180, 222, 0x222222)) << slurp(run.err);
    press(*w, "F1");
    EXPECT_TRUE(wait_for([&] {
      const std::optional<Grab> g = grab(*w);
      return g && shows_red(*g, 40, 760, 400, 30);
    })) << slurp(run.err);
    if (std::optional<Grab> g = grab(*w)) write_png(*g, fs::current_path() / "e2e-states-full-disk-footer.png");

    // The end's own writes fail on this disk too: only the run's end is
    // waited for here.
    kill(run.pid, SIGTERM);
    ASSERT_TRUE(run.exited(20s));
    const std::string out = slurp(run.out);
    const std::string said = "SLOT 1 NOT SAVED: DISK FULL\n";
    const std::size_t first = out.find(said);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(said, first + 1), std::string::npos) << out;
  };
  if (!base::test::on_full_disk(games, prepare, body)) GTEST_SKIP() << "no mount namespaces here for a full disk";
}

// Where the save-states screen is shown at a window size: paper where the
// game has its dark border, the dialog's Delete button, and the footer's
// left part, where a note stands.
struct StatesSpots {
  uint32_t w, h;
  uint32_t paper_x() const { return 5; }
  uint32_t paper_y() const { return 5; }
  uint32_t delete_x() const { return (w - 440) / 2 + 40; }
  uint32_t delete_y() const { return (h - 172) / 2 + 110; }
  uint32_t footer_y() const { return h - 34; }
  // Inside slot 1's card, clear of its words.
  uint32_t card_x() const { return w == 1280 ? 180 : 80; }
  uint32_t card_y() const { return w == 1280 ? 222 : 125; }
};

// A delete whose slot picture can't be removed (marked immutable, or a
// folder standing at its name where no file can be marked here) has
// removed the state file already. The screen says so, the card is empty,
// F3 says the slot is, and so does the screen opened again: at both window
// sizes, each picture kept to look at.
TEST_F(AppStatesTest, ADeleteThatHalfHappenedShowsWhatIsLeft) {
  const fs::path state = dir_ / "games" / "showcase.s1.state";
  const fs::path picture = dir_ / "games" / "showcase.s1.png";
  const uint32_t blue = palette_table_ntsc().lookup(0x21);
  for (const StatesSpots at : {StatesSpots{1280, 800}, StatesSpots{640, 480}}) {
    SCOPED_TRACE(at.w);
    saved_window_size(at.w, at.h);
    ProgramRun run;
    launch(run, {rom_.string(), "--no-resume"});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << slurp(run.err);
    ASSERT_TRUE(wait_pixel(*w, at.w / 2, at.h / 2, blue)) << slurp(run.err);
    press(*w, "F1");
    ASSERT_TRUE(wait_for([&] { return fs::exists(state) && fs::is_regular_file(picture); })) << slurp(run.err);

    std::optional<base::test::ImmutableFile> stuck(std::in_place, picture);
    std::string reason = "NO PERMISSION";
    if (!stuck->marked()) {
      stuck.reset();
      fs::remove(picture);
      fs::create_directories(picture / "busy");
      reason = "Directory not empty";
    }
    const auto shot = [&](const std::string& what) {
      if (const std::optional<Grab> g = grab(*w))
        write_png(*g, fs::current_path() / fmt::format("e2e-states-half-delete-{}-{}x{}.png", what, at.w, at.h));
    };
    press(*w, "F2");
    ASSERT_TRUE(wait_pixel(*w, at.paper_x(), at.paper_y(), kPaper)) << slurp(run.err);
    EXPECT_TRUE(wait_pixel(*w, at.card_x(), at.card_y(), blue)) << "slot 1's card";
    press(*w, "Delete");
    ASSERT_TRUE(wait_pixel(*w, at.delete_x(), at.delete_y(), kAccent)) << slurp(run.err);
    press(*w, "Return");
    ASSERT_TRUE(wait_for([&] { return !fs::exists(state); })) << slurp(run.err);
    const std::string left = "SLOT 1 PICTURE LEFT: " + reason + "\n";
    EXPECT_TRUE(wait_for([&] { return slurp(run.out).find(left) != std::string::npos; })) << slurp(run.out);
    EXPECT_TRUE(wait_for([&] {
      const std::optional<Grab> g = grab(*w);
      return g && shows_red(*g, 40, at.footer_y(), at.w / 2, 24);
    })) << "the footer does not say it";
    shot("deleted");
    EXPECT_TRUE(wait_pixel(*w, at.card_x(), at.card_y(), kEmptyCard)) << "slot 1's card is not empty";

    press(*w, "F3");
    EXPECT_TRUE(wait_for([&] { return slurp(run.out).find("SLOT 1 NOT LOADED: EMPTY\n") != std::string::npos; }))
        << slurp(run.out);
    shot("f3");
    press(*w, "Escape");
    ASSERT_TRUE(wait_pixel(*w, at.w / 2, at.h / 2, blue));
    press(*w, "F2");
    ASSERT_TRUE(wait_pixel(*w, at.paper_x(), at.paper_y(), kPaper));
    EXPECT_TRUE(wait_pixel(*w, at.card_x(), at.card_y(), kEmptyCard)) << "slot 1's card, the screen opened again";
    shot("again");
    stop(run);
    stuck.reset();
    fs::remove_all(picture);
  }
}

// A toast raised on the game just before F2 or F12 is still up on the
// save-states screen or the bench: a success stands before the key hints,
// never in the accent's red; a failure takes their place in red.
TEST_F(AppStatesTest, AToastCarriedToAnotherScreenKeepsWhatItSays) {
  struct Case {
    const char* key;   // on the game, slot 1 current
    const char* line;  // the toast
    const char* screen;
    bool failure;
  };
  const Case cases[] = {
      {"F3", "SLOT 1 NOT LOADED: EMPTY", "F2", true},
      {"F3", "SLOT 1 NOT LOADED: EMPTY", "F12", true},
      {"F1", "SAVED TO SLOT 1", "F2", false},
      {"F1", "SAVED TO SLOT 1", "F12", false},
  };
  const uint32_t blue = palette_table_ntsc().lookup(0x21);
  for (const StatesSpots at : {StatesSpots{1280, 800}, StatesSpots{640, 480}}) {
    saved_window_size(at.w, at.h);
    // Slot 1 empty again, as the first cases need it.
    fs::remove(dir_ / "games" / "showcase.s1.state");
    fs::remove(dir_ / "games" / "showcase.s1.png");
    ProgramRun run;
    launch(run, {rom_.string(), "--no-resume"});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << slurp(run.err);
    // Each screen once first: its first picture takes the longest to draw.
    for (const auto& [open, close] : {std::pair{"F2", "Escape"}, std::pair{"F12", "F12"}}) {
      ASSERT_TRUE(wait_pixel(*w, at.w / 2, at.h / 2, blue)) << slurp(run.err);
      press(*w, open);
      ASSERT_TRUE(wait_for([&] {
        const std::optional<Grab> g = grab(*w);
        return g && g->at(at.w / 2, at.h / 2) != blue;
      }));
      press(*w, close);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} then {} at {}x{}", c.key, c.screen, at.w, at.h));
      ASSERT_TRUE(wait_pixel(*w, at.w / 2, at.h / 2, blue)) << slurp(run.err);
      const std::size_t before = slurp(run.out).size();
      // Both keys in one go, a few frames apart: the toast is at most that
      // old when the screen shows.
      xdotool({"windowfocus", "--sync", std::to_string(*w)});
      xdotool({"key", "--delay", "50", c.key, c.screen});
      const auto sent = std::chrono::steady_clock::now();
      std::optional<Grab> g;
      ASSERT_TRUE(wait_for([&] {
        g = grab(*w);
        return g && g->at(at.w / 2, at.h / 2) != blue;
      }));
      // A screen first seen this soon was drawn while the toast was up
      // (its 1.5 s began a frame or two before `sent`).
      const bool in_time = std::chrono::steady_clock::now() - sent < 1300ms;
      // While the toast is up the footer shows red for a failure, and for
      // nothing else.
      bool red = g && shows_red(*g, 40, at.footer_y(), at.w / 2, 24);
      while (!red && std::chrono::steady_clock::now() - sent < 1600ms) {
        g = grab(*w);
        red = g && shows_red(*g, 40, at.footer_y(), at.w / 2, 24);
      }
      if (c.failure && !red && !in_time) {
        std::printf("  (%s then %s: the screen showed too late to see the toast on this loaded machine)\n", c.key,
                    c.screen);
      } else {
        EXPECT_EQ(red, c.failure);
      }
      EXPECT_NE(slurp(run.out).find(std::string(c.line) + "\n", before), std::string::npos) << slurp(run.out);
      if (g)
        write_png(*g, fs::current_path() / fmt::format("e2e-carried-{}-{}-{}x{}.png", c.key, c.screen, at.w, at.h));
      // Back to the game once this toast is gone: still up, it would be
      // what the next case's screen says until that case's own is told.
      std::this_thread::sleep_until(sent + 1600ms);
      press(*w, c.screen == std::string("F2") ? "Escape" : "F12");
    }
    stop(run);
  }
}

}  // namespace
}  // namespace larkspire::app_states_e2e_test
