#include <gtest/gtest.h>

#include "canvas/canvas.h"

namespace trellis {
TEST(Canvas, Smoke) {
  Canvas c(8, 8, FontSet::load_builtin());
  c.fill_rect(1, 1, 2, 2, Rgb{255, 0, 0});
  EXPECT_EQ(c.pixels()[(1 * 8 + 1) * 4], 255);
}
}  // namespace trellis
