// Every writer of the program killed (SIGKILL) while it writes, at chosen
// points of a pass: each file is its old or its new version, whole, and the
// temporaries of killed writes are gone after the next write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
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
  std::size_t writer = 0;  // its index among the writers
  bool slot = false;
  std::string v[2];

  // Which version `bytes` are: 0 or 1, or -1 for neither.
  int version(const std::string& bytes) const {
    for (int i = 0; i < 2; ++i)
      if (slot ? body(bytes) == v[i] : bytes == v[i]) return i;
    return -1;
  }
  // A slot file's state body, past its header.
  std::optional<std::string> body(const std::string& bytes) const {
    const std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    auto header = trellis::parse_slot_header(b);
    if (!header) return std::nullopt;
    return bytes.substr(static_cast<std::size_t>(header->header_len));
  }
};

// One writer's write of version `v`. A copy is never written over, so its
// name is cleared first: a kill then may leave no copy, never half of one.
void run(Writer& w, Player& p, int v) {
  if (w.keeps_copies)
    for (const fs::path& t : w.targets(p)) fs::remove(t);
  w.write(p, v);
}

// Every file a writer left that is no file of the program: temporaries.
std::vector<fs::path> stray_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".tmp") != std::string::npos) out.push_back(e.path());
  return out;
}

// Each round the child writes version 0 with every writer, then version 1
// with the first k, and stops itself (SIGSTOP): there the files are known
// exactly. The parent lets it go on and kills it within writer k's time or
// later, so that kills land inside every writer's write in turn; whichever
// instant it lands on, every file must be whole, and those written before
// the stop stay new.
TEST(EveryWriterKilled, LeavesEachFileOldOrNewAndNoTemporaries) {
  TempDir dir;
  Player p(dir.path);
  if (!p.make()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  std::vector<Writer> writers;
  // The title capture runs 600 frames before it writes; its file goes
  // through write_png, which "--dump-screen" here runs the same way.
  for (Writer& w : all_writers())
    if (std::string(w.name) != "title capture") writers.push_back(std::move(w));
  const std::size_t n = writers.size();

  std::vector<Versions> files;
  testing::internal::CaptureStdout();
  for (std::size_t i = 0; i < n; ++i) {
    for (const fs::path& t : writers[i].targets(p))
      files.push_back({t, i, writers[i].timestamped && t.extension() == ".state", {}});
  }
  for (int v = 0; v < 2; ++v) {
    for (Writer& w : writers) run(w, p, v);
    for (Versions& f : files)
      f.v[v] = f.slot ? [&] {
      const auto state = p.consoles[v].save_state();
      return std::string(state.begin(), state.end());
    }()
                                              : read_file(f.path);
  }
  // How long each writer takes, to spread the kills over its write.
  std::vector<std::chrono::steady_clock::duration> took(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run(writers[i], p, 0);
    took[i] = std::chrono::steady_clock::now() - start;
  }
  testing::internal::GetCapturedStdout();
  for (const Versions& f : files) ASSERT_NE(f.v[0], f.v[1]) << f.path;

  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t k = static_cast<std::size_t>(round) % n;
    SCOPED_TRACE(::testing::Message() << "round " << round << ", stopped before " << writers[k].name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      for (std::size_t i = 0; i < n; ++i) run(writers[i], p, 0);
      for (std::size_t i = 0; i < k; ++i) run(writers[i], p, 1);
      ::raise(SIGSTOP);
      for (std::size_t i = k; i < n; ++i) run(writers[i], p, 1);
      for (;;) ::pause();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    if (!WIFSTOPPED(status)) {
      ADD_FAILURE() << "the writers ended before their stop, status " << status;
      continue;
    }
    std::vector<std::string> at_stop;
    for (const Versions& f : files) at_stop.push_back(read_file(f.path));

    ::kill(child, SIGCONT);
    std::this_thread::sleep_for(took[k] * ((round * 37) % kRounds) / kRounds);
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writers stopped on their own, status " << status;

    for (std::size_t j = 0; j < files.size(); ++j) {
      const Versions& f = files[j];
      const int expected = f.writer < k ? 1 : 0;
      EXPECT_EQ(f.version(at_stop[j]), expected) << f.path << " at the stop";
      const bool gone = writers[f.writer].keeps_copies && !fs::exists(f.path);
      const int now = gone ? expected : f.version(read_file(f.path));
      EXPECT_NE(now, -1) << f.path << " is torn";
      if (f.writer < k) {
        EXPECT_EQ(now, 1) << f.path << " was written before the stop";
      }
    }
  }

  // Both versions: the cover's source picture has a name of each.
  testing::internal::CaptureStdout();
  for (int v : {1, 0})
    for (Writer& w : writers) run(w, p, v);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(stray_files(dir.path), std::vector<fs::path>{});
}

}  // namespace
}  // namespace larkspire::files_kill_test
