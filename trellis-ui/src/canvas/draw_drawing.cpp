// Drawing a parsed line drawing: each shape filled, then stroked, moved (and
// optionally scaled) to its place.
#include "canvas/canvas.h"
#include "drawings/drawing.h"

namespace trellis {

// Whatever is not a move, line or cubic closes the path, so a new segment kind needs its own
// branch here.
std::optional<Path> build_segment_path(std::span<const PathSegment> segments) {
  PathBuilder pb;
  for (const PathSegment& seg : segments) {
    if (const auto* m = std::get_if<MoveTo>(&seg))
      pb.move_to(m->x, m->y);
    else if (const auto* l = std::get_if<LineTo>(&seg))
      pb.line_to(l->x, l->y);
    else if (const auto* c = std::get_if<CubicTo>(&seg))
      pb.cubic_to(c->x1, c->y1, c->x2, c->y2, c->x, c->y);
    else
      pb.close();
  }
  return std::move(pb).finish();
}

namespace {
// One radius, rx, serves all four corners. std::get throws if the geometry holds some other kind,
// so a new kind must be handled before it.
std::optional<Path> shape_path(const ShapeGeometry& geometry) {
  if (const auto* r = std::get_if<RectShape>(&geometry))
    return rounded_rect_path(r->x, r->y, r->width, r->height, r->rx, r->rx, r->rx, r->rx);
  if (const auto* c = std::get_if<CircleShape>(&geometry)) return PathBuilder::circle(c->cx, c->cy, c->r);
  return build_segment_path(std::get<PathShape>(geometry).segments);
}
}  // namespace

void Canvas::draw_drawing(std::span<const DrawingShape> shapes, float x, float y, float scale) {
  // Scales first, then moves: at scale 2 and position (100, 50), the point (10, 5) lands on (120,
  // 60).
  const Transform t{scale, 0, 0, scale, x, y};
  for (const DrawingShape& shape : shapes) {
    auto path = shape_path(shape.geometry);
    if (!path) continue;
    // The fill goes first so that the stroke lies on top of it.
    if (shape.style.fill) fill_path(*path, *shape.style.fill, t);
    // Stroke widths scale too: a width of 1 is raised to 1.05, then drawn 2.1 wide at scale 2.
    if (shape.style.stroke) stroke_path(*path, shape.style.stroke_width, *shape.style.stroke, shape.style.round_cap, t);
  }
}

void Canvas::draw_drawing(const Drawing& drawing, float x, float y, float scale) {
  draw_drawing(drawing.shapes, x, y, scale);
}

}  // namespace trellis
