// The printer behind print.h, for two descriptors that stand for standard
// output and error (the process's own 1 and 2, or a test's pipes).
//
// A file, and /dev/null and its kin, take a line at once: it is written
// there and then, by the printing thread. Anything else may wait for
// someone: a terminal, whose write waits for the whole line once its buffer
// is full whatever poll() said; a pipe or a socket. Lines for such a file
// go to a writer, a thread that makes the waiting writes, fed by a queue
// that the printing thread never waits on: once the writer holds kHeld
// bytes, a line is dropped and counted. Lines for one file go through one
// writer, whichever stream they were printed on, so a file that both
// streams lead to (`2>&1`, one terminal) gets them in the order printed.
// The descriptor's file status flags are left alone: O_NONBLOCK would
// belong to the open file description, which a terminal shares with the
// shell. The lines bypass stdio's buffer, so none is held half written.
//
// A loss is said where it can be: once on standard error when standard
// output stops taking lines, by its cause (nobody reading, a full disk, an
// I/O error), and as a count of the lines lost on the stream itself once
// it takes lines again, or on standard error at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

namespace base {

struct PrinterState;

class Printer {
 public:
  // The most a writer holds, queued or being written: about a thousand
  // lines. A line is dropped only while it holds that much: a longer line
  // goes out whole to a reader that reads.
  static constexpr std::size_t kHeld = 64 * 1024;

  enum class Stream : int { Out = 0, Err = 1 };

  // Prints for the files that `out` and `err` lead to at each line.
  Printer(int out, int err);
  // Lines still waiting are given up; a writer still in a write ends after
  // it.
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  void print(Stream stream, std::string_view text);
  // Waits until every line printed so far has been written, or until
  // `until`; true when they have.
  bool flush(std::chrono::steady_clock::time_point until);
  // The end of the run: lines waiting get `grace` to go out; then the
  // printing closes and the lines lost are said, within `grace` and a
  // quarter of a second more whatever the streams do. The lines that other
  // threads print while the count goes out are counted and said after it.
  void end(std::chrono::nanoseconds grace);
  // The steps of the end. Closing gives up the lines still waiting, and
  // from then on a line that would wait for a writer is counted instead.
  void close();
  // Says on standard error the lines lost and not yet said, waiting for it
  // until `until` at most; false when standard error takes nothing now.
  bool say_lost(std::chrono::steady_clock::time_point until);

 private:
  std::shared_ptr<PrinterState> state_;
};

}  // namespace base
