// Vector paths in float coordinates and affine transforms, the geometry the
// canvas hands to the rasteriser.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace trellis {

struct Point {
  float x = 0, y = 0;
  friend constexpr bool operator==(Point, Point) = default;
};

struct Bounds {
  float left = 0, top = 0, right = 0, bottom = 0;
};

enum class PathVerb : std::uint8_t { Move, Line, Cubic, Close };

// A finished path: at least one drawable step, every point finite.
class Path {
 public:
  std::span<const PathVerb> verbs() const { return verbs_; }
  // One point per Move and Line, three per Cubic, none per Close.
  std::span<const Point> points() const { return points_; }
  const Bounds& bounds() const { return bounds_; }

 private:
  friend class PathBuilder;
  std::vector<PathVerb> verbs_;
  std::vector<Point> points_;
  Bounds bounds_;
};

// Builds a path step by step. A move right after a move replaces it; a line or
// curve after a close (or first of all) starts a new subpath at the last move
// point (or at the origin).
class PathBuilder {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
  void close();

  // None when the path has no drawable step or a point that is not finite.
  std::optional<Path> finish() &&;

  // A circle as four cubic arcs; none for a radius of 0 or less.
  static std::optional<Path> circle(float cx, float cy, float r);
  static std::optional<Path> rect(float left, float top, float right, float bottom);

 private:
  void inject_move_if_needed();
  std::vector<PathVerb> verbs_;
  std::vector<Point> points_;
  Point last_move_{};
  bool move_pending_ = false;  // the last verb is a move that a line has not yet used
};

// x' = sx*x + kx*y + tx, y' = ky*x + sy*y + ty.
struct Transform {
  float sx = 1, ky = 0, kx = 0, sy = 1, tx = 0, ty = 0;

  static constexpr Transform identity() { return {}; }
  static constexpr Transform translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static constexpr Transform scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }
  static Transform rotate_degrees(float degrees);

  // This transform applied after `inner`.
  Transform then_after(const Transform& inner) const;
  // `outer` applied after this transform.
  Transform then(const Transform& outer) const { return outer.then_after(*this); }
  Point apply(Point p) const { return {sx * p.x + kx * p.y + tx, ky * p.x + sy * p.y + ty}; }
  friend constexpr bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace trellis
