// Printing on standard output and error that never ends the program and
// never waits: a stream whose reader has gone (a closed pipe, a hung-up
// terminal), is full, or is not being read (a terminal paused with Ctrl-S or
// left behind by a stalled ssh link, `| less` not scrolled) loses the line,
// and the program goes on. The loss is said where it can be: once on
// standard error when standard output stops taking lines, and as a count of
// the lines lost on the stream itself once it takes lines again (or on
// standard error at the end of the run, see end_printing).
//
// A file, and /dev/null and its kin, take a line at once: it is written
// there and then, and they get every line. Anything else may wait for
// someone: a terminal, whose write waits for the whole line once its buffer
// is full whatever poll() said; a pipe or a socket. Such a stream has a
// writer of its own, a thread that makes the waiting writes, fed by a queue
// of at most kHeld bytes that the printing thread never waits on: a line
// that does not fit is dropped and counted. The descriptor's file status
// flags are left alone: O_NONBLOCK would belong to the open file
// description, which a terminal shares with the shell. The lines bypass
// stdio's buffer, so none is held half written.
//
// Needs {fmt}, which every library that prints links. Calls are qualified:
// fmt's own print and vprint would be found through their arguments.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base {

namespace print_detail {

// The most a stream's writer holds, queued or being written: about a
// thousand lines. Beyond it the stream is not being read in time.
inline constexpr std::size_t kHeld = 64 * 1024;

// The file a stream's lines were printed for: its writer writes them there
// even when the stream has been pointed elsewhere meanwhile (a test that
// captures it). Kept open by a descriptor of its own while lines for it
// wait, known by device and inode.
struct Target {
  int fd;
  dev_t device;
  ino_t inode;
  Target(int own, dev_t dev, ino_t ino) : fd(own), device(dev), inode(ino) {}
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() { ::close(fd); }
};

// A line waiting for its stream's writer, and the count of lines lost just
// before it, said in the same write.
struct Queued {
  std::string text;
  std::uint64_t lost_before = 0;
  std::shared_ptr<Target> target;
};

// Standard output or error, as this process prints on it.
struct Stream {
  std::mutex lock;
  std::condition_variable wake;  // lines for the writer
  std::condition_variable done;  // the writer wrote what it had taken
  std::deque<Queued> queued;
  std::shared_ptr<Target> target;  // where the lines queued last go
  std::size_t held = 0;            // bytes queued or being written
  std::uint64_t in_write = 0;      // lines being written
  std::uint64_t dropped = 0;       // lines lost and not yet said
  bool losing = false;             // lost lines not yet said on it
  bool started = false;            // its writer was started
  bool no_writer = false;          // none could be: lines go out as poll() allows
};

struct Streams {
  Stream out, err;
  Stream& of(int fd) { return fd == 1 ? out : err; }
};

// Process-wide, as the streams themselves are. Never destroyed: a writer
// stuck in a write outlives main, and exit must not wait for it.
inline Streams*& streams_slot() {
  static Streams* streams = [] {
    // A forked child has none of the writers: it starts afresh.
    ::pthread_atfork(nullptr, nullptr, [] { streams_slot() = new Streams; });
    return new Streams;
  }();
  return streams;
}

inline Stream& stream(int fd) { return streams_slot()->of(fd); }

// Whether lines lost on the stream are still to be said there; under its
// lock.
inline bool loss_unsaid(const Stream& s) {
  return s.dropped != 0 ||
         std::any_of(s.queued.begin(), s.queued.end(), [](const auto& q) { return q.lost_before != 0; });
}

inline std::string lost_line(std::uint64_t lines) {
  return fmt::format("warning: {} line{} lost here: this output was not read in time\n", lines, lines == 1 ? "" : "s");
}

// How a line reaches a stream, by the file it leads to.
enum class Way : std::uint8_t {
  // It takes the line at once: a file, a block device, or one of the
  // kernel's memory devices (/dev/null, /dev/full).
  Now,
  // It may wait for someone: a terminal, a pipe, a socket, another device.
  Writer,
};

inline Way way_to(const struct stat& st) {
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return Way::Now;
  // The device's major number, as the kernel splits it (sysmacros.h would
  // define `major` as a macro wherever this is included): 1 for the memory
  // devices.
  const std::uint64_t device = st.st_rdev;
  const std::uint64_t major = ((device >> 8) & 0xfff) | ((device >> 32) & ~std::uint64_t{0xfff});
  return S_ISCHR(st.st_mode) && major == 1 ? Way::Now : Way::Writer;
}

struct Written {
  std::size_t bytes = 0;
  int error = 0;
};

// Writes all of `text`, waiting as long as the stream makes it wait.
inline Written write_all(int fd, std::string_view text) {
  Written w;
  while (w.bytes < text.size()) {
    const ssize_t n = ::write(fd, text.data() + w.bytes, text.size() - w.bytes);
    if (n > 0) {
      w.bytes += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Another user of the description made it non-blocking: the wait is
      // made here instead.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    w.error = n < 0 ? errno : EIO;
    break;
  }
  return w;
}

// Writes what `fd` takes without a wait, in pieces of at most PIPE_BUF,
// each of which a pipe with room takes whole: for a stream whose writer
// could not be started.
inline Written write_now(int fd, std::string_view text) {
  Written w;
  while (w.bytes < text.size()) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || !(p.revents & POLLOUT)) {
      w.error = EAGAIN;
      break;
    }
    const std::size_t piece = std::min<std::size_t>(text.size() - w.bytes, PIPE_BUF);
    ssize_t n;
    do {
      n = ::write(fd, text.data() + w.bytes, piece);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      w.error = n < 0 ? errno : EIO;
      break;
    }
    w.bytes += static_cast<std::size_t>(n);
  }
  return w;
}

