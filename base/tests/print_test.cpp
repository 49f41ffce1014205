// The printing on standard output and error: it never waits for a reader,
// keeps the order of lines that both streams send to one file, says and
// counts every line that does not go out, by its cause, and survives a
// fork. The threaded cases (PrintThreads) also run under ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/full_disk.h"
#include "base/print.h"
#include "base/printer.h"
#include "base/test_files.h"

namespace print_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Stream = base::Printer::Stream;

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
// the writers write them.
template <class Flush>
std::string read_flushed(int fd, Flush flush) {
  std::string text;
  const Clock::time_point give_up = Clock::now() + 20s;
  while (!flush(Clock::now() + 10ms) && Clock::now() < give_up) text += drain(fd);
  return text + drain(fd);
}

std::string read_printed(int fd) {
  return read_flushed(fd, [](Clock::time_point until) { return base::flush_printed(until); });
}

std::string without_returns(std::string_view text) {
  std::string plain;
  for (std::size_t at = 0; at < text.size(); ++at)
    if (!text.substr(at).starts_with("\r\n")) plain += text[at];
  return plain;
}

std::string lost_here(int lines, std::string_view why = "this output was not read in time") {
  return fmt::format("warning: {} line{} lost here: {}\n", lines, lines == 1 ? "" : "s", why);
}

// Where lines go: a reader's end that does not block, and the writer's end
// that a stream is pointed at, which blocks as usual.
struct Ends {
  int reader = -1;
  int writer = -1;
  ~Ends() {
    if (reader >= 0) ::close(reader);
    if (writer >= 0) ::close(writer);
  }
};

enum class Kind { Pipe, Socket, Terminal };

// Ends of the kind; the reader's does not block.
bool open_ends(Kind kind, Ends& ends) {
  int p[2];
  if (kind == Kind::Pipe && ::pipe2(p, O_CLOEXEC) != 0) return false;
  if (kind == Kind::Socket && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) return false;
  if (kind == Kind::Terminal && ::openpty(&p[0], &p[1], nullptr, nullptr, nullptr) != 0) return false;
  ends.reader = p[0];
  ends.writer = p[1];
  return ::fcntl(ends.reader, F_SETFL, O_NONBLOCK) == 0;
}

