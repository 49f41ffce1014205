// UTF-8 decoding and encoding of Unicode scalar values, and the White_Space
// set that splitting and trimming use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trellis {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character at s[i] and moves i past it. A malformed sequence
// reads as U+FFFD and advances by its longest valid prefix (at least a byte).
char32_t next_char(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);

bool is_white_space(char32_t c);
// The text without leading and trailing White_Space characters.
std::string_view trim_white(std::string_view s);

}  // namespace trellis
