// Printing on standard output and error that never ends the program and
// never waits: a stream whose reader has gone (a closed pipe, a hung-up
// terminal), is full, or is not being read (a terminal paused with Ctrl-S,
// `| less` not scrolled) loses the line, and the program goes on. The loss
// is said where it can be: once on standard error when standard output
// stops taking lines, and as a count of the lines lost on the stream itself
// once it takes lines again (or on standard error at the end of the run,
// see say_dropped_lines). Regular files and devices such as /dev/null take
// every line.
//
// The lines bypass stdio's buffer, so none is held half written, and the
// descriptor's file status flags are left alone: O_NONBLOCK would belong to
// the open file description, which a terminal shares with the shell. A line
// is written only when poll() says the stream takes it now, in pieces of at
// most PIPE_BUF bytes, each of which a pipe with room takes whole.
//
// Needs {fmt}, which every library that prints links. Calls are qualified:
// fmt's own print and vprint would be found through their arguments.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace base {

namespace print_detail {

// Lines lost on descriptors 1 and 2 and not yet said. They belong to the
// process's streams, which are process-wide themselves.
inline std::atomic<std::uint64_t>& dropped(int fd) {
  static std::atomic<std::uint64_t> counts[3];
  return counts[fd];
}

// Writes what `fd` takes without a wait; the count of bytes written.
inline std::size_t write_now(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || !(p.revents & POLLOUT)) break;
    const std::size_t piece = std::min<std::size_t>(text.size() - done, PIPE_BUF);
    ssize_t n;
    do {
      n = ::write(fd, text.data() + done, piece);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

inline std::string lost_line(std::uint64_t lines) {
  return fmt::format("warning: {} line{} lost here: this output was not read in time\n", lines, lines == 1 ? "" : "s");
}

}  // namespace print_detail

// Writes `text` as it is when the stream takes it now; else it is dropped.
inline void print_text(std::FILE* stream, std::string_view text) {
  const int fd = stream == stdout ? 1 : stream == stderr ? 2 : -1;
  if (fd < 0) {
    // The error mark is cleared, so the next line is tried afresh.
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) std::clearerr(stream);
    return;
  }
  std::atomic<std::uint64_t>& dropped = print_detail::dropped(fd);
  std::string joined;
  std::size_t note_size = 0;
  const std::uint64_t lost = dropped.exchange(0);
  if (lost != 0) {
    // Said where the lines are missing, in one write with the line.
    joined = print_detail::lost_line(lost);
    note_size = joined.size();
    joined.append(text);
    text = joined;
  }
  const std::size_t written = print_detail::write_now(fd, text);
  if (written == text.size()) return;
  // The lines a note did not get out are still to be said.
  const std::uint64_t unsaid = (written < note_size ? lost : 0) + 1;
  if (dropped.fetch_add(unsaid) == 0 && unsaid == 1 && fd == 1)
    print_detail::write_now(2, "warning: standard output is not being read: its lines are dropped until it is\n");
}

// At the end of the run: lines still lost on standard output are counted on
// standard error, and those lost there are told there if it takes a line.
inline void say_dropped_lines() {
  if (const std::uint64_t lost = print_detail::dropped(1).exchange(0); lost != 0) {
    const std::string note = fmt::format("warning: {} line{} of standard output lost: it was not read in time\n", lost,
                                         lost == 1 ? "" : "s");
    print_detail::write_now(2, note);
  }
  if (const std::uint64_t lost = print_detail::dropped(2).exchange(0); lost != 0) {
    print_detail::write_now(2, print_detail::lost_line(lost));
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
