/*
 * Turns text into glyphs at pen positions. lay_out upper-cases the text if the style asks for it,
 * then walks it character by character, adding kerning, tracking and advances; measure is the same
 * walk without recording placements. Glyphs come from cached_glyph, which rasterises through
 * FreeType on first use and keeps the result. The scratch string, the placement list and the cache
 * are shared between calls, so the placements from lay_out last only until the next layout, and a
 * measure counts as one.
 */
#include "text/font_set.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_BITMAP_H
#include <unicode/ucasemap.h>

#include <array>
#include <cmath>
#include <random>
#include <unordered_map>

#include "base/saturate.h"
#include "panic.h"
#include "text/builtin_fonts.h"
#include "text/utf8.h"

namespace trellis {

namespace {

// Glyph bitmaps beyond this many pixels a side are left empty: no interface
// text comes near it, and it bounds what one glyph can allocate.
constexpr long kMaxBitmapSide = 8192;

// Xor-shifts bring high bits down and multiplications carry low bits up, so each input bit affects
// much of the word. Every step is reversible, so different inputs stay different.
std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// A hash keyed per FontSet with keys from the system's random source, so that
// the table's layout is not predictable from the characters drawn.
struct KeyedHash {
  std::uint64_t k0 = 0, k1 = 0;
  std::size_t operator()(const GlyphKey& k) const {
    // The character fills the low 32 bits and the font starts at bit 32, so they cannot overlap;
    // the size enters in a second round.
    std::uint64_t h = mix64(k0 ^ (std::uint64_t{k.ch} | (std::uint64_t{k.font} << 32)));
    h = mix64(h ^ k1 ^ k.size_tenths);
    return static_cast<std::size_t>(h);
  }
};

void check_font(std::uint8_t font) {
  if (font >= FontSet::kFontCount) panic("font index out of range");
}

}  // namespace

GlyphKey GlyphKey::make(std::uint8_t font, float size, char32_t ch) {
  // Sizes 14.0 and 14.04 both become 140 and share one glyph, rasterised at whichever size was
  // asked for first.
  const float tenths = std::round(10.0f * size);
  return {ch, base::saturate_cast<std::uint32_t>(tenths), font};
}

struct FontSet::Impl {
  FT_Library library = nullptr;
  std::array<FT_Face, kFontCount> faces{};
  std::array<FontMetrics, kFontCount> metrics{};
  std::array<bool, kFontCount> has_kern{};
  std::unordered_map<GlyphKey, GlyphRef, KeyedHash> cache;
  UCaseMap* casemap = nullptr;
  std::string upper_scratch;
  std::vector<Placed> placed;

  ~Impl() {
    cache.clear();
    // Faces must go before the library: FT_Done_FreeType also destroys faces still open, and
    // closing them afterwards would free them twice.
    for (FT_Face f : faces)
      if (f) FT_Done_Face(f);
    if (library) FT_Done_FreeType(library);
    if (casemap) ucasemap_close(casemap);
  }

  Glyph* rasterise(std::uint8_t font, float size, char32_t ch);
};

FontSet::FontSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl to delete
// it.
FontSet::FontSet(FontSet&&) noexcept = default;
FontSet& FontSet::operator=(FontSet&&) noexcept = default;
FontSet::~FontSet() = default;

FontSet FontSet::load_builtin() {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) panic("bundled font parses");
  const auto files = builtin_font_files();
  for (std::size_t i = 0; i < kFontCount; ++i) {
    FT_Face face = nullptr;
    // FreeType reads from this memory for as long as the face lives and makes no copy, so the font
    // bytes must outlive the FontSet.
    if (FT_New_Memory_Face(impl->library, files[i].data(), static_cast<FT_Long>(files[i].size()), 0, &face) != 0 ||
        !FT_IS_SCALABLE(face))
      panic("bundled font parses");
    impl->faces[i] = face;
    FontMetrics& m = impl->metrics[i];
    m.units_per_em = face->units_per_EM;
    m.ascent = face->ascender;
    m.descent = face->descender;
    m.has_line_metrics = face->ascender != 0 || face->descender != 0;
    impl->has_kern[i] = FT_HAS_KERNING(face);
  }
  UErrorCode err = U_ZERO_ERROR;
  impl->casemap = ucasemap_open("", 0, &err);  // root locale: no Turkish dotted I
  // Not fatal: without a case map, prepare returns the text as written.
  if (U_FAILURE(err)) impl->casemap = nullptr;
  std::random_device rd;
  KeyedHash hash{(std::uint64_t{rd()} << 32) | rd(), (std::uint64_t{rd()} << 32) | rd()};
  // A map's hasher is set at construction, so the keyed map replaces the default one while that is
  // still empty.
  impl->cache = std::unordered_map<GlyphKey, GlyphRef, KeyedHash>(64, hash);
  return FontSet(std::move(impl));
}

