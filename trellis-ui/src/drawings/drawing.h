// Line drawings read from the small SVG subset the built-in pictures use:
// rectangles, circles and paths with fill, stroke, line width and cap, and
// group styles. Not a general XML or SVG reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "canvas/colour.h"
#include "canvas/path.h"

namespace trellis {

struct DrawingStyle {
  std::optional<Rgb> fill;
  std::optional<Rgb> stroke;
  float stroke_width = 1.0f;
  bool round_cap = false;
  friend bool operator==(const DrawingStyle&, const DrawingStyle&) = default;
};

struct MoveTo {
  float x, y;
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct LineTo {
  float x, y;
  friend bool operator==(const LineTo&, const LineTo&) = default;
};
struct CubicTo {
  float x1, y1, x2, y2, x, y;
  friend bool operator==(const CubicTo&, const CubicTo&) = default;
};
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};
using PathSegment = std::variant<MoveTo, LineTo, CubicTo, Close>;

struct RectShape {
  float x, y, width, height, rx;
  friend bool operator==(const RectShape&, const RectShape&) = default;
};
struct CircleShape {
  float cx, cy, r;
  friend bool operator==(const CircleShape&, const CircleShape&) = default;
};
struct PathShape {
  std::vector<PathSegment> segments;
  friend bool operator==(const PathShape&, const PathShape&) = default;
};
using ShapeGeometry = std::variant<RectShape, CircleShape, PathShape>;

struct DrawingShape {
  ShapeGeometry geometry;
  DrawingStyle style;
};

struct Drawing {
  std::vector<DrawingShape> shapes;
  float width = 0;
  float height = 0;
};

// 16 x 16 colour classes, row-major; 0 is no pixel, 1 outline, 2 light,
// 3 red, 4 shade.
using IconGrid = std::array<std::uint8_t, 256>;

Drawing parse_drawing(std::string_view svg);
// The grid of the built-in pixel-art emblem.
IconGrid build_icon();
// The grid of a pixel-art drawing: each subpath of a path with a known fill
// fills its bounding box's cells; later shapes overwrite earlier ones.
IconGrid icon_grid(const Drawing& drawing);

// The value of an attribute written name="value" (or with another quote
// character) anywhere in the tag text; the first match wins.
std::optional<std::string_view> find_attribute(std::string_view tag, std::string_view name);
DrawingStyle parse_style(std::string_view tag, const DrawingStyle& parent);
// "none", a hexadecimal number with any leading '#' (low 24 bits as
// 0xRRGGBB), or no colour.
std::optional<Rgb> parse_colour(std::string_view text);
std::vector<PathSegment> parse_path_data(std::string_view d);
// Appends the segments of one command with its collected numbers, moves the
// current point, and empties the numbers.
void run_path_command(char command, std::vector<float>& numbers, Point& current, std::vector<PathSegment>& out);

// The segments as a path for the canvas; none when nothing drawable remains
// or a point is not finite.
std::optional<Path> build_segment_path(std::span<const PathSegment> segments);

enum class BuiltinDrawing { Emblem, Controller, Television, SelectionRing };
// The SVG text of a built-in drawing.
std::string_view builtin_drawing_text(BuiltinDrawing which);

}  // namespace trellis
