// Cheat text: Game Genie letter codes and hexadecimal address pokes.
#include "cheats/cheat.h"

#include <array>
#include <string>

namespace nes {
namespace {

// One UTF-8 character starting at `pos`: its code point and byte length.
// A malformed sequence counts as one byte and decodes to U+FFFD, so any
// byte string can be walked without reading past its end.
struct Utf8Char {
  char32_t cp;
  size_t len;
};

// `pos` must be below s.size(), as the first byte is read unchecked.
Utf8Char decode_utf8(std::string_view s, size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    // `min` is the smallest code point that needs this length; the final check uses it to refuse
    // overlong forms. The bytes C1 81 would decode to 0x41, below 0x80, and so count as malformed.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (pos + len > s.size()) return {0xFFFD, 1};
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Surrogates and values beyond the Unicode range are malformed as well. The length of 1 makes
  // the caller go on at the very next byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

// Unicode White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into `s`, empty when there is nothing but white space.
std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const auto ch = decode_utf8(s, begin);
    if (!is_space(ch.cp)) break;
    begin += ch.len;
  }
  // Trailing white space: walk forward and remember where the last
  // non-space character ended.
  size_t end = begin;
  for (size_t pos = begin; pos < s.size();) {
    const auto ch = decode_utf8(s, pos);
    pos += ch.len;
    if (!is_space(ch.cp)) end = pos;
  }
  return s.substr(begin, end - begin);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 1..max_digits hexadecimal digits.
std::optional<uint16_t> parse_hex(std::string_view s, size_t max_digits) {
  // The length limit also guards the 16-bit result: with the limits used here, 4 and 2, no digit
  // is shifted out.
  if (s.empty() || s.size() > max_digits) return std::nullopt;
  uint16_t v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = static_cast<uint16_t>((v << 4) | d);
  }
  return v;
}

// A letter's position is its 4-bit value: A is 0, P is 1, N is 15.
constexpr std::string_view kGenieLetters = "APZLGITYEOXUKSVN";

// Kept out of line: inlined into parse_cheat_code, g++ 12 takes the error
// half of the returned value for uninitialised (a false warning).
[[gnu::noinline]] std::expected<Cheat, CheatError> parse_poke(std::string_view code) {
  // The form is address:value or address?compare:value, and the caller has already found a colon.
  // A second colon ends up in the value text and fails there as a non-digit.
  const size_t colon = code.find(':');
  std::string_view left = code.substr(0, colon);
  const std::string_view value_text = code.substr(colon + 1);
  std::string_view compare_text;
  bool has_compare = false;
  if (const size_t q = left.find('?'); q != std::string_view::npos) {
    compare_text = left.substr(q + 1);
    left = left.substr(0, q);
    // Kept apart from the text, so that "8000?:05" is refused for its empty compare instead of
    // passing as a poke without one.
    has_compare = true;
  }
  const auto address = parse_hex(left, 4);
  const auto value = parse_hex(value_text, 2);
  if (!address || !value) return std::unexpected(CheatError{CheatError::Kind::BadForm});
  Cheat cheat;
  if (has_compare) {
    const auto compare = parse_hex_byte(compare_text);
    if (!compare) return std::unexpected(CheatError{CheatError::Kind::BadForm});
    cheat.compare = *compare;
  }
  // Only addresses below 0x2000 or from 0x6000 up are accepted. The test comes after the digit
  // checks, so BadForm wins over BadAddress.
  if (*address >= 0x2000 && *address <= 0x5FFF) {
    return std::unexpected(CheatError{CheatError::Kind::BadAddress, 0, *address});
  }
  cheat.address = *address;
  cheat.value = static_cast<uint8_t>(*value);
  return cheat;
}

[[gnu::noinline]] std::expected<Cheat, CheatError> parse_genie(std::string_view code) {
  // Holds eight letters at most; parse_cheat_code passes on codes of 6 or 8 bytes only.
  std::array<unsigned, 8> l{};
  for (size_t i = 0; i < code.size(); ++i) {
    const size_t idx = kGenieLetters.find(code[i]);
    if (idx == std::string_view::npos) {
      // The length was counted in bytes, so a multi-byte character can get this far; decoding it
      // reports the whole character, not its first byte.
      return std::unexpected(CheatError{CheatError::Kind::BadChar, decode_utf8(code, i).cp, 0});
    }
    l[i] = static_cast<unsigned>(idx);
  }
  const bool eight = code.size() == 8;
  Cheat cheat;
  // Each letter's low three bits and its top bit go to different places. SXIOPO has the values 13,
  // 10, 5, 9, 1, 9, which give address 0x91D9 and value 0xAD.
  cheat.address = static_cast<uint16_t>(0x8000 | (l[3] & 7) << 12 | (l[5] & 7) << 8 | (l[4] & 8) << 8 |
                                        (l[2] & 7) << 4 | (l[1] & 8) << 4 | (l[4] & 7) | (l[3] & 8));
  // Bit 3 of the value comes from the last letter, the sixth or the eighth. In the long form the
  // sixth letter's top bit becomes bit 3 of the compare byte instead.
  cheat.value = static_cast<uint8_t>((l[1] & 7) << 4 | (l[0] & 8) << 4 | (l[0] & 7) | ((eight ? l[7] : l[5]) & 8));
  if (eight) cheat.compare = static_cast<uint8_t>((l[7] & 7) << 4 | (l[6] & 8) << 4 | (l[6] & 7) | (l[5] & 8));
  return cheat;
}

}  // namespace

std::optional<uint8_t> parse_hex_byte(std::string_view text) {
  const auto v = parse_hex(text, 2);
  if (!v) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

// White space and hyphens are dropped wherever they stand and ASCII letters upper-cased, so
// "sxio-po" reads as SXIOPO.
std::expected<Cheat, CheatError> parse_cheat_code(std::string_view code) {
  std::string norm;
  norm.reserve(code.size());
  for (size_t pos = 0; pos < code.size();) {
    const auto ch = decode_utf8(code, pos);
    if (!is_space(ch.cp) && ch.cp != U'-') {
      if (ch.len == 1) {
        char c = code[pos];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        norm.push_back(c);
      } else {
        norm.append(code.substr(pos, ch.len));
      }
    }
    pos += ch.len;
  }
  if (norm.empty()) return std::unexpected(CheatError{CheatError::Kind::BadForm});
  // The colon is tested before the length, since a poke can be as long as a letter code: "0075:9"
  // has six characters.
  if (norm.find(':') != std::string::npos) return parse_poke(norm);
  if (norm.size() == 6 || norm.size() == 8) return parse_genie(norm);
  return std::unexpected(CheatError{CheatError::Kind::BadForm});
}

// Codes are joined by '+'. Empty pieces are skipped, so a stray '+' does no harm, but one bad code
// refuses the whole text, and a text without any code is BadForm.
std::expected<std::vector<Cheat>, CheatError> parse_cheats(std::string_view text) {
  std::vector<Cheat> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    const std::string_view piece = trim(text.substr(start, plus - start));
    if (!piece.empty()) {
      auto cheat = parse_cheat_code(piece);
      if (!cheat) return std::unexpected(cheat.error());
      out.push_back(*cheat);
    }
    // After the last piece this is text.size() + 1, which ends the loop.
    start = plus + 1;
  }
  if (out.empty()) return std::unexpected(CheatError{CheatError::Kind::BadForm});
  return out;
}

}  // namespace nes
