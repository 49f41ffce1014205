// The program at rest end to end: the real binary in a real X server,
// counting the pictures it hands to the window (LARKSPIRE_DEBUG_PRESENTS)
// while nothing happens, and reading the window back after what must still
// change it: a finished title capture, typing, a resize, the window
// uncovered, and a message of the pause menu running out.
#include "x_harness.h"

#include <algorithm>

#include "pixels/display_palette.h"

namespace larkspire::app_rest_e2e_test {
namespace {

using namespace xtest;

// The pause menu's hint bar (dots 23..233 of line 152, three times
// enlarged at (256, 40)).
constexpr uint32_t kHintX = 320, kHintY = 490, kHintW = 640, kHintH = 25;

class RestRun : public XProgramTest {
 protected:
  void SetUp() override {
    XProgramTest::SetUp();
    extra_env_.push_back("LARKSPIRE_DEBUG_PRESENTS=1");
  }

  // Pictures handed to the window so far.
  std::size_t presents(const ProgramRun& run) {
    const std::string err = slurp(run.err);
    std::size_t n = 0;
    for (std::size_t at = err.find("present "); at != std::string::npos; at = err.find("present ", at + 1)) ++n;
    return n;
  }
  // Waits until a second passes without a present, then counts those of
  // the next two seconds.
  std::size_t presents_at_rest(const ProgramRun& run) {
    std::size_t last = presents(run);
    const bool rested = wait_for([&] {
      std::this_thread::sleep_for(1s);
      const std::size_t now = presents(run);
      return std::exchange(last, now) == now;
    });
    EXPECT_TRUE(rested) << "the program never stops presenting";
    const std::size_t before = presents(run);
    std::this_thread::sleep_for(2s);
    return presents(run) - before;
  }
  // Waits until the grab satisfies `seen`; the last one is kept under the
  // name when LARKSPIRE_E2E_PICTURES names a folder.
  bool wait_grab(Window w, const std::string& name, const std::function<bool(const Grab&)>& seen) {
    std::optional<Grab> g;
    const bool done = wait_for([&] {
      g = grab(w);
      return g && seen(*g);
    });
    if (const char* dir = std::getenv("LARKSPIRE_E2E_PICTURES"); dir && g) write_png(*g, fs::path(dir) / name);
    return done;
  }
};

TEST_F(RestRun, TheLibraryRestsAndStillAnswers) {
  ProgramRun run;
  launch(run, {"--library", (dir_ / "games").string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  xdotool({"mousemove", "--window", std::to_string(*w), "4", "4"});

  // The title capture finishes in the background and reaches the
  // television without any input; then nothing more is presented.
  const uint32_t blue = colour(0x21);
  ASSERT_TRUE(wait_pixel(*w, kTvX + 128, kTvY + 120, blue)) << slurp(run.err);
  EXPECT_LE(presents_at_rest(run), 1u) << "an idle library keeps presenting";

  // Typing shows in FIND (the top right of the window).
  const std::optional<Grab> before = grab(*w);
  ASSERT_TRUE(before);
  xdotool({"windowfocus", "--sync", std::to_string(*w)});
  xdotool({"type", "q"});
  EXPECT_TRUE(wait_grab(*w, "rest-typed.png", [&](const Grab& g) {
    return g.width == 1280 && region_hash(g, 1000, 0, 280, 60) != region_hash(*before, 1000, 0, 280, 60);
  })) << "the typed letter does not show";

  // A resize is drawn anew at the new size.
  xdotool({"windowsize", std::to_string(*w), "900", "600"});
  EXPECT_TRUE(wait_grab(*w, "rest-resized.png", [](const Grab& g) {
    // The right margin is paper, where the old layout had the television.
    return g.width == 900 && g.height == 600 && g.at(10, 300) == kPaper && g.at(895, 300) == kPaper;
  })) << "the resized window is not drawn";

  // Uncovered, the window gets its picture back though nothing changed.
  const std::optional<Grab> shown = grab(*w);
  ASSERT_TRUE(shown);
  const Window cover = XCreateSimpleWindow(x_.x, DefaultRootWindow(x_.x), 0, 0, 600, 400, 0, 0, 0);
  XMapRaised(x_.x, cover);
  XSync(x_.x, False);
  std::this_thread::sleep_for(200ms);
  XUnmapWindow(x_.x, cover);
  XDestroyWindow(x_.x, cover);
  XSync(x_.x, False);
  EXPECT_TRUE(wait_grab(*w, "rest-uncovered.png", [&](const Grab& g) {
    return g.width == 900 && region_hash(g, 0, 0, 900, 600) == region_hash(*shown, 0, 0, 900, 600);
  })) << "the uncovered window stays blank";
  EXPECT_LE(presents_at_rest(run), 1u) << "the library keeps presenting after the changes";

  // Escape clears FIND, a second one quits.
  press(*w, "Escape");
  std::this_thread::sleep_for(150ms);
  press(*w, "Escape");
  ended(run, 20s, "Escape on an empty FIND");
}

TEST_F(RestRun, APausedGameRestsUntilItsMessageRunsOut) {
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  xdotool({"mousemove", "--window", std::to_string(*w), "4", "4"});
  ASSERT_TRUE(wait_pixel(*w, 640, 400, colour(0x21))) << slurp(run.err);

  // Escape: the pause menu, and then rest; the title says so by itself.
  press(*w, "Escape");
  ASSERT_TRUE(wait_pixel(*w, 256 + 100 * 3 + 1, 40 + 60 * 3 + 1, colour(1536)));
  EXPECT_LE(presents_at_rest(run), 1u) << "a paused game keeps presenting";
  EXPECT_TRUE(wait_for([&] {
    return xdotool({"getwindowname", std::to_string(*w)}).find("[PAUSED]") != std::string::npos;
  }));

  // SAVE STATE, slot 1: "SAVED TO SLOT 1" shows in red at the left of the
  // hint bar, and once it has run out the bar's left is ink again, with no
  // input.
  press(*w, "Down");
  std::this_thread::sleep_for(150ms);
  press(*w, "z");
  ASSERT_TRUE(wait_pixel(*w, 256 + 168 * 3 + 1, 40 + 60 * 3 + 1, colour(1536)));
  const auto red_at_left = [](const Grab& g) {
    for (uint32_t y = kHintY; y < kHintY + kHintH; ++y)
      for (uint32_t x = kHintX; x < kHintX + kHintW / 3; ++x)
        if (g.at(x, y) == colour(1539)) return true;
    return false;
  };
  press(*w, "z");
  EXPECT_TRUE(wait_grab(*w, "rest-message.png", red_at_left)) << "the message did not show";
  EXPECT_TRUE(wait_grab(*w, "rest-message-gone.png", [&](const Grab& g) { return !red_at_left(g); }))
      << "the message never went";
  EXPECT_TRUE(fs::exists(dir_ / "games" / "showcase.s1.state"));
  stop(run);
}

}  // namespace
}  // namespace larkspire::app_rest_e2e_test
