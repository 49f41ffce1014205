// The folder lock that instances take to write their shared files: a wait
// for another instance's write is said on standard error once it has lasted
// a second, naming the file this one is about to write; a short wait says
// nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/test_files.h"
#include "prefs/shared_files.h"

namespace trellis::prefs_folder_lock_test {
namespace {

namespace fs = std::filesystem;
using base::test::TempDir;
using namespace std::chrono_literals;

// Another process holding the folder's lock until told to let go (by any
// thread, once).
struct Holder {
  pid_t pid = -1;
  std::atomic<int> tell = -1;

  explicit Holder(const fs::path& folder) {
    int go[2], ready[2];
    if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      char byte = 0;
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "r", 1) != 1) ::_exit(1);
      // Held until a byte comes, or the test is gone.
      ::_exit(::read(go[0], &byte, 1) == 1 ? 0 : 2);
    }
    ::close(go[0]);
    ::close(ready[1]);
    char byte = 0;
    if (pid < 0 || ::read(ready[0], &byte, 1) != 1) pid = -1;
    ::close(ready[0]);
    tell = go[1];
  }
  void let_go() {
    const int fd = tell.exchange(-1);
    if (fd < 0) return;
    if (::write(fd, "g", 1) != 1) {
      // Closing tells it as well.
    }
    ::close(fd);
  }
  ~Holder() {
    let_go();
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

TEST(FolderLockThreads, AWaitOfMoreThanASecondIsSaid) {
  constexpr std::string_view kLine = "waiting for another Larkspire to finish writing settings.toml\n";
  struct Case {
    const char* name;
    bool long_wait;  // the other instance lets go only once the wait is said
  };
  for (const Case& c : {Case{"a short wait", false}, Case{"a long wait", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Holder other(dir.path);
    ASSERT_GT(other.pid, 0);

    // Standard error into a pipe that a second thread reads while this one
    // waits, and lets the holder go: at once, or after the line came.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(ends[1], 2);
    ::close(ends[1]);
    std::string said;
    std::thread reader([&] {
      if (!c.long_wait) {
        std::this_thread::sleep_for(50ms);
        other.let_go();
      }
      char buf[256];
      for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;) {
        said.append(buf, static_cast<std::size_t>(n));
        if (said.find('\n') != std::string::npos) other.let_go();
      }
    });
    // Whatever happens, the holder lets go in time: the lock is never lost.
    std::thread watchdog([&, deadline = std::chrono::steady_clock::now() + 20s] {
      while (other.tell >= 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      other.let_go();
    });
    const base::Result<FolderLock> lock = FolderLock::take(dir.path, "settings.toml");
    ::dup2(saved, 2);
    ::close(saved);
    reader.join();
    watchdog.join();
    ::close(ends[0]);
    EXPECT_TRUE(lock) << lock.error().full();
    EXPECT_EQ(said, c.long_wait ? std::string(kLine) : std::string()) << said;
  }
}

}  // namespace
}  // namespace trellis::prefs_folder_lock_test