inline void print_text_to(int fd, std::string_view text);

// Lines lost on `fd`: counted, to be said before the next line there, or
// before the first line still queued when they were lost ahead of it. The
// first loss on standard output since its last loss was said there is said
// on standard error.
inline void note_lost(int fd, std::uint64_t lines, bool before_queued = false) {
  Stream& s = stream(fd);
  bool first;
  {
    std::lock_guard hold(s.lock);
    first = !s.losing;
    s.losing = true;
    if (before_queued && !s.queued.empty()) {
      s.queued.front().lost_before += lines;
    } else {
      s.dropped += lines;
    }
  }
  if (first && fd == 1)
    print_text_to(2, "warning: standard output is not being read: its lines are dropped until it is\n");
}

// A line written by the printing thread itself, with the count of lines
// lost before it: at once, or, without a writer, as far as poll() allows.
inline void write_line(int fd, std::string_view text, bool at_once) {
  Stream& s = stream(fd);
  std::uint64_t lost;
  {
    std::lock_guard hold(s.lock);
    lost = std::exchange(s.dropped, 0);
  }
  std::string joined;
  std::size_t note_size = 0;
  if (lost != 0) {
    joined = lost_line(lost) + std::string(text);
    note_size = joined.size() - text.size();
    text = joined;
  }
  const Written w = at_once ? write_all(fd, text) : write_now(fd, text);
  if (w.bytes == text.size()) {
    std::lock_guard hold(s.lock);
    s.losing = loss_unsaid(s);
    return;
  }
  // A stream closed when the program started (open on /dev/null for
  // reading) takes nothing, and was meant to: nothing to say.
  if (w.error == EBADF && w.bytes == 0) return;
  note_lost(fd, (w.bytes < note_size ? lost : 0) + 1);
}

// The writer of the stream on `fd`: writes what is queued, waiting as long
// as the stream makes it.
inline void run_writer(int fd) {
  ::pthread_setname_np(::pthread_self(), fd == 1 ? "stdout-writer" : "stderr-writer");
  Stream& s = stream(fd);
  std::unique_lock hold(s.lock);
  for (;;) {
    s.wake.wait(hold, [&] { return !s.queued.empty(); });
    std::deque<Queued> batch;
    batch.swap(s.queued);
    s.in_write = batch.size();
    hold.unlock();
    std::size_t bytes = 0;
    std::uint64_t lost = 0;
    // One write for each run of lines printed for the same file; where each
    // line's note and line end in it.
    for (std::size_t first = 0, next; first < batch.size(); first = next) {
      std::string text;
      std::vector<std::pair<std::size_t, std::size_t>> ends;
      for (next = first; next < batch.size() && batch[next].target == batch[first].target; ++next) {
        const Queued& q = batch[next];
        if (q.lost_before != 0) text += lost_line(q.lost_before);
        const std::size_t note_end = text.size();
        text += q.text;
        bytes += q.text.size();
        ends.emplace_back(note_end, text.size());
      }
      const Written w = write_all(batch[first].target->fd, text);
      for (std::size_t i = 0; i < ends.size(); ++i) {
        if (ends[i].second <= w.bytes) continue;
        lost += 1 + (ends[i].first > w.bytes ? batch[first + i].lost_before : 0);
      }
    }
    batch.clear();
    if (lost != 0) note_lost(fd, lost, true);
    hold.lock();
    // With nothing more to write there, the stream's file is not held open:
    // a reader waiting for its end (its last writer's close) gets it. It
    // is closed outside the lock.
    std::shared_ptr<Target> idle;
    if (s.queued.empty()) idle = std::move(s.target);
    hold.unlock();
    idle.reset();
    hold.lock();
    s.held -= bytes;
    s.in_write = 0;
    if (lost == 0) s.losing = loss_unsaid(s);
    s.done.notify_all();
  }
}

