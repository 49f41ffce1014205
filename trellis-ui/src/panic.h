// Stopping the program on a programming error (a broken caller contract),
// with the message on standard error.
#pragma once

#include <string_view>

namespace trellis {

[[noreturn]] void panic(std::string_view message);

}  // namespace trellis
