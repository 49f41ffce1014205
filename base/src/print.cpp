#include "base/print.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/printer.h"

namespace base {

namespace printer_detail {

using Clock = std::chrono::steady_clock;

constexpr int kOut = 0;
constexpr int kErr = 1;
constexpr int kStreams = 2;

// Lines lost and not yet said, with why the last of them was: the error of
// its write, EAGAIN when the stream did not take it in time.
struct Lost {
  std::uint64_t lines = 0;
  int error = 0;

  void add(std::uint64_t n, int why) {
    if (n == 0) return;
    lines += n;
    error = why;
  }
  void add(const Lost& other) { add(other.lines, other.error); }
};

enum class Cause : std::uint8_t { Unread, DiskFull, IoError, Other };

Cause cause_of(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return Cause::DiskFull;
    case EIO: return Cause::IoError;
    // Not taken in time, or its reader went away (`| head -1`).
    case 0:
    case EAGAIN:
    case EPIPE: return Cause::Unread;
    default: return Cause::Other;
  }
}

std::string_view plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// Why lines were lost, said on the stream itself (`here`) or of standard
// output on standard error.
std::string why_lost(int error, bool here) {
  switch (cause_of(error)) {
    case Cause::Unread: return here ? "this output was not read in time" : "it was not read in time";
    case Cause::DiskFull: return here ? "the disk was full" : "its disk was full";
    case Cause::IoError: return "an I/O error";
    case Cause::Other: break;
  }
  return std::generic_category().message(error);
}

constexpr std::string_view kPrintedAtTheEnd = "printed as the program ended";

// Said on the stream itself, before its next line that goes out.
std::string lost_here(std::uint64_t lines, std::string_view why) {
  return fmt::format("warning: {} line{} lost here: {}\n", lines, plural(lines), why);
}
std::string lost_here(const Lost& lost) { return lost_here(lost.lines, why_lost(lost.error, true)); }

// Said on standard error at the end.
std::string lost_of_output(std::uint64_t lines, std::string_view why) {
  return fmt::format("warning: {} line{} of standard output lost: {}\n", lines, plural(lines), why);
}

// Said on standard error when standard output stops taking lines.
std::string output_stopped(int error) {
  switch (cause_of(error)) {
    case Cause::Unread: return "warning: standard output is not being read: its lines are dropped until it is\n";
    case Cause::DiskFull: return "warning: standard output's disk is full: its lines are dropped until it has room\n";
    case Cause::IoError:
      return "warning: standard output fails with an I/O error: its lines are dropped until it takes them\n";
    case Cause::Other: break;
  }
  return fmt::format("warning: standard output can't be written ({}): its lines are dropped until it can\n",
                     std::generic_category().message(error));
}

// How a line reaches a stream, by the file it leads to.
enum class Way : std::uint8_t {
  // It takes the line at once: a file, a block device, or one of the
  // kernel's memory devices (/dev/null, /dev/full).
  Now,
  // It may wait for someone: a terminal, a pipe, a socket, another device.
  Writer,
};

Way way_to(const struct stat& st) {
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return Way::Now;
  // The device's major number, as the kernel splits it (sysmacros.h would
  // define `major` as a macro): 1 for the memory devices.
  const std::uint64_t device = st.st_rdev;
  const std::uint64_t major = ((device >> 8) & 0xfff) | ((device >> 32) & ~std::uint64_t{0xfff});
  return S_ISCHR(st.st_mode) && major == 1 ? Way::Now : Way::Writer;
}

struct Written {
  std::size_t bytes = 0;
  int error = 0;
};

// Writes all of `text`, waiting as long as the stream makes it wait.
Written write_all(int fd, std::string_view text) {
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
// each of which a pipe with room takes whole: for lines whose writer could
// not be started.
Written write_now(int fd, std::string_view text) {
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

// The file lines were printed for: their writer writes them there even when
// the stream has been pointed elsewhere meanwhile (a test that captures
// it). Kept open by a descriptor of its own while lines for it wait, known
// by device and inode.
struct Target {
  int fd;
  dev_t device;
  ino_t inode;
  int writer;                 // the writer that carries its lines
  std::uint64_t waiting = 0;  // its lines queued or being written
  Target(int own, dev_t dev, ino_t ino, int by) : fd(own), device(dev), inode(ino), writer(by) {}
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() { ::close(fd); }
};

struct Line {
  std::string text;
  int stream = kOut;
  std::shared_ptr<Target> target;
  Lost before;  // lines of its stream lost just before it, said with it
  // The end's count of lost lines: not counted again when it is lost.
  bool count = false;
};

// A thread that makes the waiting writes, and what it holds.
struct Writer {
  std::condition_variable wake;
  std::deque<Line> queued;
  std::size_t held = 0;                       // bytes queued or being written
  std::size_t oldest = 0;                     // bytes of the first of them
  std::uint64_t in_write[kStreams] = {0, 0};  // lines of each stream being written
  bool started = false;
  bool none = false;  // none could be made: lines go out as poll() allows
  // The lines being written were counted as lost by the end.
  bool given_up = false;
};

struct Stream {
  int fd;
  Lost dropped;            // lost, not yet said nor carried by a queued line
  bool losing = false;     // a loss not yet said on it
  std::uint64_t late = 0;  // printed once the printing closed, not yet said
};

}  // namespace printer_detail

using namespace printer_detail;

struct PrinterState : std::enable_shared_from_this<PrinterState> {
  std::mutex lock;
  std::condition_variable done;  // a writer wrote what it had taken
  Stream streams[kStreams];
  Writer writers[kStreams];
  // The files with lines waiting, each carried by one writer until none
  // waits: a line for one of them goes to that writer, whatever stream it
  // was printed on, and so keeps its place among theirs.
  std::vector<std::shared_ptr<Target>> targets;
  bool closed = false;    // the end: lines are counted, no more queued
  bool stopping = false;  // the printer is gone: writers end once idle

  PrinterState(int out, int err) : streams{{out, {}, false, 0}, {err, {}, false, 0}} {}

  void print(int s, std::string_view text);

 private:
  void write_direct(int s, std::string_view text, bool at_once);
  void queue_line(int s, std::string_view text, const struct stat& st);
  void note_lost(int s, std::uint64_t lines, int error);
  bool count_lost(int s, std::uint64_t lines, int error, bool before_queued);
  bool unsaid(int s) const;
  bool start_writer(int w);
  void run_writer(int w);
  void release(Line& line, std::vector<std::shared_ptr<Target>>& idle);

 public:
  std::deque<Line> give_up();
  bool say_at_end(std::string_view text, Clock::time_point until);
};

// Whether lines lost on the stream are still to be said there; under the
// lock.
bool PrinterState::unsaid(int s) const {
  if (streams[s].dropped.lines != 0) return true;
  for (const Writer& w : writers)
    for (const Line& l : w.queued)
      if (l.stream == s && l.before.lines != 0) return true;
  return false;
}

// Lines of stream `s` lost: counted, to be said before its next line, or
// before its first line still queued when they were lost ahead of it.
// Under the lock; true for the first loss since the last was said.
bool PrinterState::count_lost(int s, std::uint64_t lines, int error, bool before_queued) {
  Stream& st = streams[s];
  const bool first = !st.losing;
  st.losing = true;
  if (before_queued) {
    for (Writer& w : writers)
      for (Line& l : w.queued)
        if (l.stream == s) {
          l.before.add(lines, error);
          return first;
        }
  }
  st.dropped.add(lines, error);
  return first;
}

// The first loss on standard output since its last loss was said is said
// on standard error.
void PrinterState::note_lost(int s, std::uint64_t lines, int error) {
  bool first;
  {
    std::lock_guard hold(lock);
    first = count_lost(s, lines, error, false) && !closed;
  }
  if (first && s == kOut) print(kErr, output_stopped(error));
}

// A line written by the printing thread itself, with the count of lines
// lost before it: at once, or, without a writer, as far as poll() allows.
void PrinterState::write_direct(int s, std::string_view text, bool at_once) {
  const int fd = streams[s].fd;
  Lost before;
  {
    std::lock_guard hold(lock);
    before = std::exchange(streams[s].dropped, {});
  }
  std::string joined;
  std::size_t note_size = 0;
  if (before.lines != 0) {
    joined = lost_here(before) + std::string(text);
    note_size = joined.size() - text.size();
    text = joined;
  }
  const Written w = at_once ? write_all(fd, text) : write_now(fd, text);
  if (w.bytes == text.size()) {
    std::lock_guard hold(lock);
    streams[s].losing = unsaid(s);
    return;
  }
  // A stream closed when the program started (open on /dev/null for
  // reading) takes nothing, and was meant to: nothing to say.
  if (w.error == EBADF && w.bytes == 0) return;
  note_lost(s, (w.bytes < note_size ? before.lines : 0) + 1, w.error);
}

// Starts writer `w`; false when no thread can be made. Under the lock.
bool PrinterState::start_writer(int w) {
  // It takes no signal: the program's own threads wait for them, and one
  // meant to stop the program (SIGTTOU for a write from the background)
  // must not stop it here.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  bool started = true;
  try {
    std::thread([self = shared_from_this(), w] { self->run_writer(w); }).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

// A line's place given back: its file, once no line waits for it, is let
// go (closed outside the lock by the caller), so that a reader waiting for
// its end (its last writer's close) gets it. Under the lock.
void PrinterState::release(Line& line, std::vector<std::shared_ptr<Target>>& idle) {
  if (--line.target->waiting != 0) return;
  const auto at = std::find(targets.begin(), targets.end(), line.target);
  if (at != targets.end()) {
    idle.push_back(std::move(*at));
    targets.erase(at);
  }
}

// Hands `text` to the writer of the file `st`, or drops it when that
// writer already holds as much as it may.
void PrinterState::queue_line(int s, std::string_view text, const struct stat& st) {
  std::unique_lock hold(lock);
  if (closed) {
    // The end has given up what was left; this one is counted, and said
    // if there is still time.
    ++streams[s].late;
    return;
  }
  std::shared_ptr<Target> target;
  for (const std::shared_ptr<Target>& t : targets)
    if (t->device == st.st_dev && t->inode == st.st_ino) target = t;
  const int w = target ? target->writer : s;
  Writer& writer = writers[w];
  if (!writer.started) {
    writer.started = true;
    writer.none = !start_writer(w);
  }
  if (writer.none) {
    hold.unlock();
    return write_direct(s, text, false);
  }
  int error = 0;
  // Counted behind the line the writer holds longest: a line longer than
  // the limit goes out whole, and the lines after it wait as long as any.
  if (writer.held - writer.oldest >= Printer::kHeld) error = EAGAIN;
  if (error == 0 && !target) {
    // Not inherited by the programs this one starts: they would keep a
    // pipe open after it ends.
    const int own = ::fcntl(streams[s].fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
      error = errno;
    } else {
      target = std::make_shared<Target>(own, st.st_dev, st.st_ino, w);
      targets.push_back(target);
    }
  }
  if (error != 0) {
    const bool first = count_lost(s, 1, error, false);
    hold.unlock();
    if (first && s == kOut) print(kErr, output_stopped(error));
    return;
  }
  ++target->waiting;
  writer.queued.push_back({std::string(text), s, std::move(target), std::exchange(streams[s].dropped, {})});
  if (writer.held == 0) writer.oldest = text.size();
  writer.held += text.size();
  writer.wake.notify_one();
}

void PrinterState::print(int s, std::string_view text) {
  struct stat st {};
  // A closed stream is written at once: the write says so.
  if (::fstat(streams[s].fd, &st) != 0 || way_to(st) == Way::Now) return write_direct(s, text, true);
  queue_line(s, text, st);
}

// Writer `w`: writes what is queued, waiting as long as the file makes it.
void PrinterState::run_writer(int w) {
  ::pthread_setname_np(::pthread_self(), w == kOut ? "stdout-writer" : "stderr-writer");
  Writer& writer = writers[w];
  std::unique_lock hold(lock);
  for (;;) {
    writer.wake.wait(hold, [&] { return !writer.queued.empty() || stopping; });
    if (writer.queued.empty()) return;
    std::deque<Line> batch;
    batch.swap(writer.queued);
    for (const Line& l : batch) ++writer.in_write[l.stream];
    writer.given_up = false;
    hold.unlock();
    std::size_t bytes = 0;
    Lost lost[kStreams];
    bool wrote[kStreams] = {false, false};
    // One write for each run of lines printed for the same file; where each
    // line's note and line end in it.
    for (std::size_t first = 0, next; first < batch.size(); first = next) {
      std::string text;
      std::vector<std::pair<std::size_t, std::size_t>> ends;
      for (next = first; next < batch.size() && batch[next].target == batch[first].target; ++next) {
        const Line& l = batch[next];
        if (l.before.lines != 0) text += lost_here(l.before);
        const std::size_t note_end = text.size();
        text += l.text;
        bytes += l.text.size();
        ends.emplace_back(note_end, text.size());
      }
      const Written out = write_all(batch[first].target->fd, text);
      for (std::size_t i = 0; i < ends.size(); ++i) {
        const Line& l = batch[first + i];
        if (ends[i].second <= out.bytes) {
          wrote[l.stream] = true;
          continue;
        }
        if (!l.count) lost[l.stream].add(1 + (ends[i].first > out.bytes ? l.before.lines : 0), out.error);
      }
    }
    hold.lock();
    std::vector<std::shared_ptr<Target>> idle;
    for (Line& l : batch) release(l, idle);
    writer.in_write[kOut] = writer.in_write[kErr] = 0;
    bool output_stops = false;
    if (!writer.given_up) {
      for (int s = 0; s < kStreams; ++s) {
        if (lost[s].lines != 0) {
          if (count_lost(s, lost[s].lines, lost[s].error, true) && s == kOut && !closed) output_stops = true;
        } else if (wrote[s]) {
          streams[s].losing = unsaid(s);
        }
      }
    }
    hold.unlock();
    batch.clear();
    idle.clear();
    // Before the batch counts as written: a flush that sees it so sees the
    // warning too.
    if (output_stops) print(kErr, output_stopped(lost[kOut].error));
    hold.lock();
    writer.held -= bytes;
    writer.oldest = writer.queued.empty() ? 0 : writer.queued.front().text.size();
    done.notify_all();
  }
}

// The lines still queued, given up and counted as lost; those being
// written are counted too (their writer does not count them again). Under
// the lock; the lines are handed back to be let go outside it.
std::deque<Line> PrinterState::give_up() {
  std::deque<Line> given;
  std::vector<std::shared_ptr<Target>> idle;
  for (Writer& w : writers) {
    for (Line& l : w.queued) {
      if (!l.count) {
        streams[l.stream].dropped.add(l.before);
        streams[l.stream].dropped.add(1, EAGAIN);
      }
      w.held -= l.text.size();
      release(l, idle);
      given.push_back(std::move(l));
    }
    w.queued.clear();
    w.oldest = w.held;
    for (int s = 0; s < kStreams; ++s) {
      streams[s].dropped.add(w.in_write[s], EAGAIN);
      if (w.in_write[s] != 0) w.given_up = true;
    }
  }
  // The files go with the lines.
  for (std::shared_ptr<Target>& t : idle) given.push_back({{}, kOut, std::move(t), {}, true});
  return given;
}

// Says `text` on standard error at the end, waiting for it until `until`
// at most; false when standard error takes nothing now (its writer is
// still in a write that does not end).
bool PrinterState::say_at_end(std::string_view text, Clock::time_point until) {
  const int fd = streams[kErr].fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || way_to(st) == Way::Now) return write_all(fd, text).bytes == text.size();
  std::unique_lock hold(lock);
  for (const std::shared_ptr<Target>& t : targets)
    if (t->device == st.st_dev && t->inode == st.st_ino) return false;
  Writer& writer = writers[kErr];
  if (writer.held != 0) return false;
  if (!writer.started) {
    writer.started = true;
    writer.none = !start_writer(kErr);
  }
  if (writer.none) {
    hold.unlock();
    return write_now(fd, text).bytes == text.size();
  }
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return false;
  auto target = std::make_shared<Target>(own, st.st_dev, st.st_ino, kErr);
  targets.push_back(target);
  ++target->waiting;
  writer.queued.push_back({std::string(text), kErr, std::move(target), {}, true});
  writer.held = writer.oldest = text.size();
  writer.wake.notify_one();
  return done.wait_until(hold, until, [&] { return writer.held == 0; });
}

Printer::Printer(int out, int err) : state_(std::make_shared<PrinterState>(out, err)) {}

Printer::~Printer() {
  std::deque<Line> given;
  {
    std::lock_guard hold(state_->lock);
    state_->stopping = true;
    state_->closed = true;
    given = state_->give_up();
    for (Writer& w : state_->writers) w.wake.notify_all();
  }
}

void Printer::print(Stream stream, std::string_view text) { state_->print(static_cast<int>(stream), text); }

bool Printer::flush(Clock::time_point until) {
  PrinterState& p = *state_;
  std::unique_lock hold(p.lock);
  return p.done.wait_until(hold, until, [&] { return p.writers[kOut].held == 0 && p.writers[kErr].held == 0; });
}

void Printer::close() {
  std::deque<Line> given;
  std::lock_guard hold(state_->lock);
  state_->closed = true;
  given = state_->give_up();
}

bool Printer::say_lost(Clock::time_point until) {
  PrinterState& p = *state_;
  Lost out, err;
  std::uint64_t out_late, err_late;
  {
    std::lock_guard hold(p.lock);
    out = std::exchange(p.streams[kOut].dropped, {});
    err = std::exchange(p.streams[kErr].dropped, {});
    out_late = std::exchange(p.streams[kOut].late, 0);
    err_late = std::exchange(p.streams[kErr].late, 0);
  }
  std::string text;
  if (out.lines != 0) text += lost_of_output(out.lines, why_lost(out.error, false));
  if (out_late != 0) text += lost_of_output(out_late, kPrintedAtTheEnd);
  if (err.lines != 0) text += lost_here(err);
  if (err_late != 0) text += lost_here(err_late, kPrintedAtTheEnd);
  return text.empty() || p.say_at_end(text, until);
}

void Printer::end(std::chrono::nanoseconds grace) {
  const Clock::time_point until = Clock::now() + grace;
  flush(until);
  close();
  // The count gets its chance whatever standard output took; then the lines
  // that other threads printed meanwhile.
  const Clock::time_point last = std::max(until, Clock::now() + std::chrono::milliseconds(250));
  if (say_lost(last)) say_lost(last);
}

namespace {

// The process's printer, for its standard output and error: one for the
// process, as the streams themselves are. Set up without a lock or a
// static's guard, so that a fork while another thread sets it up leaves
// the child nothing half made. Never destroyed: a writer stuck in a write
// outlives main, and exit must not wait for it.
constinit std::atomic<Printer*> process_printer_slot{nullptr};

// A forked child has none of the writers, and the parent's lock may have
// been held as it forked: the child starts afresh.
void printer_in_child() { process_printer_slot.store(new Printer(1, 2), std::memory_order_release); }

Printer& process_printer() {
  if (Printer* p = process_printer_slot.load(std::memory_order_acquire)) return *p;
  auto* fresh = new Printer(1, 2);
  ::pthread_atfork(nullptr, nullptr, printer_in_child);
  Printer* set = nullptr;
  if (process_printer_slot.compare_exchange_strong(set, fresh, std::memory_order_acq_rel)) return *fresh;
  // Another thread set it up first.
  delete fresh;
  return *set;
}

}  // namespace

void start_printing() { process_printer(); }

void print_text(std::FILE* stream, std::string_view text) {
  if (stream != stdout && stream != stderr) {
    // The error mark is cleared, so the next line is tried afresh.
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) std::clearerr(stream);
    return;
  }
  process_printer().print(stream == stdout ? Printer::Stream::Out : Printer::Stream::Err, text);
}

bool flush_printed(std::chrono::steady_clock::time_point until) { return process_printer().flush(until); }

void end_printing() { process_printer().end(std::chrono::seconds(1)); }

void vprint(std::FILE* stream, fmt::string_view format, fmt::format_args args) {
  fmt::memory_buffer text;
  fmt::vformat_to(std::back_inserter(text), format, args);
  print_text(stream, std::string_view(text.data(), text.size()));
}

}  // namespace base
