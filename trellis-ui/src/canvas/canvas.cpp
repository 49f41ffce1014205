/*
 * Draws into an RGBA byte buffer in two ways. Vector shapes become a Path and pass through
 * draw_shape to rasterise, which lends the bytes to Cairo for that one call, while whole-pixel
 * rectangles and the blits write the bytes themselves. The byte loops take their limits from
 * clip_bounds, which cuts the clip to the canvas and so keeps them inside the buffer. A real size
 * change in resize replaces the buffer and drops the clip, so a caller that wants one must set it
 * again.
 */
#include "canvas/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/saturate.h"
#include "panic.h"

namespace trellis {

namespace {

// The widest row whose byte length still fits a 32-bit signed number.
constexpr std::uint32_t kMaxWidth = 536'870'911;

// Owns one reference to a surface and gives it back on scope exit, which covers the early returns
// below. Copying is deleted because two owners would release the same reference twice.
struct CairoSurface {
  cairo_surface_t* s = nullptr;
  explicit CairoSurface(cairo_surface_t* surface) : s(surface) {}
  ~CairoSurface() {
    if (s) cairo_surface_destroy(s);
  }
  CairoSurface(const CairoSurface&) = delete;
  CairoSurface& operator=(const CairoSurface&) = delete;
  // Cairo reports a failed creation through a non-null surface in an error state, so the pointer
  // test alone would not catch it.
  bool ok() const { return s && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
};

// Declare it after the CairoSurface it draws on: locals are destroyed in reverse order, so the
// context goes first.
struct CairoContext {
  cairo_t* cr = nullptr;
  explicit CairoContext(cairo_surface_t* target) : cr(cairo_create(target)) {}
  ~CairoContext() {
    if (cr) cairo_destroy(cr);
  }
  CairoContext(const CairoContext&) = delete;
  CairoContext& operator=(const CairoContext&) = delete;
};

// Cairo keeps ARGB32 as B,G,R,A in memory on little-endian machines while the
// canvas is R,G,B,A: handing it red and blue exchanged makes the bytes land
// in canvas order with no per-pixel conversion.
void set_colour(cairo_t* cr, Rgb c, double alpha) {
  // For r=200, g=100, b=50 at full alpha, Cairo's blue gets 200 and its red gets 50, so memory
  // reads 200, 100, 50, 255.
  cairo_set_source_rgba(cr, c.b / 255.0, c.g / 255.0, c.r / 255.0, alpha);
}

// False for a non-finite or non-invertible matrix. Setting a singular matrix would put the Cairo
// context into an error state, so callers give up before they make one.
bool to_cairo_matrix(const Transform& t, cairo_matrix_t* m) {
  const double v[] = {t.sx, t.ky, t.kx, t.sy, t.tx, t.ty};
  for (double d : v)
    if (!std::isfinite(d)) return false;
  cairo_matrix_init(m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  // Taken in double so that tiny scales survive: 1e-30 times 1e-30 is 1e-60, which a float would
  // round to zero.
  const double det = static_cast<double>(t.sx) * t.sy - static_cast<double>(t.kx) * t.ky;
  return det != 0 && std::isfinite(det);
}

// Cairo applies the current matrix to points as they are added, so the transform must be set
// before this call.
void append_path(cairo_t* cr, const Path& path) {
  cairo_new_path(cr);
  auto pts = path.points();
  // Cursor into the flat point list: a move or line uses one point, a cubic three (two controls,
  // then the end) and a close none. The verbs and points must agree, since the cursor is not
  // checked against the list's length.
  std::size_t p = 0;
  for (PathVerb v : path.verbs()) {
    switch (v) {
      case PathVerb::Move:
        cairo_move_to(cr, pts[p].x, pts[p].y);
        p += 1;
        break;
      case PathVerb::Line:
        cairo_line_to(cr, pts[p].x, pts[p].y);
        p += 1;
        break;
      case PathVerb::Cubic:
        cairo_curve_to(cr, pts[p].x, pts[p].y, pts[p + 1].x, pts[p + 1].y, pts[p + 2].x, pts[p + 2].y);
        p += 3;
        break;
      case PathVerb::Close: cairo_close_path(cr); break;
    }
  }
}

// 2.5 gives 3 and -2.5 gives -3.
float round_half_away(float v) { return std::round(v); }

}  // namespace

// How rasterise strokes a path; a null pointer to one means fill. It sits outside the unnamed
// namespace because canvas.h declares the same type for draw_shape. The dashes are borrowed and
// must outlive the call.
struct StrokeSpec {
  float width;
  bool round_cap;
  std::span<const float> dashes;
};

// The members start as an empty 0 x 0 canvas, so resize does the first allocation, or returns at
// once for a zero size.
Canvas::Canvas(std::uint32_t width, std::uint32_t height, FontSet fonts) : fonts_(std::move(fonts)) {
  resize(width, height);
}

Canvas::~Canvas() = default;
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;

std::uint8_t Canvas::mask_at(std::uint32_t x, std::uint32_t y) const {
  if (!has_mask()) return 255;
  const ClipBounds b = clip_bounds();
  // Right and bottom are exclusive: a clip at x=10 with width 5 covers pixels 10 to 14.
  return x >= b.left && x < b.right && y >= b.top && y < b.bottom ? 255 : 0;
}

void Canvas::resize(std::uint32_t width, std::uint32_t height) {
  // An unchanged size keeps both the picture and the clip. The buffer length is tested too because
  // a moved-from canvas keeps its old width and height but has lost its pixels.
  if (width == width_ && height == height_ && pixels_.size() == std::size_t{width} * height * 4) return;
  // Cairo takes the row stride as an int: 536,870,911 pixels make 2,147,483,644 bytes, just under
  // the limit.
  if (width > kMaxWidth) panic("pixmap");
  // The new zeroed buffer is built before anything changes, so if the allocation throws, the old
  // pixels and size still match. The swap also frees the old storage, which assigning in place
  // might keep.
  std::vector<std::uint8_t>(std::size_t{width} * 4 * height, 0).swap(pixels_);
  width_ = width;
  height_ = height;
  clip_.reset();
  clip_usable_ = false;
}

// Ignores the clip and paints the whole canvas opaque.
void Canvas::clear(Rgb c) {
  const std::size_t bytes = std::size_t{width_} * height_ * 4;
  if (bytes == 0) return;
  std::uint8_t* p = pixels_.data();
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = 255;
  // Doubling copies: a whole-window clear runs every frame, and a
  // byte-at-a-time loop was most of the bench panel's drawing time.
  for (std::size_t done = 4; done < bytes;) {
    // The copy never exceeds what is already filled, so source and target do not overlap. With 12
    // bytes, 4 are set by hand, then 4 are copied, then min(8, 4) = 4 finish it.
    const std::size_t n = std::min(done, bytes - done);
    std::memcpy(p + done, p, n);
    done += n;
  }
}

void Canvas::set_clip(std::optional<IRect> rect) {
  // Stored as given, even if partly off the canvas; clip_bounds cuts it when it is used.
  clip_ = rect;
  // The clip is whole pixels, so its mask is all or nothing per pixel and
  // the rectangle alone describes it; no mask picture is kept.
  clip_usable_ = rect && std::int64_t{rect->width} >= 0 && std::int64_t{rect->height} >= 0;
}

// Sums are made in 64 bits, as x plus width can overflow 32. On a canvas 100 wide, a clip at x=-10
// with width 50 gives 0 to 40. A clip wholly outside gives right at or below left, which callers
// must treat as empty.
Canvas::ClipBounds Canvas::clip_bounds() const {
  ClipBounds b{0, 0, width_, height_};
  if (clip_) {
    b.left = std::max<std::int64_t>(clip_->x, 0);
    b.top = std::max<std::int64_t>(clip_->y, 0);
    b.right = std::min<std::int64_t>(width_, std::int64_t{clip_->x} + clip_->width);
    b.bottom = std::min<std::int64_t>(height_, std::int64_t{clip_->y} + clip_->height);
  }
  return b;
}

namespace {

// Where a clip rectangle lets drawing through, in whole pixels.
struct ClipBox {
  std::int64_t left, top, right, bottom;
};

// The pixels a shape can touch: its points' bounds (a curve stays inside
// its control points), widened for a stroke by twice the line width (the
// longest miter at limit 4) and by a pixel for anti-aliasing. False when
// a bound is not finite.
bool shape_box(const Path& path, const Transform& t, const StrokeSpec* stroke, ClipBox* box) {
  auto pts = path.points();
  if (pts.empty()) return false;
  double x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
  for (const Point& p : pts) {
    x0 = std::min<double>(x0, p.x);
    y0 = std::min<double>(y0, p.y);
    x1 = std::max<double>(x1, p.x);
    y1 = std::max<double>(y1, p.y);
  }
  if (stroke) {
    // Added before the transform, so the margin scales with the shape as the line width does.
    const double pad = 2.0 * stroke->width;
    x0 -= pad;
    y0 -= pad;
    x1 += pad;
    y1 += pad;
  }
  double dx0 = 0, dy0 = 0, dx1 = 0, dy1 = 0;
  bool first = true;
  // All four corners are mapped because a rotation or skew can send any of them to an extreme. The
  // first one seeds the bounds, so the starting zeros never count.
  for (const auto& [ux, uy] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x0, y1}, std::pair{x1, y1}}) {
    const double dx = t.sx * ux + t.kx * uy + t.tx, dy = t.ky * ux + t.sy * uy + t.ty;
    dx0 = first ? dx : std::min(dx0, dx);
    dy0 = first ? dy : std::min(dy0, dy);
    dx1 = first ? dx : std::max(dx1, dx);
    dy1 = first ? dy : std::max(dy1, dy);
    first = false;
  }
  if (!std::isfinite(dx0) || !std::isfinite(dy0) || !std::isfinite(dx1) || !std::isfinite(dy1)) return false;
  constexpr double kFar = 1e9;
  // Clamping first keeps the conversion to an integer in range. Edges at 10.3 and 20.2 become 9
  // and 22: floor less one, ceiling plus one.
  box->left = static_cast<std::int64_t>(std::floor(std::clamp(dx0, -kFar, kFar))) - 1;
  box->top = static_cast<std::int64_t>(std::floor(std::clamp(dy0, -kFar, kFar))) - 1;
  box->right = static_cast<std::int64_t>(std::ceil(std::clamp(dx1, -kFar, kFar))) + 1;
  box->bottom = static_cast<std::int64_t>(std::ceil(std::clamp(dy1, -kFar, kFar))) + 1;
  return true;
}

// Fills the path, or strokes it when a stroke is given, with a solid colour
// under the transform into premultiplied RGBA pixels. With a clip box the
// shape is drawn into a scratch group and that is laid over the pixels
// inside the box; the group is cut to the shape's own bounds, since it
// holds nothing else, so a small shape costs little under a large clip.
void rasterise(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, const Path& path, Rgb colour,
               double alpha, bool anti_alias, const Transform& transform, const StrokeSpec* stroke,
               const ClipBox* clip) {
  if (width == 0 || height == 0) return;
  ClipBox box{};
  if (clip) {
    // Without usable bounds the whole clip is the box, which costs more but cuts off nothing that
    // should show.
    if (!shape_box(path, transform, stroke, &box)) box = *clip;
    box.left = std::max(box.left, clip->left);
    box.top = std::max(box.top, clip->top);
    box.right = std::min(box.right, clip->right);
    box.bottom = std::min(box.bottom, clip->bottom);
    if (box.right <= box.left || box.bottom <= box.top) return;
  }
  cairo_matrix_t m;
  if (!to_cairo_matrix(transform, &m)) return;
  // Cairo draws straight into the caller's bytes without a copy, so the buffer must not move or be
  // freed while this surface lives.
  CairoSurface target(cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                          static_cast<int>(height), static_cast<int>(width * 4)));
  if (!target.ok()) return;
  CairoContext ctx(target.s);
  cairo_t* cr = ctx.cr;
  if (clip) {
    // The clip is set while the matrix is still identity, because the box is in device pixels. It
    // also limits the size of the group pushed next.
    cairo_rectangle(cr, static_cast<double>(box.left), static_cast<double>(box.top),
                    static_cast<double>(box.right - box.left), static_cast<double>(box.bottom - box.top));
    cairo_clip(cr);
    cairo_push_group(cr);
  }
  // Must precede append_path, and stays in force for the stroke, so line width and dashes are
  // transformed along with the points.
  cairo_set_matrix(cr, &m);
  append_path(cr, path);
  set_colour(cr, colour, alpha);
  cairo_set_antialias(cr, anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  if (stroke) {
    cairo_set_line_width(cr, stroke->width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 4.0);
    cairo_set_line_cap(cr, stroke->round_cap ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    if (!stroke->dashes.empty()) {
      std::array<double, 16> d{};
      // Only the first 16 lengths are used; longer patterns are cut short. No dashes leaves the
      // line solid.
      const std::size_t n = std::min(stroke->dashes.size(), d.size());
      for (std::size_t i = 0; i < n; ++i) d[i] = stroke->dashes[i];
      cairo_set_dash(cr, d.data(), static_cast<int>(n), 0.0);
    }
    cairo_stroke(cr);
  } else {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  if (clip) {
    // Popping the group restores the state saved by the push; the clip set before it still holds,
    // so the paint stays inside the box.
    cairo_pop_group_to_source(cr);
    cairo_identity_matrix(cr);
    cairo_paint(cr);
  }
  cairo_surface_flush(target.s);
}

}  // namespace

void fill_path_rgba(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, const Path& path,
                    const Paint& paint, const Transform& transform) {
  // A buffer that is not exactly width x height x 4 bytes is left untouched, with no panic.
  if (width > kMaxWidth || pixels.size() != std::size_t{width} * height * 4) return;
  rasterise(pixels.data(), width, height, path, paint.colour, paint.alpha / 255.0, paint.anti_alias, transform, nullptr,
            nullptr);
}

// Fills when stroke is null. clip_ is tested before clip_usable_ because the flag is false both
// without a clip and with one that blocks everything.
void Canvas::draw_shape(const Path& path, Rgb colour, const Transform& transform, const StrokeSpec* stroke) {
  if (!clip_) {
    rasterise(pixels_.data(), width_, height_, path, colour, 1.0, true, transform, stroke, nullptr);
    return;
  }
  // A clip rectangle with a negative side lets no shape through.
  if (!clip_usable_) return;
  const ClipBounds b = clip_bounds();
  const ClipBox box{b.left, b.top, b.right, b.bottom};
  rasterise(pixels_.data(), width_, height_, path, colour, 1.0, true, transform, stroke, &box);
}

void Canvas::fill_pixel_rows(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, Rgb colour) {
  if (clip_ && !clip_usable_) return;
  const ClipBounds b = clip_bounds();
  left = std::max(left, b.left);
  top = std::max(top, b.top);
  right = std::min(right, b.right);
  bottom = std::min(bottom, b.bottom);
  // Also catches the inverted bounds of an empty clip, before the width becomes unsigned.
  if (right <= left || bottom <= top) return;
  const std::size_t n = static_cast<std::size_t>(right - left);
  for (std::int64_t y = top; y < bottom; ++y) {
    std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(left)) * 4;
    // Only the top row is written pixel by pixel; each later row is a copy of it.
    if (y == top) {
      for (std::size_t i = 0; i < n; ++i) {
        p[i * 4] = colour.r;
        p[i * 4 + 1] = colour.g;
        p[i * 4 + 2] = colour.b;
        p[i * 4 + 3] = 255;
      }
    } else {
      std::memcpy(p, pixels_.data() + (static_cast<std::size_t>(top) * width_ + static_cast<std::size_t>(left)) * 4,
                  n * 4);
    }
  }
}

void Canvas::fill_rect(float x, float y, float w, float h, Rgb colour) {
  const float fw = static_cast<float>(width_), fh = static_cast<float>(height_);
  // The right edge is worked out from the unclamped x, so the part off the canvas is lost, not
  // shifted: x=-5 with w=10 fills 0 to 5.
  float left = x > 0 ? x : 0.0f;
  const float xr = x + w;
  float right = xr < fw ? xr : fw;
  if (!(right > left)) return;
  float top = y > 0 ? y : 0.0f;
  const float yb = y + h;
  float bottom = yb < fh ? yb : fh;
  if (!(bottom > top)) return;
  auto whole = [](float v) { return std::floor(v) == v; };
  // A span that covers no whole pixel becomes one crisp pixel.
  if (std::ceil(left) >= std::floor(right) && !(whole(left) && whole(right))) {
    left = round_half_away(left);
    right = std::max(round_half_away(right), left + 1);
  }
  if (std::ceil(top) >= std::floor(bottom) && !(whole(top) && whole(bottom))) {
    top = round_half_away(top);
    bottom = std::max(round_half_away(bottom), top + 1);
  }
  if (whole(left) && whole(top) && whole(right) && whole(bottom)) {
    // Every pixel is covered wholly: plain rows of the colour are exactly
    // what the rasteriser would give, at a fraction of the cost.
    fill_pixel_rows(static_cast<std::int64_t>(left), static_cast<std::int64_t>(top), static_cast<std::int64_t>(right),
                    static_cast<std::int64_t>(bottom), colour);
    return;
  }
  auto path = PathBuilder::rect(left, top, right, bottom);
  if (!path) return;
  draw_shape(*path, colour, Transform::identity(), nullptr);
}

void Canvas::fill_circle(float cx, float cy, float r, Rgb colour) {
  if (auto path = PathBuilder::circle(cx, cy, r)) draw_shape(*path, colour, Transform::identity(), nullptr);
}

// Runs from the top edge through the right, bottom and left edges. A corner with zero radius skips
// its curve and stays square.
std::optional<Path> rounded_rect_path(float x, float y, float w, float h, float r0, float r1, float r2, float r3) {
  const float hw = w / 2, hh = h / 2;
  float limit;
  // A half side that is NaN is passed over in favour of the other one.
  if (std::isnan(hw))
    limit = hh;
  else if (std::isnan(hh))
    limit = hw;
  else
    limit = std::min(hw, hh);
  auto clamp = [limit](float r) {
    const float pos = r > 0 ? r : 0.0f;  // NaN becomes 0
    // For a 40 x 20 rectangle the limit is 10, so a radius of 15 becomes 10 and one of 4 stays 4.
    return limit < pos ? limit : pos;
  };
  r0 = clamp(r0);
  r1 = clamp(r1);
  r2 = clamp(r2);
  r3 = clamp(r3);
  // Each control point lies this share of the radius from its end of the curve, which comes very
  // close to a quarter circle. A radius of 10 puts it 5.523 along.
  const float k = 0.5523f;
  PathBuilder pb;
  pb.move_to(x + r0, y);
  pb.line_to(x + w - r1, y);
  if (r1 > 0) pb.cubic_to((x + w - r1) + r1 * k, y, x + w, (y + r1) - r1 * k, x + w, y + r1);
  pb.line_to(x + w, y + h - r2);
  if (r2 > 0) pb.cubic_to(x + w, (y + h - r2) + r2 * k, (x + w - r2) + r2 * k, y + h, x + w - r2, y + h);
  pb.line_to(x + r3, y + h);
  if (r3 > 0) pb.cubic_to((x + r3) - r3 * k, y + h, x, (y + h - r3) + r3 * k, x, y + h - r3);
  pb.line_to(x, y + r0);
  if (r0 > 0) pb.cubic_to(x, (y + r0) - r0 * k, (x + r0) - r0 * k, y, x + r0, y);
  pb.close();
  return std::move(pb).finish();
}

void Canvas::fill_rounded_rect(float x, float y, float w, float h, float r0, float r1, float r2, float r3, Rgb colour) {
  if (auto path = rounded_rect_path(x, y, w, h, r0, r1, r2, r3))
    draw_shape(*path, colour, Transform::identity(), nullptr);
}

void Canvas::fill_path(const Path& path, Rgb colour, const Transform& transform) {
  draw_shape(path, colour, transform, nullptr);
}

void Canvas::stroke_path(const Path& path, float line_width, Rgb colour, bool round_cap, const Transform& transform,
                         std::span<const float> dashes) {
  // Written so that a NaN width also falls back to 1.05. The minimum applies before the transform,
  // so a scale of 0.5 still halves it on screen.
  const StrokeSpec spec{line_width > 1.05f ? line_width : 1.05f, round_cap, dashes};
  draw_shape(path, colour, transform, &spec);
}

namespace {
std::optional<Path> outline_rect(float x, float y, float w, float h) {
  // The negated tests reject NaN as well as negative sides; a zero side passes.
  if (!(w >= 0) || !(h >= 0)) return std::nullopt;
  const float r = x + w, b = y + h;
  // Two finite floats can still add up to infinity, so the far edges are tested too.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(r) || !std::isfinite(b)) return std::nullopt;
  return PathBuilder::rect(x, y, r, b);
}
}  // namespace

void Canvas::stroke_rect(float x, float y, float w, float h, float line_width, Rgb colour) {
  if (auto path = outline_rect(x, y, w, h)) stroke_path(*path, line_width, colour, false);
}

void Canvas::stroke_dashed_rect(float x, float y, float w, float h, Rgb colour) {
  static constexpr float kDash[] = {4.0f, 4.0f};
  if (auto path = outline_rect(x, y, w, h)) {
    const StrokeSpec spec{1.5f, false, kDash};
    draw_shape(*path, colour, Transform::identity(), &spec);
  }
}

void Canvas::draw_pixmap(const PixmapView& image, float x, float y, const Transform& transform) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t px = base::saturate_cast<std::int32_t>(x);
  const std::int32_t py = base::saturate_cast<std::int32_t>(y);
  // The far edges must fit an int. This test and the next run before the early returns, so a bad
  // image panics even when nothing would be drawn.
  if (image.width > kMax || image.height > kMax || px + std::int64_t{image.width} > kMax ||
      py + std::int64_t{image.height} > kMax)
    panic("pixmap rectangle out of range");
  if (image.pixels.size() < std::size_t{image.width} * image.height * 4) panic("pixmap data too short");
  if (image.width == 0 || image.height == 0 || width_ == 0 || height_ == 0) return;
  cairo_matrix_t m;
  if (!to_cairo_matrix(transform, &m)) return;
  if (clip_ && !clip_usable_) return;
  // Cairo wants a mutable pointer, but this surface is only read. Image and canvas share one byte
  // order, so red and blue need no exchange here; the colours must be premultiplied, as ARGB32
  // expects.
  CairoSurface src(cairo_image_surface_create_for_data(
      const_cast<std::uint8_t*>(image.pixels.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4)));
  CairoSurface target(cairo_image_surface_create_for_data(pixels_.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(width_),
                                                          static_cast<int>(height_), static_cast<int>(width_ * 4)));
  if (!src.ok() || !target.ok()) return;
  CairoContext ctx(target.s);
  cairo_t* cr = ctx.cr;
  if (clip_) {
    const ClipBounds b = clip_bounds();
    if (b.right <= b.left || b.bottom <= b.top) return;
    cairo_rectangle(cr, static_cast<double>(b.left), static_cast<double>(b.top), static_cast<double>(b.right - b.left),
                    static_cast<double>(b.bottom - b.top));
    cairo_clip(cr);
  }
  cairo_set_matrix(cr, &m);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(src.s);
  cairo_matrix_t pm;
  // A pattern matrix maps drawing space to image space, hence the minus signs: the point (px, py)
  // must read image pixel (0, 0).
  cairo_matrix_init_translate(&pm, -static_cast<double>(px), -static_cast<double>(py));
  cairo_pattern_set_matrix(pattern, &pm);
  // Bilinear samples near the border repeat the edge pixels instead of mixing in transparency.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  cairo_set_source(cr, pattern);
  // The context holds its own reference to the pattern, so ours can go now.
  cairo_pattern_destroy(pattern);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_rectangle(cr, px, py, image.width, image.height);
  cairo_fill(cr);
  cairo_surface_flush(target.s);
}

// n is the row length in pixels and m the number of rows, packed at three bytes a pixel. Only data
// that will show is checked, so a short buffer passes if the missing part is clipped away.
void Canvas::blit_rgb(std::span<const std::uint8_t> rgb, std::uint32_t n, std::uint32_t m, std::int32_t x,
                      std::int32_t y) {
  const ClipBounds b = clip_bounds();
  for (std::uint32_t r = 0; r < m; ++r) {
    const std::int64_t py = std::int64_t{y} + r;
    if (py < b.top || py >= b.bottom) continue;
    // Source columns that land inside the bounds. With n=10, x=-3 and bounds 0 to 5, columns 3 to
    // 7 go to pixels 0 to 4.
    const std::int64_t j0 = std::max<std::int64_t>(0, b.left - x);
    const std::int64_t j1 = std::min<std::int64_t>(n, b.right - x);
    if (j1 <= j0) continue;
    // Index of the last byte this row reads: for r=1, n=10, j1=8 it is (10 + 7) * 3 + 2 = 53.
    const std::size_t last = (std::size_t{r} * n + static_cast<std::size_t>(j1 - 1)) * 3 + 2;
    if (last >= rgb.size()) panic("RGB data too short for the picture");
    const std::uint8_t* src = rgb.data() + (std::size_t{r} * n + static_cast<std::size_t>(j0)) * 3;
    std::uint8_t* dst = pixels_.data() + (static_cast<std::size_t>(py) * width_ + static_cast<std::size_t>(x + j0)) * 4;
    for (std::int64_t j = j0; j < j1; ++j, src += 3, dst += 4) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = 255;
    }
  }
}

