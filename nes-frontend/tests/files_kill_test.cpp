// Every writer of the program killed (SIGKILL) at spread instants while it
// writes: each file is its old or its new version, whole, and the
// temporaries of killed writes are gone after the next write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "files_writers.h"

namespace larkspire::files_kill_test {
namespace {

using base::test::read_file;
using base::test::TempDir;
using files_writers::all_writers;
using files_writers::Player;
using files_writers::Writer;
namespace fs = std::filesystem;

// What a target may hold: its bytes after writing version 0 and version 1,
// or for a slot file the state body of each.
struct Versions {
  fs::path path;
  bool slot = false;
  std::string v[2];

  bool whole(const std::string& bytes) const {
    if (!slot) return bytes == v[0] || bytes == v[1];
    const std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    auto header = trellis::parse_slot_header(b);
    if (!header) return false;
    const std::string body = bytes.substr(static_cast<std::size_t>(header->header_len));
    return body == v[0] || body == v[1];
  }
};

// Every file a writer left that is no file of the program: temporaries.
std::vector<fs::path> stray_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".tmp") != std::string::npos) out.push_back(e.path());
  return out;
}

TEST(EveryWriterKilled, LeavesEachFileOldOrNewAndNoTemporaries) {
  TempDir dir;
  Player p(dir.path);
  if (!p.make()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  std::vector<Writer> writers;
  // The title capture runs 600 frames before it writes; its file goes
  // through write_png, which "--dump-screen" here runs the same way.
  for (Writer& w : all_writers())
    if (std::string(w.name) != "title capture") writers.push_back(std::move(w));

  std::vector<Versions> files;
  testing::internal::CaptureStdout();
  for (const Writer& w : writers) {
    for (const fs::path& t : w.targets(p)) files.push_back({t, w.timestamped && t.extension() == ".state", {}});
  }
  for (int v = 0; v < 2; ++v) {
    for (Writer& w : writers) w.write(p, v);
    for (Versions& f : files)
      f.v[v] = f.slot ? [&] {
      const auto state = p.consoles[v].save_state();
      return std::string(state.begin(), state.end());
    }()
                                              : read_file(f.path);
  }
  // One pass over every writer, to spread the kills over.
  const auto start = std::chrono::steady_clock::now();
  for (Writer& w : writers) w.write(p, 0);
  const auto pass = std::chrono::steady_clock::now() - start;
  testing::internal::GetCapturedStdout();
  for (const Versions& f : files) ASSERT_NE(f.v[0], f.v[1]) << f.path;

  int mixed = 0;
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::close(ready[0]);
      const char go = 1;
      if (::write(ready[1], &go, 1) != 1) ::_exit(3);
      for (int v = 1;; v ^= 1)
        for (Writer& w : writers) w.write(p, v);
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    // Spread over one pass, so that kills land in every writer.
    std::this_thread::sleep_for(pass * ((round * 37) % kRounds) / kRounds);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writers stopped on their own, status " << status;

    int newer = 0;
    for (const Versions& f : files) {
      const std::string now = read_file(f.path);
      ASSERT_TRUE(f.whole(now)) << "round " << round << ": " << f.path << " is torn (" << now.size() << " bytes)";
      newer += f.slot ? now.ends_with(f.v[1]) : now == f.v[1];
    }
    mixed += newer > 0 && newer < static_cast<int>(files.size());
  }
  // The kills landed in the middle of passes, not only between them.
  EXPECT_GT(mixed, kRounds / 4);

  testing::internal::CaptureStdout();
  for (Writer& w : writers) w.write(p, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(stray_files(dir.path), std::vector<fs::path>{});
}

}  // namespace
}  // namespace larkspire::files_kill_test
