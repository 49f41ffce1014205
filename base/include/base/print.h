// Printing on standard output and error that never ends the program and
// never waits for a reader: a line that a stream does not take in time (a
// closed pipe, a full disk, a terminal nobody reads) is lost, said once and
// counted, and the program goes on. Lines printed on both streams reach a
// file they share (`2>&1`, one terminal) in the order printed. How it is
// done: printer.h.
//
// Calls are qualified: fmt's own print and vprint would be found through
// their arguments.
#pragma once

#include <chrono>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

namespace base {

// Sets the printing up. Called first thing in main, before any thread
// starts: a thread that sets it up while another forks would leave the
// child half of it. Printing without it sets it up on the first line.
void start_printing();

// Writes `text` as it is on standard output or error (any other stream
// through stdio), or drops it when the stream does not take it in time.
void print_text(std::FILE* stream, std::string_view text);

// Waits until standard output and error have taken every line printed so
// far, or until `until`; true when they have.
bool flush_printed(std::chrono::steady_clock::time_point until);

// At the end of the run: the lines still waiting get about a second to go
// out, then the lines lost are counted on standard error. Never waits
// longer for a stream that does not take them; lines printed afterwards
// are counted, not written.
void end_printing();

void vprint(std::FILE* stream, fmt::string_view format, fmt::format_args args);

template <class... Args>
void print(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
  base::vprint(stream, format, fmt::make_format_args(args...));
}

template <class... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  base::vprint(stdout, format, fmt::make_format_args(args...));
}

}  // namespace base