// Returns a new glyph, never null, with a count of zero for the caller to wrap in a GlyphRef.
// Early exits leave the bitmap empty but keep an advance already read, which is how a space still
// moves the pen.
Glyph* FontSet::Impl::rasterise(std::uint8_t font, float size, char32_t ch) {
  auto glyph = std::make_unique<Glyph>();
  // Written as a negated comparison so that NaN is caught too.
  if (!(size > 0) || !std::isfinite(size)) return glyph.release();
  FT_Face face = faces[font];
  const float upem = metrics[font].units_per_em;
  const FT_UInt gid = FT_Get_Char_Index(face, ch);
  FT_Fixed adv = 0;
  // Font units to pixels: 512 units at size 20 with 1000 units per em give 10.24.
  if (FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &adv) == 0) glyph->advance = static_cast<float>(adv) * size / upem;
  // Outlines are scaled here rather than by a character size, which the
  // reader would round to whole pixels for most TrueType fonts.
  if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return glyph.release();
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return glyph.release();
  const double scale = static_cast<double>(size) * 64.0 / upem;  // font units to 26.6 pixels
  // The matrix is in 16.16 fixed point: size 10 with 1000 units per em gives a scale of 0.64,
  // stored as 41943.
  FT_Matrix m{static_cast<FT_Fixed>(std::lround(scale * 65536.0)), 0, 0,
              static_cast<FT_Fixed>(std::lround(scale * 65536.0))};
  FT_Outline_Transform(&slot->outline, &m);
  FT_BBox box;
  FT_Outline_Get_CBox(&slot->outline, &box);
  // Rounds the box outward to whole pixels of 64 units, also for negatives: xMin -70 becomes -128
  // and xMax 130 becomes 192, so the width is 5 pixels.
  const FT_Pos x0 = box.xMin & ~63, y0 = box.yMin & ~63;
  const FT_Pos x1 = (box.xMax + 63) & ~63, y1 = (box.yMax + 63) & ~63;
  const long w = (x1 - x0) / 64, h = (y1 - y0) / 64;
  if (w <= 0 || h <= 0 || w > kMaxBitmapSide || h > kMaxBitmapSide) return glyph.release();
  // Moves the box's corner to the bitmap's origin by whole pixels, so the shape keeps its position
  // within the pixel grid; xmin and ymin record the shift.
  FT_Outline_Translate(&slot->outline, -x0, -y0);
  glyph->coverage.assign(static_cast<std::size_t>(w * h), 0);
  FT_Bitmap bm;
  FT_Bitmap_Init(&bm);
  bm.rows = static_cast<unsigned>(h);
  bm.width = static_cast<unsigned>(w);
  // A positive pitch makes FreeType store the top row first, as Glyph::coverage requires.
  bm.pitch = static_cast<int>(w);
  bm.buffer = glyph->coverage.data();
  bm.num_grays = 256;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(library, &slot->outline, &bm) != 0) {
    glyph->coverage.clear();
    return glyph.release();
  }
  // Set only after rendering succeeds, so coverage always holds exactly width x height bytes.
  glyph->width = static_cast<std::uint32_t>(w);
  glyph->height = static_cast<std::uint32_t>(h);
  glyph->xmin = static_cast<std::int32_t>(x0 / 64);
  glyph->ymin = static_cast<std::int32_t>(y0 / 64);
  return glyph.release();
}

