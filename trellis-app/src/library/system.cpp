#include "library/system.h"

#include <atomic>

namespace trellis {

uint64_t next_art_id() {
  // Process-wide, so pictures made on any thread never share an id.
  static std::atomic<uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace trellis
