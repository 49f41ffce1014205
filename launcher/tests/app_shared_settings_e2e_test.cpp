// Two windows of the program open at once, end to end: the real binary
// twice in one X server, sharing one settings.toml and one recent.toml.
// What either saves stays, whichever closes last.
#include "x_harness.h"

#include "pixels/display_palette.h"

namespace larkspire::app_shared_settings_e2e_test {
namespace {

using namespace xtest;

class SharedSettingsTest : public XProgramTest {
 protected:
  // A run with output and sound files of its own, so two can run at once.
  void launch_as(ProgramRun& run, const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), LARKSPIRE_BIN);
    std::vector<std::string> environment = env();
    for (std::string& e : environment)
      if (e.starts_with("SDL_DISKAUDIOFILE=")) e = "SDL_DISKAUDIOFILE=" + (dir_ / (name + ".raw")).string();
    run.out = dir_ / (name + ".out");
    run.err = dir_ / (name + ".err");
    run.pid = spawn(args, environment, run.out, run.err);
    ASSERT_GT(run.pid, 0);
  }
  void tap(Window w, const std::string& key) {
    press(w, key);
    std::this_thread::sleep_for(150ms);
  }
  std::string settings_text() const { return slurp(dir_ / "config" / "larkspire" / "settings.toml"); }
  std::string recent_text() const { return slurp(dir_ / "data" / "larkspire" / "recent.toml"); }
};

// A library window (A) is open when B starts a game; A stars a game,
// plays it and quits; then B changes a setting and quits. The star, B's
// setting and both games are in the files.
TEST_F(SharedSettingsTest, TwoWindowsKeepEachOthersSettingsAndGames) {
  fs::create_directories(dir_ / "other");
  const fs::path second = dir_ / "other" / "second.nes";
  fs::copy_file(rom_, second);

  ProgramRun a;
  launch_as(a, "a", {"--library", (dir_ / "games").string()});
  const std::optional<Window> wa = find_window(a.pid);
  ASSERT_TRUE(wa) << slurp(a.err);
  // The library's one game is selected, its title screen on the television.
  ASSERT_TRUE(wait_pixel(*wa, kTvX + 128, kTvY + 120, colour(0x21))) << slurp(a.err);

  ProgramRun b;
  launch_as(b, "b", {second.string()});
  const std::optional<Window> wb = find_window(b.pid);
  ASSERT_TRUE(wb) << slurp(b.err);
  ASSERT_TRUE(wait_pixel(*wb, 640, 400, colour(0x21))) << slurp(b.err);
  ASSERT_TRUE(wait_for([&] { return recent_text().find("second.nes") != std::string::npos; })) << recent_text();

  tap(*wa, "F5");
  ASSERT_TRUE(wait_for([&] { return settings_text().find("showcase.nes") != std::string::npos; })) << settings_text();
  tap(*wa, "Return");
  ASSERT_TRUE(wait_for([&] { return recent_text().find("showcase.nes") != std::string::npos; })) << recent_text();
  EXPECT_NE(recent_text().find("second.nes"), std::string::npos) << "A's start dropped B's game:\n" << recent_text();
  stop(a);

  // In B: the pause menu's SETTINGS, two pages on to Saves · Accessories,
  // and the controller port's Zapper.
  tap(*wb, "Escape");
  for (int i = 0; i < 5; ++i) tap(*wb, "Down");
  tap(*wb, "z");
  ASSERT_TRUE(wait_pixel(*wb, 30, 400, 0xE7E0CFu)) << "the settings screen's desk did not show";
  tap(*wb, "Return");
  tap(*wb, "Return");
  tap(*wb, "z");
  ASSERT_TRUE(wait_for([&] { return settings_text().find("zapper = true") != std::string::npos; })) << settings_text();
  tap(*wb, "Escape");
  stop(b);

  const std::string settings = settings_text();
  EXPECT_NE(settings.find("zapper = true\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("favourites = [\"" + rom_.string() + "\"]\n"), std::string::npos) << settings;
  const std::string recent = recent_text();
  EXPECT_NE(recent.find(rom_.string()), std::string::npos) << recent;
  EXPECT_NE(recent.find(second.string()), std::string::npos) << recent;
}

}  // namespace
}  // namespace larkspire::app_shared_settings_e2e_test
