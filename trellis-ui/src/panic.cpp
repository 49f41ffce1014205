#include "panic.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/print.h"

namespace trellis {

void panic(std::string_view message) {
  base::print(stderr, "trellis: {}\n", message);
  // The message gets its chance; a terminal nobody reads does not keep the
  // program from stopping.
  base::flush_printed(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  std::abort();
}

}  // namespace trellis
