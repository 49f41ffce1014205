#include "session/ui_helpers.h"

#include "base/path_names.h"
#include "canvas/canvas.h"
#include "text/utf8.h"

namespace larkspire {

namespace {

// Bytes that are not UTF-8 become U+FFFD, one per maximal bad subpart.
std::string lossy_utf8(std::string_view s) { return trellis::encode_utf8(trellis::decode_utf8(s)); }

}  // namespace

std::optional<size_t> hit_test(std::span<const HitRect> rects, float px, float py) {
  for (size_t i = 0; i < rects.size(); ++i) {
    const HitRect& r = rects[i];
    // Comparisons with NaN are false, so such a point is never inside.
    if (r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height) return i;
  }
  return std::nullopt;
}

void push_text_chars(std::string& text, std::span<const char32_t> chars) {
  for (char32_t c : chars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    // Surrogates and values past U+10FFFF are no characters.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) continue;
    trellis::append_utf8(text, c);
  }
}

std::string folder_label(const std::filesystem::path& folder) {
  const std::string whole = folder.string();
  if (auto name = base::file_name(whole)) return lossy_utf8(*name) + "/";
  return lossy_utf8(whole);
}

void paint_rounded_rect(trellis::Pixmap& image, float x, float y, float width, float height, float radius,
                        const trellis::Paint& paint) {
  if (!(width > 0) || !(height > 0)) return;
  std::optional<trellis::Path> path = trellis::rounded_rect_path(x, y, width, height, radius, radius, radius, radius);
  if (!path) return;
  trellis::fill_path_rgba(image, *path, paint);
}

}  // namespace larkspire
