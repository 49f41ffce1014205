/*
 * Parses pad identifiers from their text form and collects the wanted ones for the gamepad poll.
 * The number of ids is independent of port_count, so there may be fewer or more ids than ports.
 */
#include "settings/pad_ports.h"

#include <string>

#include "settings/settings.h"

namespace larkspire {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Dashes are skipped wherever they stand, so their grouping is not checked.
std::optional<trellis::PadId> parse_pad_guid(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c == '-') continue;
    // More than 32 bytes can never parse; stop collecting early.
    if (digits.size() == 32) return std::nullopt;
    digits.push_back(c);
  }
  if (digits.size() != 32) return std::nullopt;
  trellis::PadId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Each byte takes its high digit first: "a", "3" gives 10 << 4 | 3 = 163.
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

}  // namespace larkspire

namespace larkspire {

PadPortPrefs pad_ids_from_guids(const Settings& settings) {
  PadPortPrefs prefs;
  prefs.port_count = settings.four_score ? 4 : 2;
  for (const std::string& text : settings.gamepad_ports)
    if (const auto id = parse_pad_guid(text)) prefs.port_ids.push_back(*id);
  return prefs;
}

}  // namespace larkspire
