// The windowed program end to end: the real binary in a real X server,
// driven with key presses, its window read back pixel by pixel.
// Before the harness: Xlib's macros (None) clash with our names.
#include "window/window_icon.h"
#include "x_harness.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "pixels/display_palette.h"

namespace larkspire::app_window_test {
namespace {

using namespace xtest;
using AppWindowTest = XProgramTest;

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

// The window's _NET_WM_ICON property: width, height, then ARGB words.
std::vector<uint32_t> net_wm_icon(Display* x, Window w) {
  std::vector<uint32_t> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_ICON", False), 0, 1 << 20, False, AnyPropertyType, &type,
                         &format, &count, &left, &data) == Success &&
      data && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* words = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<uint32_t>(words[i]));
  }
  if (data) XFree(data);
  return out;
}

// The icon file is written into the data folder and the window shows its
// emblem; where it can't be written that is said once and the program
// runs on with the default icon.
TEST_F(AppWindowTest, IconFileWrittenAndGivenToTheWindow) {
  const fs::path icon = dir_ / "data" / "larkspire" / "larkspire.ico";
  for (const bool blocked : {true, false}) {
    SCOPED_TRACE(blocked ? "data folder blocked" : "data folder free");
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "data");
    if (blocked) std::ofstream(dir_ / "data" / "larkspire") << "not a folder";
    ProgramRun run;
    launch(run, {rom_.string(), "--no-resume"});
    const std::optional<Window> w = find_window(run.pid);
    ASSERT_TRUE(w) << slurp(run.err);
    ASSERT_TRUE(wait_pixel(*w, 640, 400, palette_table_ntsc().lookup(0x21))) << slurp(run.err);
    const std::vector<uint32_t> offered = net_wm_icon(x_.x, *w);
    stop(run);
    const std::string err = slurp(run.err);
    const std::string warning = "warning: window icon not written: ";
    if (blocked) {
      EXPECT_NE(err.find(warning), std::string::npos) << err;
      EXPECT_EQ(err.find(warning), err.rfind(warning)) << "said more than once: " << err;
      EXPECT_TRUE(offered.empty()) << "an icon was set without its file";
      continue;
    }
    EXPECT_EQ(err.find(warning), std::string::npos) << err;
    const std::string written = slurp(icon);
    const std::span<const uint8_t> builtin = builtin_icon_file();
    EXPECT_TRUE(std::equal(written.begin(), written.end(), builtin.begin(), builtin.end(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        << "the file holds " << written.size() << " bytes, the built-in icon " << builtin.size();
    // The 64-pixel emblem, transparent where the emblem has no dot.
    ASSERT_EQ(offered.size(), 2u + 64 * 64);
    EXPECT_EQ(offered[0], 64u);
    EXPECT_EQ(offered[1], 64u);
    const std::vector<uint8_t> emblem = icon_rgba(64);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < 64 * 64; ++i) {
      const uint8_t* p = &emblem[i * 4];
      const uint32_t argb = uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      differing += p[3] == 0 ? (offered[2 + i] >> 24) != 0 : offered[2 + i] != argb;
    }
    EXPECT_EQ(differing, 0u);
  }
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
