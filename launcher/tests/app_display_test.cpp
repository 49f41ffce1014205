// The windowed program where no display can be reached: it stops at once
// with "error: creating window: ..." and exit code 2, writing no settings,
// instead of running unseen; an off-screen driver named on purpose in
// SDL_VIDEODRIVER still runs it.
#include "x_harness.h"

namespace larkspire::app_display_test {
namespace {

using namespace xtest;

class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path rom = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
    if (!fs::exists(rom)) GTEST_SKIP() << "our test ROM " << rom << " was not assembled (ca65 missing)";
    char tmpl[] = "/tmp/larkspire-display-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "games");
    rom_ = dir_ / "games" / "showcase.nes";
    fs::copy_file(rom, rom_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  fs::path rom_;
};

TEST_F(NoDisplay, StopsBeforeRunningUnseen) {
  struct Case {
    const char* name;
    std::vector<std::string> env;  // beside the home folders
    int code;
    std::string err;  // standard error's last line
    bool settings_written;
  };
  const Case cases[] = {
      {"DISPLAY unset", {}, 2, "error: creating window: no display (DISPLAY is not set)\n", false},
      {"a display that isn't there",
       {"DISPLAY=:99999"},
       2,
       "error: creating window: cannot open the display :99999\n",
       false},
      {"the off-screen driver on purpose", {"SDL_VIDEODRIVER=offscreen"}, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = dir_ / "home";
    fs::remove_all(home);
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(), "SDL_AUDIODRIVER=dummy",
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    ProgramRun run;
    run.out = dir_ / "stdout.txt";
    run.err = dir_ / "stderr.txt";
    run.pid = spawn({LARKSPIRE_BIN, rom_.string(), "--exit-after", "3", "--fullspeed"}, env, run.out, run.err);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.exited(30s)) << "still running";
    EXPECT_EQ(run.code, c.code) << slurp(run.err);
    // Whatever SDL said before it, the program's own last word.
    EXPECT_TRUE(slurp(run.err).ends_with(c.err)) << slurp(run.err);
    const std::string out = slurp(run.out);
    EXPECT_EQ(out.find("window: ") != std::string::npos, c.code == 0) << out;
    EXPECT_EQ(fs::exists(home / "config" / "larkspire" / "settings.toml"), c.settings_written);
  }
}

}  // namespace
}  // namespace larkspire::app_display_test
