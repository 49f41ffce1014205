#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/test_files.h"
#include "prefs/write_atomic.h"

namespace fs = std::filesystem;

namespace prefs_write_atomic_test {
namespace {

using base::test::read_file;
using base::test::TempDir;
using base::test::write_file;

std::vector<std::string> temporaries(const fs::path& folder, const std::string& target_name) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    auto n = e.path().filename().string();
    if (n != target_name && n.starts_with(target_name)) out.push_back(n);
  }
  return out;
}

TEST(WriteAtomic, WritesWholeContent) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no target yet
    std::string content;
  };
  const Case cases[] = {
      {"new file", nullptr, "hello\n"},
      {"replaces longer file", "a much longer old content that must not linger", "short"},
      {"zero bytes", "old", ""},
      {"binary", nullptr, std::string("\0\x01\xff\n", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto target = dir.path / "settings.toml";
    if (c.before) write_file(target, c.before);
    auto r = trellis::write_atomic(target, c.content);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(read_file(target), c.content);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_TRUE(temporaries(dir.path, "settings.toml").empty());
  }
}

TEST(WriteAtomic, MissingFolderFailsNamingTheTemporary) {
  TempDir dir;
  auto target = dir.path / "gone" / "game.sav";
  auto r = trellis::write_atomic(target, "x");
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().chain.size(), 2u);
  auto tmp_prefix = "writing " + target.string() + ".tmp.";
  EXPECT_TRUE(r.error().top().starts_with(tmp_prefix)) << r.error().top();
  EXPECT_TRUE(trellis::is_atomic_temporary_name(fs::path(r.error().top().substr(8)).filename().string(), "game.sav"));
  EXPECT_EQ(r.error().cause(), "No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path / "gone"));
}

TEST(WriteAtomic, RenameFailureLeavesTargetAndNoTemporary) {
  TempDir dir;
  // A folder with content cannot be replaced by a file.
  auto target = dir.path / "slot";
  fs::create_directories(target / "inside");
  auto r = trellis::write_atomic(target, "data");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().top().starts_with("renaming " + target.string() + ".tmp.")) << r.error().top();
  EXPECT_TRUE(r.error().top().ends_with(" -> " + target.string())) << r.error().top();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_TRUE(temporaries(dir.path, "slot").empty());
}

TEST(WriteAtomic, LeftoverTemporariesAndPlantedLinksAreRemovedNotFollowed) {
  TempDir dir;
  auto target = dir.path / "game.sav";
  auto victim = dir.path / "victim";
  write_file(victim, "precious");
  write_file(dir.path / "game.sav.tmp.Ab3xYz", "stale half-written");
  fs::create_symlink(victim, dir.path / "game.sav.tmp.q1w2e3");
  fs::create_symlink(victim, dir.path / "game.sav.tmp");
  write_file(dir.path / "game.sav.tmp.toolong7", "not ours");
  write_file(dir.path / "other.sav.tmp.Ab3xYz", "another target's");

  auto r = trellis::write_atomic(target, "new");
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "game.sav.tmp.Ab3xYz")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "game.sav.tmp.q1w2e3")));
  // Names that are not our temporaries stay.
  EXPECT_TRUE(fs::is_symlink(dir.path / "game.sav.tmp"));
  EXPECT_TRUE(fs::exists(dir.path / "game.sav.tmp.toolong7"));
  EXPECT_TRUE(fs::exists(dir.path / "other.sav.tmp.Ab3xYz"));
}

TEST(WriteAtomic, TargetLinkIsReplacedNotWrittenThrough) {
  TempDir dir;
  auto victim = dir.path / "victim";
  write_file(victim, "precious");
  auto target = dir.path / "settings.toml";
  fs::create_symlink(victim, target);
  ASSERT_TRUE(trellis::write_atomic(target, "mine"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_file(target), "mine");
  EXPECT_EQ(read_file(victim), "precious");
}

// A writer killed at any instant leaves the old or the new file whole; a
// temporary of the killed write is removed by the next successful write.
TEST(WriteAtomic, KilledWriterLeavesOldOrNewFile) {
  TempDir dir;
  auto target = dir.path / "battery.sav";
  const std::string a(256 << 10, 'a');
  std::string b(256 << 10, 'b');
  b.front() = 'B';
  // Spread the kills over the span of about three writes on this disk.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(trellis::write_atomic(target, i % 2 ? a : b));
  auto one_write = (std::chrono::steady_clock::now() - start) / 4;

  int saw_b = 0;
  for (int round = 0; round < 50; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      char go = 1;
      if (::write(ready[1], &go, 1) != 1) ::_exit(3);
      for (;;) {
        if (!trellis::write_atomic(target, b)) ::_exit(1);
        if (!trellis::write_atomic(target, a)) ::_exit(2);
      }
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(one_write * ((round * 37) % 50) / 16);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own, status " << status;

    auto got = read_file(target);
    ASSERT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes, starting "
                                      << got.substr(0, 8);
    saw_b += got == b;
  }
  ASSERT_TRUE(trellis::write_atomic(target, a));
  EXPECT_TRUE(temporaries(dir.path, "battery.sav").empty());
  // Kills landed both before and after completed writes.
  EXPECT_GT(saw_b, 0);
}

}  // namespace
}  // namespace prefs_write_atomic_test