// Starts the writer of `fd`; false when no thread can be made.
inline bool start_writer(int fd) {
  // It takes no signal: the program's own threads wait for them, and one
  // meant to stop the program (SIGTTOU for a write from the background)
  // must not stop it here.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  bool started = true;
  try {
    std::thread(run_writer, fd).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

// Hands `text` to the writer of `fd`, which leads to the file `st`, or
// drops it when the writer already holds as much as it may.
inline void queue_line(int fd, std::string_view text, const struct stat& st) {
  Stream& s = stream(fd);
  std::unique_lock hold(s.lock);
  if (!s.started) {
    s.started = true;
    s.no_writer = !start_writer(fd);
  }
  if (s.no_writer) {
    hold.unlock();
    return write_line(fd, text, false);
  }
  if (s.held + text.size() > kHeld) {
    hold.unlock();
    return note_lost(fd, 1);
  }
  if (!s.target || s.target->device != st.st_dev || s.target->inode != st.st_ino) {
    // Not inherited by the programs this one starts: they would keep a
    // pipe open after it ends.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
      hold.unlock();
      return note_lost(fd, 1);
    }
    s.target = std::make_shared<Target>(own, st.st_dev, st.st_ino);
  }
  s.queued.push_back({std::string(text), std::exchange(s.dropped, 0), s.target});
  s.held += text.size();
  s.wake.notify_one();
}

inline void print_text_to(int fd, std::string_view text) {
  struct stat st {};
  // A closed stream is written at once: the write says so.
  if (::fstat(fd, &st) != 0 || way_to(st) == Way::Now) return write_line(fd, text, true);
  queue_line(fd, text, st);
}

// Waits until the writer of `fd` has written all it holds, or until `until`.
inline bool flush(int fd, std::chrono::steady_clock::time_point until) {
  Stream& s = stream(fd);
  std::unique_lock hold(s.lock);
  return s.done.wait_until(hold, until, [&] { return s.held == 0; });
}

// The lines of `fd` not said nor written: those dropped and those its
// writer still holds, which are given up. The count is zero once taken.
inline std::uint64_t take_unsaid(int fd) {
  Stream& s = stream(fd);
  std::lock_guard hold(s.lock);
  std::uint64_t lines = std::exchange(s.dropped, 0) + s.in_write;
  for (const Queued& q : s.queued) {
    lines += 1 + q.lost_before;
    s.held -= q.text.size();
  }
  s.queued.clear();
  return lines;
}

}  // namespace print_detail

// Writes `text` as it is, or drops it when the stream does not take it in
// time.
inline void print_text(std::FILE* stream, std::string_view text) {
  const int fd = stream == stdout ? 1 : stream == stderr ? 2 : -1;
  if (fd < 0) {
    // The error mark is cleared, so the next line is tried afresh.
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) std::clearerr(stream);
    return;
  }
  print_detail::print_text_to(fd, text);
}

// Waits until standard output and error have taken every line printed so
// far, or until `until`; true when they have.
inline bool flush_printed(std::chrono::steady_clock::time_point until) {
  const bool out = print_detail::flush(1, until);
  return print_detail::flush(2, until) && out;
}

// At the end of the run: the lines still waiting get about a second to go
// out. Then the lines lost on standard output are counted on standard error,
// and those lost there are told there if it takes them. Never waits longer
// for a stream that does not take them: a writer stuck in its write is left
// to the end of the process.
inline void end_printing() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
  print_detail::flush(1, until);
  if (const std::uint64_t lost = print_detail::take_unsaid(1); lost != 0)
    print_detail::print_text_to(2, fmt::format("warning: {} line{} of standard output lost: it was not read in time\n",
                                               lost, lost == 1 ? "" : "s"));
  // The line just said gets its chance whatever standard output took.
  if (!print_detail::flush(2, std::max(until, Clock::now() + std::chrono::milliseconds(250)))) return;
  if (const std::uint64_t lost = print_detail::take_unsaid(2); lost != 0) {
    print_detail::print_text_to(2, print_detail::lost_line(lost));
    print_detail::flush(2, Clock::now() + std::chrono::milliseconds(250));
  }
}

inline void vprint(std::FILE* stream, fmt::string_view format, fmt::format_args args) {
  fmt::memory_buffer text;
  fmt::vformat_to(std::back_inserter(text), format, args);
  base::print_text(stream, std::string_view(text.data(), text.size()));
}

template <class... Args>
void print(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
  base::vprint(stream, format, fmt::make_format_args(args...));
}

template <class... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  base::vprint(stdout, format, fmt::make_format_args(args...));
}

}  // namespace base
