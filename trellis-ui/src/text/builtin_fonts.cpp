/*
 * Presents seven font byte arrays, linked in as C symbols with separate sizes, as spans over their
 * static storage, without copying. The position in the returned array is the font index, so
 * reordering the entries would change which font a style selects.
 */
#include "text/builtin_fonts.h"

extern "C" {
extern const unsigned char trellis_font_0[], trellis_font_1[], trellis_font_2[], trellis_font_3[], trellis_font_4[],
    trellis_font_5[], trellis_font_6[];
extern const unsigned long trellis_font_0_size, trellis_font_1_size, trellis_font_2_size, trellis_font_3_size,
    trellis_font_4_size, trellis_font_5_size, trellis_font_6_size;
}

namespace trellis {

std::array<std::span<const std::uint8_t>, 7> builtin_font_files() {
  return {{
      {trellis_font_0, trellis_font_0_size},
      {trellis_font_1, trellis_font_1_size},
      {trellis_font_2, trellis_font_2_size},
      {trellis_font_3, trellis_font_3_size},
      {trellis_font_4, trellis_font_4_size},
      {trellis_font_5, trellis_font_5_size},
      {trellis_font_6, trellis_font_6_size},
  }};
}

}  // namespace trellis
