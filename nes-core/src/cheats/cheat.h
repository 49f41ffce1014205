// Memory patches applied to CPU reads, and the cheat-text parser.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace nes {

struct Cheat {
  std::optional<uint8_t> compare;  // applies only while the real byte equals it
  uint16_t address = 0;
  uint8_t value = 0;
  bool operator==(const Cheat&) const = default;
};

struct CheatError {
  enum class Kind : uint8_t { BadForm, BadChar, BadAddress };
  Kind kind = Kind::BadForm;
  char32_t ch = 0;       // BadChar: the offending character, upper-cased
  uint16_t address = 0;  // BadAddress
  bool operator==(const CheatError&) const = default;
};

std::expected<std::vector<Cheat>, CheatError> parse_cheats(std::string_view text);
std::expected<Cheat, CheatError> parse_cheat_code(std::string_view code);
std::optional<uint8_t> parse_hex_byte(std::string_view text);

}  // namespace nes
