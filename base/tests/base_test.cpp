#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/gate.h"
#include "base/path_names.h"
#include "base/print.h"
#include "base/saturate.h"

namespace {

TEST(Error, ChainJoinsOutermostFirst) {
  base::Error e("No such file or directory");
  e.context("reading x.nes");
  EXPECT_EQ(e.full(), "reading x.nes: No such file or directory");
  EXPECT_EQ(e.top(), "reading x.nes");
  EXPECT_EQ(e.cause(), "No such file or directory");
}

TEST(Saturate, NanAndRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    int32_t want;
  };
  for (auto c : {Case{nan, 0}, Case{1e20f, INT32_MAX}, Case{-1e20f, INT32_MIN}, Case{3.9f, 3}, Case{-3.9f, -3}})
    EXPECT_EQ(base::saturate_cast<int32_t>(c.in), c.want) << c.in;
  EXPECT_EQ(base::saturate_cast<uint8_t>(300.0), 255);
  EXPECT_EQ(base::saturate_cast<uint8_t>(-5.0), 0);
  EXPECT_EQ(base::saturate_cast<uint32_t>(std::numeric_limits<double>::infinity()), UINT32_MAX);
}

TEST(PathNames, NameStemExtension) {
  struct Case {
    const char* path;
    const char* name;
    const char* stem;
    const char* ext;
  };
  const Case cases[] = {
      {"roms/Game.NES", "Game.NES", "Game", "NES"},
      {"roms/.zip", ".zip", ".zip", nullptr},
      {"roms/archive.tar.gz", "archive.tar.gz", "archive.tar", "gz"},
      {"roms/dir/", "dir", "dir", nullptr},
      {"..", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
      {"noext", "noext", "noext", nullptr},
      // "\" is a character of a name: archives from other systems make them.
      {"roms/USA\\Game.nes", "USA\\Game.nes", "USA\\Game", "nes"},
      {"roms\\", "roms\\", "roms\\", nullptr},
  };
  for (const auto& c : cases) {
    auto name = base::file_name(c.path);
    auto stem = base::file_stem(c.path);
    auto ext = base::extension(c.path);
    EXPECT_EQ(name.has_value(), c.name != nullptr) << c.path;
    if (name && c.name) {
      EXPECT_EQ(*name, c.name);
    }
    if (stem && c.stem) {
      EXPECT_EQ(*stem, c.stem);
    }
    EXPECT_EQ(stem.has_value(), c.stem != nullptr) << c.path;
    EXPECT_EQ(ext.has_value(), c.ext != nullptr) << c.path;
    if (ext && c.ext) {
      EXPECT_EQ(*ext, c.ext);
    }
  }
}

}  // namespace

namespace gate_test {
namespace {

using namespace std::chrono_literals;

// A test that waits for a thread at the gate fails, rather than hangs, when
// none comes.
TEST(Gate, AWaitForAnArrivalEndsWhenNoneComes) {
  struct Case {
    const char* name;
    bool comes;
    std::chrono::milliseconds give_up;
  };
  const Case cases[] = {{"a thread comes to the gate", true, 10s}, {"none comes", false, 100ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the waiting thread, which a wait that never ends leaves
    // behind.
    const auto gate = std::make_shared<base::test::Gate>();
    std::jthread writer;
    if (c.comes) writer = std::jthread([gate] { gate->pass(); });
    std::promise<bool> arrived;
    std::future<bool> told = arrived.get_future();
    std::thread([gate, give_up = c.give_up, arrived = std::move(arrived)]() mutable {
      arrived.set_value(gate->wait_for_arrival(give_up));
    }).detach();
    ASSERT_EQ(told.wait_for(20s), std::future_status::ready) << "the wait did not end";
    EXPECT_EQ(told.get(), c.comes);
    gate->open();
  }
}

}  // namespace
}  // namespace gate_test

namespace print_test {
namespace {

using namespace std::chrono_literals;

// This program's standard output, pointed elsewhere for a while.
struct StdoutTo {
  int saved = ::dup(1);
  explicit StdoutTo(int fd) {
    std::fflush(stdout);
    ::dup2(fd, 1);
  }
  ~StdoutTo() {
    ::dup2(saved, 1);
    ::close(saved);
  }
};

std::string drain(int fd) {
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// A line that standard output does not take at once (a pipe nobody reads)
// is dropped, never waited for; once the pipe drains, the next line comes
// with a count of those lost. A file takes every line.
TEST(Print, NeverWaitsForAReaderAndSaysWhatWasLost) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string block(65536, 'x');
  while (::write(ends[1], block.data(), block.size()) > 0) {
  }
  // Only the reading end stays non-blocking: the program's writes block as
  // they do on a paused terminal.
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
  std::future_status printed;
  std::string after;
  {
    StdoutTo pipe(ends[1]);
    auto line = std::async(std::launch::async, [] { base::print("lost {}\n", 1); });
    printed = line.wait_for(10s);
    // A write that waits ends here, so that the test can fail.
    drain(ends[0]);
    line.wait();
    drain(ends[0]);
    base::print("taken\n");
    after = drain(ends[0]);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(printed, std::future_status::ready) << "the line waited for the reader";
  EXPECT_EQ(after, "warning: 1 line lost here: this output was not read in time\ntaken\n");

  char name[] = "/tmp/larkspire-print-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  {
    StdoutTo to_file(file);
    for (int i = 0; i < 20000; ++i) base::print("line {}\n", i);
  }
  ::lseek(file, 0, SEEK_SET);
  const std::string written = drain(file);
  ::close(file);
  ::unlink(name);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 20000);
  EXPECT_NE(written.find("line 19999\n"), std::string::npos);
}

}  // namespace
}  // namespace print_test