const Glyph& FontSet::cached_glyph(std::uint8_t font, float size, char32_t ch) {
  const GlyphKey key = GlyphKey::make(font, size, ch);
  auto it = impl_->cache.find(key);
  if (it != impl_->cache.end()) return *it->second;
  // Needed only on a miss: a bad index panics before anything is stored, so it can never be found
  // in the cache.
  check_font(font);
  GlyphRef ref(impl_->rasterise(font, size, ch));
  // Taken before `ref` is moved away. The glyph has its own allocation, so the reference survives
  // a rehash of the map.
  const Glyph& g = *ref;
  impl_->cache.emplace(key, std::move(ref));
  return g;
}

GlyphRef FontSet::glyph(std::uint8_t font, float size, char32_t ch) {
  const GlyphKey key = GlyphKey::make(font, size, ch);
  cached_glyph(font, size, ch);
  // The call above guarantees the entry exists. Returning a copy raises the count, so the glyph
  // can outlive the cache.
  return impl_->cache.find(key)->second;
}

// Expects a font index already checked by the caller. Unscaled kerning is in font units: -80 at
// size 20 with 1000 units per em gives -1.6 pixels.
float FontSet::kerning_checked(std::uint8_t font, float size, char32_t left, char32_t right) {
  if (!impl_->has_kern[font]) return 0;
  FT_Face face = impl_->faces[font];
  FT_Vector v{0, 0};
  if (FT_Get_Kerning(face, FT_Get_Char_Index(face, left), FT_Get_Char_Index(face, right), FT_KERNING_UNSCALED, &v) != 0)
    return 0;
  return static_cast<float>(v.x) * size / impl_->metrics[font].units_per_em;
}

float FontSet::kerning(std::uint8_t font, float size, char32_t left, char32_t right) {
  check_font(font);
  return kerning_checked(font, size, left, right);
}

const FontMetrics& FontSet::metrics(std::uint8_t font) const {
  check_font(font);
  return impl_->metrics[font];
}

float FontSet::ascent_px(std::uint8_t font, float size) const {
  const FontMetrics& m = metrics(font);
  if (!m.has_line_metrics) return 0.8f * size;
  return (size / m.units_per_em) * m.ascent;
}

float FontSet::ascent_plus_descent_px(std::uint8_t font, float size) const {
  const FontMetrics& m = metrics(font);
  if (!m.has_line_metrics) return 0.6f * size;
  return (size / m.units_per_em) * m.ascent + (size / m.units_per_em) * m.descent;
}

float FontSet::centred_baseline(std::uint8_t font, float size, float top, float h) const {
  // Descent is negative. With ascent 8, descent -2, top 0 and h 20 the baseline is 13, so the text
  // spans 5 to 15 with equal margins.
  return top + (h + ascent_plus_descent_px(font, size)) / 2;
}

std::size_t FontSet::cached_glyphs() const { return impl_->cache.size(); }

// The result views either the caller's text or upper_scratch, so it must be used before the next
// call that upper-cases.
std::string_view FontSet::prepare(const TextStyle& style, std::string_view text) {
  if (!style.upper || text.empty() || !impl_->casemap) return text;
  std::string& out = impl_->upper_scratch;
  if (out.size() < text.size() * 3 + 16) out.resize(text.size() * 3 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToUpper(impl_->casemap, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the full length needed, so the second attempt has room.
      out.resize(static_cast<std::size_t>(n) + 16);
      continue;
    }
    if (U_FAILURE(err)) return text;
    return std::string_view(out.data(), static_cast<std::size_t>(n));
  }
  return text;
}

float FontSet::lay_out(const TextStyle& style, std::string_view text, std::span<const Placed>* placed) {
  check_font(style.font);
  const std::string_view s = prepare(style, text);
  auto& out = impl_->placed;
  out.clear();
  float pen = 0;
  char32_t prev = 0;
  bool first = true;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = next_char(s, i);
    // Kerning and tracking go between characters only: three characters with tracking 2 gain 4
    // pixels, not 6.
    if (!first) pen += kerning_checked(style.font, style.size_px, prev, c) + style.tracking;
    const Glyph& g = cached_glyph(style.font, style.size_px, c);
    if (placed) out.push_back({&g, pen});
    pen += g.advance;
    prev = c;
    first = false;
  }
  // Set after the loop, because a growing vector may move its elements.
  if (placed) *placed = out;
  return pen;
}

float FontSet::measure(const TextStyle& style, std::string_view text) { return lay_out(style, text, nullptr); }

}  // namespace trellis
