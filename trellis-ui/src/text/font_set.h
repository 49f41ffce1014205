// The seven built-in fonts, parsed, with the cache of rasterised glyphs that
// measuring and drawing text go through. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/text_style.h"

namespace trellis {

// A rasterised glyph; never changed once made. Shared between the cache and
// the callers through GlyphRef.
struct Glyph {
  std::vector<std::uint8_t> coverage;  // width x height, row-major, top row first
  std::uint32_t width = 0, height = 0;
  std::int32_t xmin = 0;  // pen position to the bitmap's left column
  std::int32_t ymin = 0;  // baseline up to the bitmap's bottom edge
  float advance = 0;

 private:
  friend class GlyphRef;
  mutable std::uint32_t refs_ = 0;
};

// A counted reference to a Glyph. The count is not atomic: a FontSet and its
// glyphs belong to one thread.
class GlyphRef {
 public:
  GlyphRef() = default;
  explicit GlyphRef(Glyph* g) : g_(g) {
    if (g_) ++g_->refs_;
  }
  GlyphRef(const GlyphRef& o) : g_(o.g_) {
    if (g_) ++g_->refs_;
  }
  GlyphRef(GlyphRef&& o) noexcept : g_(o.g_) { o.g_ = nullptr; }
  GlyphRef& operator=(GlyphRef o) noexcept {
    std::swap(g_, o.g_);
    return *this;
  }
  ~GlyphRef() {
    if (g_ && --g_->refs_ == 0) delete g_;
  }

  const Glyph& operator*() const { return *g_; }
  const Glyph* operator->() const { return g_; }
  const Glyph* get() const { return g_; }
  explicit operator bool() const { return g_ != nullptr; }
  std::uint32_t use_count() const { return g_ ? g_->refs_ : 0; }

 private:
  Glyph* g_ = nullptr;
};

struct GlyphKey {
  char32_t ch = 0;
  std::uint32_t size_tenths = 0;
  std::uint8_t font = 0;

  // 10 x size rounded half away from zero; NaN and negatives give 0.
  static GlyphKey make(std::uint8_t font, float size, char32_t ch);
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

// Line metrics of a font in font units.
struct FontMetrics {
  bool has_line_metrics = false;
  float ascent = 0;   // above the baseline, positive
  float descent = 0;  // below the baseline, negative
  float units_per_em = 1000;
};

// The result of wrapping at the first size that needs no ellipsis.
struct FittedText {
  float size = 0;
  std::vector<std::string> lines;
};

class FontSet {
 public:
  static constexpr std::size_t kFontCount = 7;

  // Parses the seven built-in fonts anew, with an empty glyph cache.
  static FontSet load_builtin();
  static FontSet load_bundled() { return load_builtin(); }

  FontSet(FontSet&&) noexcept;
  FontSet& operator=(FontSet&&) noexcept;
  ~FontSet();

  GlyphRef glyph(std::uint8_t font, float size, char32_t ch);
  // Adjustment in pixels between two characters, from the font's kern table.
  float kerning(std::uint8_t font, float size, char32_t left, char32_t right);

  const FontMetrics& metrics(std::uint8_t font) const;
  // The ascent at a size: size / units per em x ascent, or 0.8 x size for a
  // font without line metrics.
  float ascent_px(std::uint8_t font, float size) const;
  // ascent + descent at a size (0.6 x size without line metrics).
  float ascent_plus_descent_px(std::uint8_t font, float size) const;
  // Baseline of a text centred in a band of height h from top.
  float centred_baseline(std::uint8_t font, float size, float top, float h) const;

  float measure(const TextStyle& style, std::string_view text);
  std::vector<std::string> wrap(const TextStyle& style, std::string_view text, float max_width,
                                std::uint32_t max_lines);
  std::string ellipsize_end(const TextStyle& style, std::string_view text, float max_width);
  std::string ellipsize_middle(const TextStyle& style, std::string_view text, float max_width);
  FittedText wrap_fitting(const TextStyle& style, std::string_view text, float max_width, std::uint32_t max_lines,
                          std::span<const float> sizes);

  std::size_t cached_glyphs() const;

  // A character placed by lay_out: its glyph (owned by the cache) and its pen
  // position from the text's start.
  struct Placed {
    const Glyph* glyph;
    float x;
  };
  // Lays the prepared text out and returns its advance width; the placed
  // characters are valid until the next call. For the canvas.
  float lay_out(const TextStyle& style, std::string_view text, std::span<const Placed>* placed);

 private:
  struct Impl;
  explicit FontSet(std::unique_ptr<Impl> impl);
  const Glyph& cached_glyph(std::uint8_t font, float size, char32_t ch);
  std::string_view prepare(const TextStyle& style, std::string_view text);
  bool fits(const TextStyle& style, std::string_view text, float max_width);
  // `wrap`, also telling whether a word wider than the width was broken.
  std::vector<std::string> wrap_words(const TextStyle& style, std::string_view text, float max_width,
                                      std::uint32_t max_lines, bool* split_word);
  float kerning_checked(std::uint8_t font, float size, char32_t left, char32_t right);
  std::unique_ptr<Impl> impl_;
};

}  // namespace trellis
