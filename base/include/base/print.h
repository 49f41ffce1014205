// Printing on standard output and error that never ends the program: a
// stream whose reader has gone (a closed pipe, a hung-up terminal) or that
// is full loses the line, and the program goes on. fmt::print would throw.
// Needs {fmt}, which every library that prints links. Calls are qualified:
// fmt's own print and vprint would be found through their arguments.
#pragma once

#include <cstdio>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

namespace base {

// Writes `text` as it is; a failed write is dropped.
inline void print_text(std::FILE* stream, std::string_view text) {
  // The error mark is cleared, so the next line is tried afresh.
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) std::clearerr(stream);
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
