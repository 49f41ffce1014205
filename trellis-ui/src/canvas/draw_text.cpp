// The canvas's text drawing: glyphs blended as if the canvas were opaque,
// bounded by the clip rectangle.
#include <cmath>

#include "base/saturate.h"
#include "canvas/canvas.h"
#include "panic.h"
#include "text/blend.h"

namespace trellis {

// The text is laid out once, then each glyph's coverage is blended at its own rounded position.
// The width returned is the layout's, so clipping does not shrink it.
float Canvas::draw_text(float x, float baseline_y, std::string_view text, const TextStyle& style) {
  std::span<const FontSet::Placed> placed;
  const float width = fonts_.lay_out(style, text, &placed);
  // Saturated to 32 bits but held in 64, so adding glyph offsets to a huge coordinate cannot
  // overflow.
  const std::int64_t baseline = base::saturate_cast<std::int32_t>(std::round(baseline_y));
  const ClipBounds b = clip_bounds();
  const std::uint32_t kr = style.colour.r, kg = style.colour.g, kb = style.colour.b;
  // Logged before clipping, so a text wholly out of view is still recorded. note_text repeats the
  // placement sums below; the two must stay in step.
  if (text_log_) note_text(x, baseline, placed, text, style.colour);
  for (const auto& p : placed) {
    const Glyph& g = *p.glyph;
    if (g.width == 0 || g.height == 0) continue;
    const std::int64_t gx = std::int64_t{base::saturate_cast<std::int32_t>(std::round(x + p.x))} + g.xmin;
    // ymin is the bitmap's bottom edge measured upwards from the baseline: baseline 20, ymin -3
    // and height 10 give top 13, rows 13 to 22.
    const std::int64_t top = baseline - g.ymin - std::int64_t{g.height};
    for (std::uint32_t i = 0; i < g.height; ++i) {
      const std::int64_t py = top + i;
      // Tested before the row pointer is formed, as a negative py would become a huge offset. The
      // writes stay in the buffer only while clip_bounds() lies within the canvas.
      if (py < b.top || py >= b.bottom) continue;
      const std::uint8_t* cov = g.coverage.data() + std::size_t{i} * g.width;
      std::uint8_t* row = pixels_.data() + static_cast<std::size_t>(py) * width_ * 4;
      for (std::uint32_t j = 0; j < g.width; ++j) {
        const std::int64_t px = gx + j;
        const std::uint32_t v = cov[j];
        if (v == 0 || px < b.left || px >= b.right) continue;
        std::uint8_t* d = row + static_cast<std::size_t>(px) * 4;
        d[0] = blend_text_channel(d[0], kr, v);
        d[1] = blend_text_channel(d[1], kg, v);
        d[2] = blend_text_channel(d[2], kb, v);
        d[3] = 255;
      }
    }
  }
  return width;
}

// The log is borrowed, so it must outlive its use here; passing null ends the recording.
void Canvas::log_texts(TextLog* log) {
  text_log_ = log;
  if (log) log->clear();
}

void Canvas::begin_panel(std::string_view name, float x, float y, float w, float h, PanelKind kind) {
  if (!text_log_) return;
  // The count of texts so far marks where the panel begins: after three texts, first_text is 3 and
  // texts 0 to 2 came before it.
  text_log_->panels.push_back({std::string(name), x, y, w, h, kind, text_log_->texts.size()});
}

// Needs text_log_ set, which draw_text checks. A text without ink, such as spaces, leaves no
// entry.
void Canvas::note_text(float x, std::int64_t baseline, std::span<const FontSet::Placed> placed, std::string_view text,
                       Rgb colour) {
  DrawnText t;
  bool inked = false;
  for (const auto& p : placed) {
    const Glyph& g = *p.glyph;
    if (g.width == 0 || g.height == 0) continue;
    const std::int64_t gx = std::int64_t{base::saturate_cast<std::int32_t>(std::round(x + p.x))} + g.xmin;
    const std::int64_t top = baseline - g.ymin - std::int64_t{g.height};
    // The first inked glyph sets the box outright; a minimum against the initial 0 would stretch a
    // text starting at 40 back to 0.
    t.left = inked ? std::min(t.left, gx) : gx;
    t.top = inked ? std::min(t.top, top) : top;
    t.right = inked ? std::max(t.right, gx + g.width) : gx + g.width;
    t.bottom = inked ? std::max(t.bottom, top + g.height) : top + g.height;
    inked = true;
  }
  if (!inked) return;
  const ClipBounds b = clip_bounds();
  t.clip_left = b.left;
  t.clip_top = b.top;
  t.clip_right = b.right;
  t.clip_bottom = b.bottom;
  t.text = text;
  t.colour = colour;
  if (!text_log_->panels.empty()) t.panel = text_log_->panels.size() - 1;
  text_log_->width = width_;
  text_log_->height = height_;
  text_log_->texts.push_back(std::move(t));
}

// The font index is checked before ascent_px receives it.
float Canvas::draw_text_top(float x, float top_y, std::string_view text, const TextStyle& style) {
  if (style.font >= FontSet::kFontCount) panic("font index out of range");
  return draw_text(x, top_y + fonts_.ascent_px(style.font, style.size_px), text, style);
}

float Canvas::draw_wrapped(float x, float top_y, float max_width, std::string_view text, const TextStyle& style,
                           float line_height, std::uint32_t max_lines) {
  const auto lines = fonts_.wrap(style, text, max_width, max_lines);
  const float lh = line_height * style.size_px;
  const float ascent = fonts_.ascent_px(style.font, style.size_px);
  for (std::size_t i = 0; i < lines.size(); ++i)
    draw_text(x, (static_cast<float>(i) * lh + top_y) + ascent, lines[i], style);
  return lh * static_cast<float>(lines.size());
}

}  // namespace trellis