// Fills the writer's end until it takes no more, as a reader that stopped
// reading leaves it; the bytes put there.
std::size_t fill(const Ends& ends) {
  std::size_t filled = 0;
  ::fcntl(ends.writer, F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  for (ssize_t n; (n = ::write(ends.writer, block.data(), block.size())) > 0;) filled += static_cast<std::size_t>(n);
  ::fcntl(ends.writer, F_SETFL, 0);
  return filled;
}

// Lines that standard output does not take at once (a pipe, a socket or a
// terminal nobody reads, as a paused terminal or a stalled ssh link is)
// wait for it up to a bound, then are dropped: the printing thread never
// waits. The first loss is said once on standard error; once the reader
// reads, the lines held come in order, and the next line comes with the
// count of those lost. A file takes every line.
TEST(Print, NeverWaitsForAReaderAndSaysWhatWasLost) {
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
    ASSERT_TRUE(open_ends(c.kind, ends));
    const std::size_t filled = c.filled ? fill(ends) : 0;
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
    EXPECT_EQ(after, lost_here(kLines - kept) + "taken\n");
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

// A second descriptor of the writer's file, as a shell gives standard
// error with `2>&1` (a copy), or a terminal opened again by its name.
int second_descriptor(Kind kind, const Ends& ends) {
  if (kind != Kind::Terminal) return ::fcntl(ends.writer, F_DUPFD_CLOEXEC, 3);
  char name[128];
  if (::ptsname_r(ends.reader, name, sizeof name) != 0) return -1;
  return ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

// Lines printed alternately on standard output and error that go to one
// pipe, socket or terminal arrive in the order printed, whatever the
// reader's pace: one waiting while the lines come (a full pipe), or none
// until all are printed.
TEST(PrintThreads, LinesOfBothStreamsReachASharedFileInTheOrderPrinted) {
  struct Case {
    const char* name;
    Kind kind;
    bool filled;
  };
  const Case cases[] = {
      {"a pipe", Kind::Pipe, false},
      {"a full pipe", Kind::Pipe, true},
      {"a full socket", Kind::Socket, true},
      {"a terminal", Kind::Terminal, false},
  };
  constexpr int kRuns = 40;
  constexpr int kLines = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int in_order = 0;
    for (int run = 0; run < kRuns; ++run) {
      Ends ends;
      ASSERT_TRUE(open_ends(c.kind, ends));
      const int err = second_descriptor(c.kind, ends);
      ASSERT_GE(err, 0);
      const std::size_t filled = c.filled ? fill(ends) : 0;
      std::string want;
      std::string got;
      {
        base::Printer printer(ends.writer, err);
        for (int i = 0; i < kLines; ++i) {
          const std::string line = fmt::format("{} line {}\n", i % 2 == 0 ? "out" : "err", i);
          printer.print(i % 2 == 0 ? Stream::Out : Stream::Err, line);
          want += line;
        }
        got = read_flushed(ends.reader, [&](Clock::time_point until) { return printer.flush(until); });
      }
      ::close(err);
      if (c.kind == Kind::Terminal) got = without_returns(got);
      ASSERT_GE(got.size(), filled);
      if (got.substr(filled) == want) {
        ++in_order;
      } else if (in_order == run) {
        ADD_FAILURE() << "run " << run << " brought:\n" << got.substr(filled);
      }
    }
    EXPECT_EQ(in_order, kRuns);
  }
}

// A line longer than a writer holds goes out whole, and the line after it
// too, whether the reader reads as they come or only later.
TEST(PrintThreads, ALineLongerThanTheQueueGoesOutWhole) {
  const std::string long_line = std::string(3 * base::Printer::kHeld, 'y') + "\n";
  struct Case {
    const char* name;
    bool reading;
  };
  const Case cases[] = {{"a reader that reads", true}, {"a reader that comes later", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ends out, err;
    ASSERT_TRUE(open_ends(Kind::Pipe, out));
    ASSERT_TRUE(open_ends(Kind::Pipe, err));
    base::Printer printer(out.writer, err.writer);
    std::atomic<bool> stop = false;
    std::string got;
    std::thread reader;
    if (c.reading) {
      reader = std::thread([&] {
        while (!stop) {
          got += drain(out.reader);
          std::this_thread::sleep_for(1ms);
        }
      });
    }
    printer.print(Stream::Out, long_line);
    printer.print(Stream::Out, "after\n");
    if (c.reading) {
      EXPECT_TRUE(printer.flush(Clock::now() + 20s)) << "the long line was not written";
      stop = true;
      reader.join();
    }
    got += read_flushed(out.reader, [&](Clock::time_point until) { return printer.flush(until); });
    EXPECT_EQ(got, long_line + "after\n");
    EXPECT_EQ(drain(err.reader), "");
  }
}

// The end: lines still waiting are given up and counted, and so are the
// lines that other threads print once the printing has closed; a failed
// write is said by its cause: nobody reading (a reader gone, a terminal
// nobody reads), a full disk, an I/O error (a terminal hung up).
TEST(PrintThreads, EveryLineThatDoesNotGoOutIsCountedByItsCause) {
  enum class Out { Unread, ReaderGone, FullDevice, HungUp };
  constexpr std::string_view kLateOut = "warning: 1 line of standard output lost: printed as the program ended\n";
  struct Case {
    const char* name;
    Out out;
    std::string_view said;  // on standard error, before the count of its own late lines
  };
  const Case cases[] = {
      // The lines wait for the reader until the end gives them up.
      {"a pipe nobody reads", Out::Unread, "warning: 2 lines of standard output lost: it was not read in time\n"},
      {"a pipe whose reader went away", Out::ReaderGone,
       "warning: standard output is not being read: its lines are dropped until it is\n"
       "warning: 2 lines of standard output lost: it was not read in time\n"},
      // A device that takes lines at once is written to the end.
      {"a full device", Out::FullDevice,
       "warning: standard output's disk is full: its lines are dropped until it has room\n"
       "warning: 3 lines of standard output lost: its disk was full\n"},
      {"a terminal hung up", Out::HungUp,
       "warning: standard output fails with an I/O error: its lines are dropped until it takes them\n"
       "warning: 2 lines of standard output lost: an I/O error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ends out, err;
    ASSERT_TRUE(open_ends(c.out == Out::HungUp ? Kind::Terminal : Kind::Pipe, out));
    ASSERT_TRUE(open_ends(Kind::Pipe, err));
    if (c.out == Out::Unread) fill(out);
    if (c.out == Out::ReaderGone || c.out == Out::HungUp) ::close(std::exchange(out.reader, -1));
    if (c.out == Out::FullDevice) {
      ::close(out.writer);
      out.writer = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(out.writer, 0);
    }
    base::Printer printer(out.writer, err.writer);
    printer.print(Stream::Out, "one\n");
    printer.print(Stream::Out, "two\n");
    // The failed writes and the first warning are made; a pipe nobody reads
    // holds its lines.
    if (c.out != Out::Unread) {
      EXPECT_TRUE(printer.flush(Clock::now() + 20s));
    }
    printer.close();
    // Printed by other threads once the printing closed.
    std::thread([&] {
      printer.print(Stream::Out, "three\n");
      printer.print(Stream::Err, "four\n");
      printer.print(Stream::Err, "five\n");
    }).join();
    EXPECT_TRUE(printer.say_lost(Clock::now() + 20s));
    std::string want(c.said);
    if (c.out != Out::FullDevice) want += kLateOut;
    EXPECT_EQ(drain(err.reader), want + lost_here(2, "printed as the program ended"));
  }
}

// The end never waits long for a stream that takes nothing: one terminal
// nobody reads for both streams, as an ssh session whose link stalls is.
TEST(PrintThreads, TheEndIsBoundedWhenNothingIsRead) {
  Ends tty;
  ASSERT_TRUE(open_ends(Kind::Terminal, tty));
  const int err = second_descriptor(Kind::Terminal, tty);
  ASSERT_GE(err, 0);
  auto ended = std::async(std::launch::async, [&] {
    base::Printer printer(tty.writer, err);
    // Far more than the terminal holds.
    for (int i = 0; i < 20000; ++i) printer.print(i % 2 == 0 ? Stream::Out : Stream::Err, "a line of some length\n");
    printer.end(100ms);
  });
  EXPECT_EQ(ended.wait_for(20s), std::future_status::ready) << "the end waited for the terminal";
  ::close(err);
}

// Standard output as a file on a full disk says so, never that nobody
// reads it, and counts its lines as lost to the full disk.
TEST(Print, AFileOnAFullDiskIsSaidAsFull) {
  base::test::TempDir dir;
  const std::filesystem::path folder = dir.path / "full";
  int out = -1;
  const bool ran = base::test::on_full_disk(
      folder, [&] { out = ::open((folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); },
      [&] {
        ASSERT_GE(out, 0);
        Ends err;
        ASSERT_TRUE(open_ends(Kind::Pipe, err));
        base::Printer printer(out, err.writer);
        printer.print(Stream::Out, "one\n");
        printer.print(Stream::Out, "two\n");
        EXPECT_TRUE(printer.flush(Clock::now() + 20s));
        printer.end(0s);
        EXPECT_EQ(drain(err.reader),
                  "warning: standard output's disk is full: its lines are dropped until it has room\n"
                  "warning: 2 lines of standard output lost: its disk was full\n");
      });
  if (!ran) GTEST_SKIP() << "no mount namespaces here for a full disk";
}

// Forks while another thread prints the process's first line; the child
// prints too. Ends the process: 0 when the child ended, 1 when it hung.
[[noreturn]] void fork_while_a_thread_first_prints() {
  // Standard output a pipe, so that the first line starts a writer.
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) std::_Exit(3);
  ::dup2(p[1], 1);
  std::thread first([] { base::print("first line\n"); });
  const pid_t child = ::fork();
  if (child == 0) {
    base::print("from the child\n");
    base::print(stderr, "from the child\n");
    ::_exit(0);
  }
  first.join();
  const Clock::time_point give_up = Clock::now() + 20s;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > give_up) {
      ::kill(child, SIGKILL);
      std::_Exit(1);
    }
    std::this_thread::sleep_for(1ms);
  }
  std::_Exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2);
}

// A process that forks while another thread prints its first line: the
// child prints too, and ends (the printing's set-up is never left half
// made in it). Each try is a process of its own, whose first line it is.
TEST(PrintFork, AChildForkedWhileAThreadFirstPrintsCanPrint) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // A fresh process for each try.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kTries = 30;
  for (int i = 0; i < kTries; ++i)
    EXPECT_EXIT(fork_while_a_thread_first_prints(), ::testing::ExitedWithCode(0), "")
        << "try " << i << ": the child hung (1) or failed (2)";
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace print_test
