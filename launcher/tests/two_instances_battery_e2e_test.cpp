// Two instances of one game at once, end to end: the real binary twice,
// sharing one battery save that both autosave every frame. Neither one's
// clean-up of stale temporaries may take the other's temporary mid-write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/test_files.h"
#include "x_harness.h"

namespace larkspire::two_instances_battery_e2e_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::test::TempDir;
using base::test::write_file;
using xtest::ProgramRun;
using xtest::slurp;
using xtest::spawn;

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
  return n;
}

// The work-RAM workload: an MMC1 board with 32 KB of battery RAM that it
// writes all the time, so the battery RAM changes every frame.
TEST(TwoInstances, AutosavingOneBatterySaveEveryFrameNeverFails) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  if (!fs::exists(stress)) GTEST_SKIP() << "our test ROM " << stress << " was not assembled (ca65 missing)";
  TempDir dir;
  fs::create_directories(dir.path / "games");
  fs::create_directories(dir.path / "config" / "larkspire");
  const fs::path rom = dir.path / "games" / "stress.nes";
  fs::copy_file(stress, rom);
  write_file(dir.path / "config" / "larkspire" / "settings.toml", "autosave_frames = 1\n");
  const std::vector<std::string> env = {"HOME=" + dir.path.string(),
                                        "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
                                        "XDG_DATA_HOME=" + (dir.path / "data").string(),
                                        "SDL_VIDEODRIVER=offscreen",
                                        "SDL_AUDIODRIVER=dummy",
                                        "PATH=/usr/bin:/bin"};

  constexpr int kFrames = 400;
  ProgramRun runs[2];
  for (int i = 0; i < 2; ++i) {
    runs[i].out = dir.path / ("out" + std::to_string(i));
    runs[i].err = dir.path / ("err" + std::to_string(i));
    runs[i].pid = spawn({LARKSPIRE_BIN, rom.string(), "--exit-after", std::to_string(kFrames), "--fullspeed",
                         "--no-audio", "--no-resume"},
                        env, runs[i].out, runs[i].err);
    ASSERT_GT(runs[i].pid, 0);
  }
  for (ProgramRun& run : runs) {
    ASSERT_TRUE(run.exited(120s)) << "still running";
    EXPECT_EQ(run.code, 0) << slurp(run.err);
    const std::string out = slurp(run.out);
    const std::string err = slurp(run.err);
    EXPECT_EQ(err.find("save failed"), std::string::npos) << err;
    // An autosave a frame, and the last one at the game's end.
    EXPECT_GE(count_of(out, "save written"), std::size_t{kFrames / 2}) << out;
  }
  const fs::path sav = dir.path / "games" / "stress.sav";
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(sav)));
  EXPECT_EQ(fs::file_size(sav), 32768u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path / "games"))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace larkspire::two_instances_battery_e2e_test
