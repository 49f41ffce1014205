// Names for parametrised test instances made from free text. GoogleTest only
// takes letters, digits and underscores there.
#pragma once

#include <string>
#include <string_view>

namespace nes::testing {

// Letters and digits stay; every other ASCII character becomes one '_' (one
// each, so texts that differ only in spacing or punctuation stay apart) and
// every byte past ASCII becomes "xHH". An empty text is "Empty".
inline std::string param_name(std::string_view text) {
  if (text.empty()) return "Empty";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
      name += ch;
    } else if (byte >= 0x80) {
      name += 'x';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    } else {
      name += '_';
    }
  }
  return name;
}

// Four upper-case hex digits, for addresses in names.
inline std::string hex4(unsigned value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[(value >> 12) & 0xF], kHex[(value >> 8) & 0xF], kHex[(value >> 4) & 0xF], kHex[value & 0xF]};
}

// Two upper-case hex digits, for byte values in names.
inline std::string hex2(unsigned value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[(value >> 4) & 0xF], kHex[value & 0xF]};
}

}  // namespace nes::testing
