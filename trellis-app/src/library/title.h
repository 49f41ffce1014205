// Display titles of game files: the name a person would write, with the
// tags of the file name (regions, series, subtitles) moved to a second line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace trellis {

struct CleanTitle {
  std::string title;     // never empty
  std::string subtitle;  // parts and kept tags joined with " · "; may be empty
  bool operator==(const CleanTitle&) const = default;
};

// The title and subtitle of a file name (or a whole path: only what follows
// the last "/" or "\" counts); none when nothing is left after cleaning.
std::optional<CleanTitle> clean_title(std::string_view name);

// Full Unicode lower-casing (root locale) of UTF-8 text.
std::string unicode_lower(std::string_view text);

// Unicode White_Space, through ICU.
bool is_unicode_space(char32_t c);

}  // namespace trellis
