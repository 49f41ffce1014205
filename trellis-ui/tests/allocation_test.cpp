// Drawing and measuring with glyphs already in the cache allocates nothing.
// Allocations are counted by replacing operator new in this test binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "canvas/canvas.h"

namespace {
thread_local std::size_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  ++t_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  ++t_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// These are the replacement pair of the operators above, not a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace trellis::allocation_test {
namespace {

TEST(Allocation, CachedGlyphsCostNoAllocation) {
  Canvas c(200, 60, FontSet::load_builtin());
  const TextStyle plain{14, 0, Rgb{1, 2, 3}, 3, false};
  const TextStyle upper{10.5f, 1.8f, Rgb{1, 2, 3}, 2, true};
  const std::string text = "Stra\u00DFe and more text";
  c.draw_text(4, 30, text, plain);
  c.draw_text(4, 50, text, upper);
  const std::size_t before = t_allocations;
  for (int i = 0; i < 10; ++i) {
    c.draw_text(4, 30, text, plain);
    c.draw_text(4, 50, text, upper);
    c.fonts().measure(plain, text);
    c.fonts().glyph(3, 14, U'a');
  }
  EXPECT_EQ(t_allocations - before, 0u);
  // A new glyph does allocate: the counter sees it.
  c.draw_text(4, 30, "\u00C6", plain);
  EXPECT_GT(t_allocations - before, 0u);
}

}  // namespace
}  // namespace trellis::allocation_test
