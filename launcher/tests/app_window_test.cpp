// The windowed program end to end: the real binary in a real X server,
// driven with key presses, its window read back pixel by pixel.
#include "x_harness.h"

#include <algorithm>
#include <cstring>

#include "pixels/display_palette.h"

namespace larkspire::app_window_test {
namespace {

using namespace xtest;
using AppWindowTest = XProgramTest;

constexpr uint32_t kLetterbox = 0x141414;

TEST_F(AppWindowTest, GameShowsScaledReadsKeysAndQuitsKeepingEverything) {
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);

  const DisplayPalette& pal = palette_table_ntsc();
  const uint32_t blue = pal.lookup(0x21);
  const uint32_t red = pal.lookup(0x16);
  const uint32_t blue_dimmed = pal.lookup(0x21 | 0x200);
  // A 1280x800 window holds the picture three times enlarged at (256, 40).
  ASSERT_TRUE(wait_pixel(*w, 640, 400, blue)) << slurp(run.err);
  std::optional<Grab> g = grab(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1280u);
  EXPECT_EQ(g->height, 800u);
  for (auto [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{255, 400}, {1024, 400}, {640, 39}, {640, 760}, {0, 0}})
    EXPECT_EQ(g->at(x, y), kLetterbox) << x << "," << y;
  for (auto [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{256, 40}, {1023, 40}, {256, 759}, {1023, 759}})
    EXPECT_EQ(g->at(x, y), blue) << x << "," << y;

  // Player 1's A (Z) reaches the game: the backdrop turns red while held.
  xdotool({"windowfocus", "--sync", std::to_string(*w)});
  xdotool({"keydown", "z"});
  EXPECT_TRUE(wait_pixel(*w, 640, 400, red));
  xdotool({"keyup", "z"});
  EXPECT_TRUE(wait_pixel(*w, 640, 400, blue));

  // Escape pauses: the picture is dimmed; Escape again runs it.
  press(*w, "Escape");
  EXPECT_TRUE(wait_pixel(*w, 640, 400, blue_dimmed));
  press(*w, "Escape");
  EXPECT_TRUE(wait_pixel(*w, 640, 400, blue));

  // Closing ends the game properly.
  const std::string out = stop(run);
  EXPECT_NE(out.find("window: 1280x800\n"), std::string::npos) << out;
  EXPECT_NE(out.find("exit after "), std::string::npos) << out;

  const std::string sav = slurp(dir_ / "games" / "showcase.sav");
  ASSERT_EQ(sav.size(), 8192u);
  EXPECT_EQ(sav[0], 0);  // the last pad byte: nothing held
  EXPECT_EQ(sav[1], 2);  // pressed, then released
  const std::string settings = slurp(dir_ / "config" / "larkspire" / "settings.toml");
  EXPECT_NE(settings.find("window = "), std::string::npos) << settings;
  EXPECT_NE(slurp(dir_ / "data" / "larkspire" / "recent.toml").find("showcase.nes"), std::string::npos);

  // The sound went to the disk audio file (32-bit float samples): a square
  // wave, not silence. The device plays silence whenever a loaded machine
  // lets the game fall behind, so count the wave itself, not its share.
  const std::string audio = slurp(dir_ / "audio.raw");
  ASSERT_GT(audio.size(), 4096u);
  std::size_t loud = 0;
  std::size_t flips = 0;
  float last_loud = 0;
  for (std::size_t i = 0; i + 4 <= audio.size(); i += 4) {
    float s = 0;
    std::memcpy(&s, audio.data() + i, 4);
    if (s > 0.02f || s < -0.02f) {
      ++loud;
      if ((s > 0) != (last_loud > 0) && last_loud != 0) ++flips;
      last_loud = s;
    }
  }
  EXPECT_GT(loud, 9600u) << "the audio file holds less than a tenth of a second of sound";
  EXPECT_GT(flips, 20u) << "the audio file's sound does not swing like a square wave";
}

// The window is shown once, when it can be drawn on, and stays. A window
// shown and then swapped for another (as making a renderer for it may do)
// flashes on the screen, and whoever found the first one is left with a
// window that no longer exists.
TEST_F(AppWindowTest, OneWindowIsShownAndKeptForTheWholeRun) {
  WindowWatch watch;
  WindowWatch::begin(x_.x);
  ProgramRun run;
  launch(run, {rom_.string()});
  const std::optional<Window> w = find_window(run.pid);
  ASSERT_TRUE(w) << slurp(run.err);
  ASSERT_TRUE(wait_pixel(*w, 640, 400, palette_table_ntsc().lookup(0x21))) << slurp(run.err);
  watch.take(x_.x);
  EXPECT_EQ(watch.mapped, std::vector<Window>{*w}) << "windows shown before the first picture";
  for (Window gone : watch.destroyed)
    EXPECT_EQ(std::count(watch.mapped.begin(), watch.mapped.end(), gone), 0)
        << "shown window " << gone << " was destroyed";
  stop(run);
}

TEST_F(AppWindowTest, ExitAfterEndsWithTheStatisticsLine) {
  ProgramRun run;
  launch(run, {rom_.string(), "--exit-after", "90", "--fullspeed", "--scale", "1"});
  const std::string out = ended(run, 30s, "--exit-after 90");
  EXPECT_NE(out.find("window: 256x240\n"), std::string::npos) << out;
  EXPECT_NE(out.find("exit after 90 frames in "), std::string::npos) << out;
  EXPECT_NE(out.find(" fps); late frames "), std::string::npos) << out;
  // --scale keeps the window size out of the settings.
  EXPECT_EQ(slurp(dir_ / "config" / "larkspire" / "settings.toml").find("window = "), std::string::npos);
}

}  // namespace
}  // namespace larkspire::app_window_test
