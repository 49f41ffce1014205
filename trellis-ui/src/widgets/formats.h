// Frame counts, play times and the time of a save or a play, as the screens
// show them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace trellis {

// At least six digits, in groups of three separated by spaces: "001 234".
std::string format_thousands(std::uint64_t count);
// "m:ss" below an hour, else "h:mm:ss".
std::string format_duration(std::uint64_t seconds);
// "today 09:59", "yesterday 23:59", "Mar 3 14:05" or "Dec 30 2025 18:30",
// by local calendar dates relative to now.
std::string format_when(std::chrono::system_clock::time_point when);
// The same relative to a given now.
std::string format_when(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point now);

}  // namespace trellis
