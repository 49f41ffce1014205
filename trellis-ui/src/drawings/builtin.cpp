/*
 * Each built-in picture's name is mapped to a view of SVG bytes linked into the program, with
 * nothing copied.
 */
#include "drawings/drawing.h"

extern "C" {
// The arrays are declared without a bound, so sizeof cannot measure them and each needs its own
// size symbol.
extern const unsigned char trellis_svg_emblem[], trellis_svg_controller[], trellis_svg_television[],
    trellis_svg_selection_ring[];
extern const unsigned long trellis_svg_emblem_size, trellis_svg_controller_size, trellis_svg_television_size,
    trellis_svg_selection_ring_size;
}

namespace trellis {

namespace {
std::string_view as_text(const unsigned char* data, unsigned long size) {
  // The length is explicit, so the bytes need no terminating zero.
  return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)};
}
}  // namespace

std::string_view builtin_drawing_text(BuiltinDrawing which) {
  switch (which) {
    case BuiltinDrawing::Emblem: return as_text(trellis_svg_emblem, trellis_svg_emblem_size);
    case BuiltinDrawing::Controller: return as_text(trellis_svg_controller, trellis_svg_controller_size);
    case BuiltinDrawing::Television: return as_text(trellis_svg_television, trellis_svg_television_size);
    case BuiltinDrawing::SelectionRing: return as_text(trellis_svg_selection_ring, trellis_svg_selection_ring_size);
  }
  // Reached only by a value outside the enumerators.
  return {};
}

}  // namespace trellis
