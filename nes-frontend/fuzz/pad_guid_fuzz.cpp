// Pad identifiers from settings text: whatever parses must be exactly the
// text's hex digits once the dashes are gone.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/pad_ports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto id = larkspire::parse_pad_guid(text);
  if (!id) return 0;
  std::string digits;
  for (const char c : text)
    if (c != '-') digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string again;
  for (const std::uint8_t b : *id) {
    again.push_back(kHex[b >> 4]);
    again.push_back(kHex[b & 15]);
  }
  if (again != digits) std::abort();
  return 0;
}
