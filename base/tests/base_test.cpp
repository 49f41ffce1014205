#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Paths are taken as the system resolves them: "." parts and doubled
// separators go, ".." stays where it was typed, since a link before it
// decides where it leads.
TEST(PathNames, AbsolutePathKeepsDotDot) {
  const std::string here = std::filesystem::current_path().string();
  struct Case {
    const char* in;
    std::string want;
  };
  const Case cases[] = {
      {"/a/b/../c", "/a/b/../c"},
      {"/a/./b//c/", "/a/b/c"},
      {"/a/b/..", "/a/b/.."},
      {"/", "/"},
      {"//x/./", "/x"},
      {"x/../y", here + "/x/../y"},
      {"./", here},
      {".", here},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::absolute_path(c.in).native(), c.want) << c.in;

  // base/jump links to a folder elsewhere: base/jump/../game.nes is the
  // game beside that folder, never base/game.nes.
  char tmpl[] = "/tmp/larkspire-paths-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  std::filesystem::create_directories(dir / "base");
  std::filesystem::create_directories(dir / "elsewhere" / "inner");
  std::filesystem::create_symlink("../elsewhere/inner", dir / "base" / "jump");
  std::ofstream(dir / "base" / "game.nes") << "base";
  std::ofstream(dir / "elsewhere" / "game.nes") << "elsewhere";
  const std::filesystem::path taken = base::absolute_path(dir / "base/./jump//../game.nes");
  EXPECT_EQ(taken, dir / "base/jump/../game.nes");
  std::string got;
  std::ifstream(taken) >> got;
  EXPECT_EQ(got, "elsewhere");
  std::filesystem::remove_all(dir);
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

// One of this process's standard streams, pointed elsewhere for a while.
struct StreamTo {
  int fd;
  int saved;
  StreamTo(int stream, int to) : fd(stream), saved(::dup(stream)) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(to, fd);
  }
  ~StreamTo() {
    ::dup2(saved, fd);
    ::close(saved);
  }
};

std::string drain(int fd) {
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// What the lines printed so far bring to the non-blocking `fd`, read while
// the streams' writers write them.
std::string read_printed(int fd) {
  using Clock = std::chrono::steady_clock;
  std::string text;
  const Clock::time_point give_up = Clock::now() + 20s;
  while (!base::flush_printed(Clock::now() + 10ms) && Clock::now() < give_up) text += drain(fd);
  return text + drain(fd);
}

std::string without_returns(std::string_view text) {
  std::string plain;
  for (std::size_t at = 0; at < text.size(); ++at)
    if (!text.substr(at).starts_with("\r\n")) plain += text[at];
  return plain;
}

// Where a stream's lines go: a reader's end that does not block, and the
// writer's end that the stream is pointed at, which blocks as usual.
struct Ends {
  int reader = -1;
  int writer = -1;
  ~Ends() {
    ::close(reader);
    ::close(writer);
  }
};

// Lines that standard output does not take at once (a pipe, a socket or a
// terminal nobody reads, as a paused terminal or a stalled ssh link is)
// wait for it up to a bound, then are dropped: the printing thread never
// waits. The first loss is said once on standard error; once the reader
// reads, the lines held come in order, and the next line comes with the
// count of those lost. A file takes every line.
TEST(Print, NeverWaitsForAReaderAndSaysWhatWasLost) {
  enum class Kind { Pipe, Socket, Terminal };
  struct Case {
    const char* name;
    Kind kind;
    // Filled before the lines come. A terminal is not: once its buffer is
    // full, a write waits for the whole line whatever poll() said.
    bool filled;
  };
  const Case cases[] = {
      {"a full pipe", Kind::Pipe, true},
      {"a full socket", Kind::Socket, true},
      {"a terminal", Kind::Terminal, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ends ends;
    if (c.kind == Kind::Pipe) {
      int p[2];
      ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
      ends.reader = p[0];
      ends.writer = p[1];
    }
    if (c.kind == Kind::Socket) {
      int p[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
      ends.reader = p[0];
      ends.writer = p[1];
    }
    if (c.kind == Kind::Terminal) {
      ASSERT_EQ(::openpty(&ends.reader, &ends.writer, nullptr, nullptr, nullptr), 0);
    }
    ASSERT_EQ(::fcntl(ends.reader, F_SETFL, O_NONBLOCK), 0);
    std::size_t filled = 0;
    if (c.filled) {
      ASSERT_EQ(::fcntl(ends.writer, F_SETFL, O_NONBLOCK), 0);
      const std::string block(4096, 'x');
      for (ssize_t n; (n = ::write(ends.writer, block.data(), block.size())) > 0;)
        filled += static_cast<std::size_t>(n);
      ASSERT_EQ(::fcntl(ends.writer, F_SETFL, 0), 0);
    }
    char err_name[] = "/tmp/larkspire-print-XXXXXX";
    const int err_file = ::mkstemp(err_name);
    ASSERT_GE(err_file, 0);
    // Far more than a stream's writer and a terminal hold.
    constexpr int kLines = 30000;
    std::future_status printed;
    std::string got, after;
    {
      StreamTo out(1, ends.writer);
      StreamTo err(2, err_file);
      auto lines = std::async(std::launch::async, [] {
        for (int i = 0; i < kLines; ++i) base::print("line {:05}\n", i);
      });
      printed = lines.wait_for(10s);
      // A print that waits ends here, so that the test can fail.
      got = read_printed(ends.reader);
      lines.wait();
      got += read_printed(ends.reader);
      base::print("taken\n");
      after = read_printed(ends.reader);
    }
    EXPECT_EQ(printed, std::future_status::ready) << "a line waited for the reader";
    if (c.kind == Kind::Terminal) {
      // The terminal ends each line as terminals do.
      got = without_returns(got);
      after = without_returns(after);
    }
    // The stream's own bytes, then the lines held, in order.
    ASSERT_GE(got.size(), filled);
    EXPECT_EQ(got.substr(0, filled), std::string(filled, 'x'));
    std::string held;
    int kept = 0;
    while (held.size() < got.size() - filled) held += fmt::format("line {:05}\n", kept++);
    EXPECT_EQ(got.substr(filled), held);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kLines);
    EXPECT_EQ(after, base::print_detail::lost_line(kLines - kept) + "taken\n");
    ::lseek(err_file, 0, SEEK_SET);
    const std::string said = drain(err_file);
    ::close(err_file);
    ::unlink(err_name);
    EXPECT_EQ(said, "warning: standard output is not being read: its lines are dropped until it is\n");
  }

  char name[] = "/tmp/larkspire-print-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  {
    StreamTo to_file(1, file);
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
