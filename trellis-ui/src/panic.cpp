#include "panic.h"

#include <cstdio>
#include <cstdlib>

namespace trellis {

void panic(std::string_view message) {
  std::fprintf(stderr, "trellis: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace trellis
