#include "session/ui_helpers.h"

#include "base/path_names.h"
#include "canvas/canvas.h"

namespace larkspire {

namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Bytes that are not UTF-8 become U+FFFD, one per maximal bad subpart.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= need; ++j) {
      if (i + j >= s.size()) break;
      const auto b = static_cast<uint8_t>(s[i + j]);
      if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) break;
    }
    if (j > need) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out += "\xEF\xBF\xBD";
      i += j;
    }
  }
  return out;
}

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
    append_utf8(text, c);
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
