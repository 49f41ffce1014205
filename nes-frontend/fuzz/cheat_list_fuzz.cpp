// Lookups in the built-in cheat list. The input is a game's CRC-32 (four
// bytes, little-endian) and ROM path (up to the first newline), then a list
// text in the built-in list's form; the whole input is also tried as the
// list's gzip stream. A game line with the game's CRC put first always wins.
// (The built-in list itself is not searched for every input: a search of its
// 1.5 MB takes some tens of milliseconds here. Its unit test checks every
// code of it.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cheatdb/cheatdb.h"
#include "fuzz_check.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkspire;
  constexpr std::size_t kCap = 1 << 20;
  if (const auto text = inflate_cheat_text(std::span(data, size), kCap))
    check(text->size() <= kCap && valid_utf8(*text), "an inflated list over the cap or not UTF-8");

  if (size < 4) return 0;
  const std::uint32_t crc = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
                            std::uint32_t{data[3]} << 24;
  const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::size_t newline = rest.find('\n');
  const std::string_view rom_path = rest.substr(0, newline);
  const std::string_view list = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

  for (const CheatDbEntry& e : find_cheats_in(list, crc, rom_path))
    check(e.description.find_first_of("\t\n") == std::string::npos && e.code.find('\n') == std::string::npos,
          "an entry spans lines or fields");
  const std::string first = fmt::format("@First\t{:08X}\nFirst cheat\tGOSSIP\n", crc);
  const auto found = find_cheats_in(first + std::string(list), crc, rom_path);
  check(!found.empty() && found[0] == CheatDbEntry{"First cheat", "GOSSIP"}, "the game line put first lost");
  return 0;
}