// Each index becomes a scale x scale block of pixels. Any other scale draws nothing.
void Canvas::blit_indexed(std::span<const std::int16_t> indices, std::uint32_t n, std::uint32_t m,
                          std::span<const std::uint32_t> table, std::int32_t x, std::int32_t y, std::uint32_t scale) {
  if (scale != 1 && scale != 2) return;
  const ClipBounds b = clip_bounds();
  const std::int64_t s = scale;
  for (std::uint32_t r = 0; r < m; ++r) {
    const std::int64_t row0 = std::int64_t{y} + s * r;
    // At scale 2 a source row covers two canvas rows and counts if either shows: with y=-1, row 0
    // of the source still fills canvas row 0.
    const bool any = (row0 >= b.top && row0 < b.bottom) || (s == 2 && row0 + 1 >= b.top && row0 + 1 < b.bottom);
    if (!any) continue;
    // The full row must be present, even if some of its columns are clipped.
    if (indices.size() < (std::size_t{r} + 1) * n) panic("index data too short for the picture");
    const std::int16_t* src = indices.data() + std::size_t{r} * n;
    for (std::int64_t row = row0; row < row0 + s; ++row) {
      if (row < b.top || row >= b.bottom) continue;
      std::uint8_t* line = pixels_.data() + static_cast<std::size_t>(row) * width_ * 4;
      for (std::uint32_t j = 0; j < n; ++j) {
        const std::int16_t idx = src[j];
        if (idx < 0) continue;
        // Tested before the column clip, so a bad index in a visible row panics even when its own
        // pixels lie outside.
        if (static_cast<std::size_t>(idx) >= table.size()) panic("colour index past the end of the table");
        const std::uint32_t word = table[static_cast<std::size_t>(idx)];
        const std::int64_t px0 = std::int64_t{x} + s * j;
        for (std::int64_t px = px0; px < px0 + s; ++px) {
          if (px < b.left || px >= b.right) continue;
          std::uint8_t* d = line + static_cast<std::size_t>(px) * 4;
          // The word 0x00112233 gives red 0x11, green 0x22 and blue 0x33; the top byte is dropped.
          d[0] = static_cast<std::uint8_t>(word >> 16);
          d[1] = static_cast<std::uint8_t>(word >> 8);
          d[2] = static_cast<std::uint8_t>(word);
          d[3] = 255;
        }
      }
    }
  }
}

}  // namespace trellis
