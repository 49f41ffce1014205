/*
 * Paths are collected as two parallel lists, verbs and the points they consume, and handed over as
 * a finished path with its bounds. Each drawing step first makes sure a subpath is open, so the
 * verb list always starts with a Move. finish() then checks the points and moves both lists out,
 * which makes it the last call on a builder. The ready-made shapes go through the same steps, and
 * the transforms at the end are plain matrix arithmetic.
 */
#include "canvas/path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace trellis {

void PathBuilder::move_to(float x, float y) {
  if (move_pending_) {
    points_.back() = {x, y};
  } else {
    verbs_.push_back(PathVerb::Move);
    points_.push_back({x, y});
    move_pending_ = true;
  }
  last_move_ = {x, y};
}

// After a Move to (5, 5), a Line and a Close, the next Line gets a new Move to (5, 5) put before
// it.
void PathBuilder::inject_move_if_needed() {
  if (verbs_.empty() || verbs_.back() == PathVerb::Close) {
    Point p = verbs_.empty() ? Point{0, 0} : last_move_;
    verbs_.push_back(PathVerb::Move);
    points_.push_back(p);
    last_move_ = p;
  }
  move_pending_ = false;
}

void PathBuilder::line_to(float x, float y) {
  inject_move_if_needed();
  verbs_.push_back(PathVerb::Line);
  points_.push_back({x, y});
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
  inject_move_if_needed();
  verbs_.push_back(PathVerb::Cubic);
  points_.push_back({x1, y1});
  points_.push_back({x2, y2});
  points_.push_back({x, y});
}

void PathBuilder::close() {
  if (!verbs_.empty() && verbs_.back() != PathVerb::Close) verbs_.push_back(PathVerb::Close);
  // A later move_to must add its own Move; left pending, it would overwrite the point of the
  // subpath just closed.
  move_pending_ = false;
}

std::optional<Path> PathBuilder::finish() && {
  // One verb can only be a lone Move. Past this check points_[0] exists.
  if (verbs_.size() <= 1) return std::nullopt;
  Bounds b{points_[0].x, points_[0].y, points_[0].x, points_[0].y};
  for (const Point& p : points_) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    // Curve control points count too, so the bounds may be wider than the curve itself.
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
  }
  Path path;
  path.verbs_ = std::move(verbs_);
  path.points_ = std::move(points_);
  path.bounds_ = b;
  return path;
}

std::optional<Path> PathBuilder::circle(float cx, float cy, float r) {
  // Written as a negation so that NaN is refused as well.
  if (!(r > 0)) return std::nullopt;
  // Control distance of a quarter arc as a cubic.
  const float k = r * 0.5522847498f;
  PathBuilder pb;
  pb.move_to(cx + r, cy);
  pb.cubic_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  pb.cubic_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  pb.cubic_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  pb.cubic_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  pb.close();
  return std::move(pb).finish();
}

std::optional<Path> PathBuilder::rect(float left, float top, float right, float bottom) {
  PathBuilder pb;
  pb.move_to(left, top);
  pb.line_to(right, top);
  pb.line_to(right, bottom);
  pb.line_to(left, bottom);
  pb.close();
  return std::move(pb).finish();
}

Transform Transform::rotate_degrees(float degrees) {
  const float rad = degrees * std::numbers::pi_v<float> / 180.0f;
  const float c = std::cos(rad), s = std::sin(rad);
  // The order is sx, ky, kx, sy: 90 degrees takes (1, 0) to about (0, 1).
  return {c, s, -s, c, 0, 0};
}

// Order matters: scale(2, 2) after translate(3, 0) has tx 6, the other way round tx 3.
Transform Transform::then_after(const Transform& in) const {
  return {sx * in.sx + kx * in.ky, ky * in.sx + sy * in.ky,      sx * in.kx + kx * in.sy,
          ky * in.kx + sy * in.sy, sx * in.tx + kx * in.ty + tx, ky * in.tx + sy * in.ty + ty};
}

}  // namespace trellis
