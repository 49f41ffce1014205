// The software drawing surface every screen is drawn on: premultiplied RGBA
// pixels, the fonts that text is set in, and an optional clip rectangle in
// whole pixels. Shapes go through the vector rasteriser clipped to that
// rectangle; blits and glyphs are plain pixel loops bounded by it. Both
// kinds are clipped to the same pixels. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/colour.h"
#include "canvas/path.h"
#include "canvas/raster.h"
#include "canvas/text_log.h"
#include "text/font_set.h"
#include "text/text_style.h"

namespace trellis {

struct DrawingShape;
struct Drawing;

// A rectangle in whole pixels.
struct IRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend constexpr bool operator==(const IRect&, const IRect&) = default;
};

// One item of a footer: key chips, then a label.
struct FooterHint {
  std::vector<std::string> key_labels;
  std::string label;
};

struct RightHint {
  std::string key;
  std::string label;
};

// What the player's last action came to, shown in the footer for a while.
// A failure takes the key hints' place, in the accent colour; anything
// else goes before them, in ink.
struct FooterNote {
  std::string_view text;
  bool failure = false;
};

struct HeaderStatus {
  std::string text;
  bool monospaced = false;
  // Room the caller keeps left of the text for a mark of its own.
  float mark = 0;
};

class Canvas {
 public:
  Canvas(std::uint32_t width, std::uint32_t height, FontSet fonts);
  ~Canvas();
  Canvas(Canvas&&) noexcept;
  Canvas& operator=(Canvas&&) noexcept;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::span<std::uint8_t> pixels() { return pixels_; }
  std::span<const std::uint8_t> pixels() const { return pixels_; }
  PixmapView pixmap() const { return {pixels_, width_, height_}; }
  FontSet& fonts() { return fonts_; }
  const std::optional<IRect>& clip() const { return clip_; }
  // Whether a clip lets anything through: a clip rectangle with a negative
  // side blocks every shape.
  bool has_mask() const { return clip_usable_; }
  // The clip's coverage at a pixel (255 or 0); 255 everywhere without a clip.
  std::uint8_t mask_at(std::uint32_t x, std::uint32_t y) const;

  void resize(std::uint32_t width, std::uint32_t height);
  void clear(Rgb colour);
  void set_clip(std::optional<IRect> rect);

  // Shapes: anti-aliased, source-over, non-zero fill, inside the clip.
  void fill_rect(float x, float y, float w, float h, Rgb colour);
  void fill_circle(float cx, float cy, float r, Rgb colour);
  void fill_rounded_rect(float x, float y, float w, float h, float r_top_left, float r_top_right, float r_bottom_right,
                         float r_bottom_left, Rgb colour);
  void fill_path(const Path& path, Rgb colour, const Transform& transform = Transform::identity());
  // Width at least 1.05 px, miter joins (limit 4); dashes as on/off lengths.
  void stroke_path(const Path& path, float line_width, Rgb colour, bool round_cap,
                   const Transform& transform = Transform::identity(), std::span<const float> dashes = {});
  void stroke_rect(float x, float y, float w, float h, float line_width, Rgb colour);
  void stroke_dashed_rect(float x, float y, float w, float h, Rgb colour);
  // The image's top-left corner at whole pixels (x, y truncated), blended by
  // its own alpha, resampled bilinearly under a scaling or rotating transform.
  void draw_pixmap(const PixmapView& image, float x, float y, const Transform& transform = Transform::identity());
  void draw_drawing(std::span<const DrawingShape> shapes, float x, float y, float scale = 1.0f);
  void draw_drawing(const Drawing& drawing, float x, float y, float scale = 1.0f);

  // Blits: opaque, bounded by the clip rectangle.
  void blit_rgb(std::span<const std::uint8_t> rgb, std::uint32_t row_width, std::uint32_t rows, std::int32_t x,
                std::int32_t y);
  // Indices through a table of 0x00RRGGBB words; negative indices are
  // transparent; scale 1 or 2.
  void blit_indexed(std::span<const std::int16_t> indices, std::uint32_t row_width, std::uint32_t rows,
                    std::span<const std::uint32_t> table, std::int32_t x, std::int32_t y, std::uint32_t scale);

  // Text. Each returns the text's advance width, not its end position.
  float draw_text(float x, float baseline_y, std::string_view text, const TextStyle& style);
  float draw_text_top(float x, float top_y, std::string_view text, const TextStyle& style);
  // Returns the height used: line height x the number of lines.
  float draw_wrapped(float x, float top_y, float max_width, std::string_view text, const TextStyle& style,
                     float line_height, std::uint32_t max_lines);

  // Screen chrome.
  float draw_caption_value(float x, float y, float value_column, std::string_view caption, std::string_view value,
                           bool monospaced, const Theme& theme);
  float draw_button(float x, float y, float width, std::string_view label, std::optional<std::string_view> detail,
                    const Theme& theme);
  float draw_text_field(float x, float y, float width, std::string_view caption, std::string_view text,
                        std::string_view placeholder, bool focused);
  float draw_keycap(float x, float y, float width, std::string_view label, const Theme& theme);
  // The hints come most important first; those that do not fit are left
  // out. A note, when given, is drawn as FooterNote says.
  void draw_footer(std::span<const FooterHint> hints, const std::optional<RightHint>& right, const Theme& theme,
                   const std::optional<FooterNote>& note = std::nullopt);
  // The footer with a note in the accent colour where the hints go (what
  // the player just asked for came to). A note of two lines (joined by a
  // line break), or one too wide for a line, takes two; each is shortened
  // to fit.
  void draw_footer_note(std::string_view note, const std::optional<RightHint>& right, const Theme& theme);
  float draw_footer_hint(float x, float y, std::span<const std::string> keys, std::string_view label,
                         const Theme& theme);
  float draw_hint_key(float x, float y, std::string_view key, const Theme& theme, bool spot);
  float draw_header(std::string_view page_number, std::string_view title, std::optional<std::string_view> context,
                    const std::optional<HeaderStatus>& status, const Theme& theme);

  // Layout checks: while a log is set, each text drawn is noted in it with
  // the panel begun last. Without a log both cost a test and nothing more.
  void log_texts(TextLog* log);
  void begin_panel(std::string_view name, float x, float y, float w, float h, PanelKind kind = PanelKind::Fixed);

 private:
  struct ClipBounds {
    std::int64_t left, top, right, bottom;
  };
  ClipBounds clip_bounds() const;
  // The footer's band and its right-hand hint; where the left part must stop.
  float draw_footer_band(const std::optional<RightHint>& right, const Theme& theme);
  // Opaque rows over whole pixels [left, right) x [top, bottom), clipped.
  void fill_pixel_rows(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, Rgb colour);
  void draw_shape(const Path& path, Rgb colour, const Transform& transform, const struct StrokeSpec* stroke);
  void note_text(float x, std::int64_t baseline, std::span<const FontSet::Placed> placed, std::string_view text,
                 Rgb colour);

  std::vector<std::uint8_t> pixels_;
  std::uint32_t width_ = 0, height_ = 0;
  FontSet fonts_;
  std::optional<IRect> clip_;
  bool clip_usable_ = false;
  TextLog* text_log_ = nullptr;
};

// The rounded-rectangle outline with radii clamped to half the shorter side;
// none when a point is not finite.
std::optional<Path> rounded_rect_path(float x, float y, float w, float h, float r_top_left, float r_top_right,
                                      float r_bottom_right, float r_bottom_left);

}  // namespace trellis
