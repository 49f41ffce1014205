// Cheat codes as the player types them or a cheats file holds them (the
// input's first line, and its second for joined codes). A code that parses
// never patches the picture, sound or pad registers ($2000-$5FFF), and
// parses to the same patches with its letters in the other case, once
// normalised as the pause menu compares codes, as a row of the game's list,
// and joined by "+" to another code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cheats/cheat.h"
#include "cheats/game_cheats.h"
#include "fuzz_check.h"

using fuzz::check;

namespace {

bool parses_to(std::string_view text, const std::vector<nes::Cheat>& want) {
  const auto got = nes::parse_cheats(text);
  return got && *got == want;
}

std::string other_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkspire;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view code = input.substr(0, newline);
  const std::string_view second = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  (void)nes::parse_cheat_code(code);
  (void)nes::parse_hex_byte(code);
  const auto patches = nes::parse_cheats(code);
  if (!patches) return 0;
  for (const nes::Cheat& p : *patches) check(p.address < 0x2000 || p.address >= 0x6000, "a register patch");
  check(parses_to(other_case(code), *patches), "the other case parses differently");
  check(parses_to(normalize_cheat_text(code), *patches), "the normalised code parses differently");

  // Picked from the built-in list into the game's list: the row is on, the
  // list shows it on, and it applies the same patches.
  const CheatDbEntry listed[] = {{"listed", std::string(code)}};
  std::vector<CheatRow> rows;
  toggle_database_cheat(rows, listed, 0);
  check(rows.size() == 1 && rows[0].on, "the picked cheat is not on");
  check(mark_listed_cheats(rows, listed).at(0).on, "the list does not show the picked cheat on");
  check(compile_cheats(rows) == *patches, "the row applies other patches");

  if (const auto more = nes::parse_cheats(second)) {
    std::vector<nes::Cheat> both = *patches;
    both.insert(both.end(), more->begin(), more->end());
    check(parses_to(std::string(code) + "+" + std::string(second), both), "joined codes parse differently");
  }
  return 0;
}
