// Two instances of the program on one data folder (a game window beside a
// library window): each a real process with a library of its own, stepped
// by the test so that their reads and writes interleave as they can in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "library/library.h"
#include "library_fake_system.h"
#include "library_test_support.h"

namespace trellis::library_instances_test {
namespace {

using test::FakeSystem;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

bool finish_scan(GameLibrary& lib) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lib.scanning && std::chrono::steady_clock::now() < give_up) {
    lib.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !lib.scanning;
}

// A forked process that opens a library on `data` and waits for its scan
// to end, then runs one step each time the test asks: a byte in, the
// step, a byte out. It ends when the test closes its end.
class Instance {
 public:
  using Step = std::function<void(GameLibrary&)>;

  // Its standard error goes to `err` when one is given.
  Instance(const fs::path& games, const fs::path& data, std::vector<Step> steps, const fs::path& err = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only its own ends: another instance's pipe held open here would
      // never tell that one the test is done.
      std::vector<int> others;
      for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        const int n = std::stoi(fd.path().filename().string());
        if (n > 2 && n != in[0] && n != out[1]) others.push_back(n);
      }
      for (int n : others) ::close(n);
      if (!err.empty()) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, 2) != 2) ::_exit(8);
        ::close(fd);
      }
      run_child(games, data, steps, in[0], out[1]);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() { (void)finish(); }

  // The child is ready (its scan ended) or has run its next step.
  bool wait() {
    char c = 0;
    return pid_ > 0 && ::read(from_, &c, 1) == 1;
  }
  // Starts the next step without waiting for it.
  bool go() {
    const char c = 1;
    return pid_ > 0 && ::write(to_, &c, 1) == 1;
  }
  bool step() { return go() && wait(); }
  pid_t pid() const { return pid_; }

  // The child's exit status once it has released its library.
  std::optional<int> finish() {
    if (pid_ <= 0) return std::nullopt;
    ::close(to_);
    ::close(from_);
    int status = 0;
    const pid_t waited = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (waited <= 0 || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

 private:
  [[noreturn]] static void run_child(const fs::path& games, const fs::path& data, const std::vector<Step>& steps,
                                     int in, int out) {
    int code = 0;
    {
      auto lib = GameLibrary::open({games}, data, std::make_shared<FakeSystem>());
      if (!finish_scan(lib)) ::_exit(3);
      char c = 1;
      if (::write(out, &c, 1) != 1) ::_exit(4);
      for (const Step& step : steps) {
        if (::read(in, &c, 1) != 1) ::_exit(5);
        step(lib);
        if (::write(out, &c, 1) != 1) ::_exit(6);
      }
      // Ends when the test closes its end.
      if (::read(in, &c, 1) != 0) code = 7;
    }
    ::_exit(code);
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

struct Rig {
  TempDir tmp;
  fs::path games = tmp.path / "games";
  fs::path data = tmp.path / "data";

  // The index on disk: played seconds by file name.
  std::map<std::string, uint64_t> played() const {
    bool left = false;
    std::map<std::string, uint64_t> out;
    for (const IndexEntry& r : load_index(data, left)) out[fs::path(r.path).filename().string()] = r.played_secs;
    return out;
  }
  std::set<std::string> systems_rows() const {
    bool left = false;
    std::set<std::string> out;
    for (const auto& [path, system] : load_systems(data, left)) out.insert(path.filename().string());
    return out;
  }
};

Instance::Step play(fs::path path, uint64_t secs) {
  return [path = std::move(path), secs](GameLibrary& lib) { lib.record_play(path, secs); };
}

// A game window (B) opens, a new game arrives, a library window (A) opens
// and its scan adds it; then each plays. Every run's play time and the
// game A found survive both writes, whichever comes last.
TEST(LibraryInstances, BothRunsPlayTimesAndNewGamesSurvive) {
  Rig rig;
  write_file(rig.games / "One.nes", "game 00000001 none");
  write_file(rig.games / "Two.nes", "game 00000002 battery");
  {
    auto lib = GameLibrary::open({rig.games}, rig.data, std::make_shared<FakeSystem>());
    ASSERT_TRUE(finish_scan(lib));
    lib.record_play(rig.games / "One.nes", 1000);
    lib.record_play(rig.games / "Two.nes", 2000);
  }
  Instance b(rig.games, rig.data, {play(rig.games / "One.nes", 100)});
  ASSERT_TRUE(b.wait());
  write_file(rig.games / "New.nes", "game 00000003 none");
  Instance a(rig.games, rig.data, {play(rig.games / "Two.nes", 50), play(rig.games / "One.nes", 7)});
  ASSERT_TRUE(a.wait());
  EXPECT_EQ(rig.played(), (std::map<std::string, uint64_t>{{"New.nes", 0}, {"One.nes", 1000}, {"Two.nes", 2000}}));

  ASSERT_TRUE(b.step());  // B's window closes a game: B knows nothing of New.nes
  ASSERT_TRUE(a.step());  // A's copy of the index has One.nes at 1000
  ASSERT_TRUE(a.step());
  EXPECT_EQ(b.finish(), 0);
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(rig.played(), (std::map<std::string, uint64_t>{{"New.nes", 0}, {"One.nes", 1107}, {"Two.nes", 2050}}));
  EXPECT_EQ(rig.systems_rows(), (std::set<std::string>{"New.nes", "One.nes", "Two.nes"}));
}

// A game window (B) plays a game on a USB drive; the drive is pulled and a
// library window (A) opens on its empty mount point. A keeps the game's
// record, out of sight; B's play time adds to it; with the drive back the
// game shows with both.
TEST(LibraryInstances, AGameOnADriveThatIsAwayKeepsBothRunsPlayTimes) {
  Rig rig;
  write_file(rig.games / "Game.nes", "game 00000001 none");
  write_file(rig.games / "Never.nes", "game 00000002 none");
  {
    auto lib = GameLibrary::open({rig.games}, rig.data, std::make_shared<FakeSystem>());
    ASSERT_TRUE(finish_scan(lib));
    lib.record_play(rig.games / "Game.nes", 1000);
  }
  Instance b(rig.games, rig.data, {play(rig.games / "Game.nes", 100)});
  ASSERT_TRUE(b.wait());
  fs::rename(rig.games, rig.tmp.path / "drive");
  fs::create_directories(rig.games);
  Instance a(rig.games, rig.data, {});
  ASSERT_TRUE(a.wait());
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(rig.played(), (std::map<std::string, uint64_t>{{"Game.nes", 1000}}));
  ASSERT_TRUE(b.step());
  EXPECT_EQ(b.finish(), 0);
  EXPECT_EQ(rig.played(), (std::map<std::string, uint64_t>{{"Game.nes", 1100}}));

  fs::remove(rig.games);
  fs::rename(rig.tmp.path / "drive", rig.games);
  auto lib = GameLibrary::open({rig.games}, rig.data, std::make_shared<FakeSystem>());
  ASSERT_TRUE(finish_scan(lib));
  ASSERT_TRUE(find_entry_by_path(lib.entries, rig.games / "Game.nes"));
  EXPECT_EQ(lib.last_played_path, rig.games / "Game.nes");
  EXPECT_EQ(rig.played(), (std::map<std::string, uint64_t>{{"Game.nes", 1100}, {"Never.nes", 0}}));
}

// A write reads the file only once the instance writing it is done: it
// waits for the data folder's lock, then keeps what the other wrote. The
// wait shows in the line it prints once it has lasted a second.
TEST(LibraryInstances, AWriteWaitsForTheOtherInstancesWrite) {
  Rig rig;
  write_file(rig.games / "One.nes", "game 00000001 none");
  write_file(rig.games / "Two.nes", "game 00000002 none");
  std::vector<IndexEntry> records;
  {
    auto lib = GameLibrary::open({rig.games}, rig.data, std::make_shared<FakeSystem>());
    ASSERT_TRUE(finish_scan(lib));
    records = lib.index;
  }
  const fs::path err = rig.tmp.path / "a-err.txt";
  Instance a(rig.games, rig.data, {play(rig.games / "One.nes", 60)}, err);
  ASSERT_TRUE(a.wait());
  {
    auto held = lock_data_folder(rig.data, "index.toml");
    ASSERT_TRUE(held) << held.error().full();
    ASSERT_TRUE(a.go());
    const std::string_view waiting = "waiting for another Larkspire to finish writing index.toml\n";
    const auto waits = [&] { return read_file(err).find(waiting) != std::string::npos; };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!waits() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waits()) << "the write did not wait for the folder\n" << read_file(err);
    // Another instance's write, while it holds the folder.
    for (IndexEntry& r : records)
      if (fs::path(r.path).filename() == "Two.nes") r.played_secs = 300;
    ASSERT_TRUE(write_index(records, rig.data));
  }
  ASSERT_TRUE(a.wait());
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(rig.played(), (std::map<std::string, uint64_t>{{"One.nes", 60}, {"Two.nes", 300}}));
}

}  // namespace
}  // namespace trellis::library_instances_test
