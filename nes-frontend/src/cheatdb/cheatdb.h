// The built-in cheat list: known cheats for about 1,800 games, looked up by
// the game's CRC-32 or, failing that, by the ROM's file name. The list is
// built into the program compressed and inflated once per process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace larkspire {

struct CheatDbEntry {
  std::string description;
  std::string code;
  bool operator==(const CheatDbEntry&) const = default;
};

// The inflated list text, empty when the built-in stream is broken (one
// "cheat database: {}" line on standard error). Inflated on first use only.
const std::string& load_cheat_database();

// The game's built-in cheats, in list order; empty when it has none.
std::vector<CheatDbEntry> find_builtin_cheats(std::uint32_t crc, std::string_view rom_path);

// The lookup over a given list text.
std::vector<CheatDbEntry> find_cheats_in(std::string_view text, std::uint32_t crc, std::string_view rom_path);

// A gzip stream inflated to UTF-8 text; refuses output above `max_bytes`.
base::Result<std::string> inflate_cheat_text(std::span<const std::uint8_t> gz, std::size_t max_bytes);

bool valid_utf8(std::string_view text);

// The compressed list as built into the program.
std::span<const std::uint8_t> builtin_cheat_stream();

}  // namespace larkspire
