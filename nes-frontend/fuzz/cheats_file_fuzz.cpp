// A game's cheats file as a download or a hand edit may leave it: a list
// that reads must write back to a file that reads to the same list, and
// writing that list again gives the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cheats/game_cheats.h"
#include "fuzz_check.h"
#include "scratch_file.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkspire;
  static const fuzz::ScratchFile file("game.cheats.toml");
  if (!file.write(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  const CheatsFile first = read_cheats_file(file.path());
  // What the pause menu shows and applies for the list.
  (void)cheat_list_rows(first.rows);
  (void)compile_cheats(first.rows);

  const std::string text = cheats_file_text(first.rows);
  if (!file.write(text)) return 0;
  const CheatsFile again = read_cheats_file(file.path());
  check(!again.malformed, "the written file reads as malformed");
  check(again.rows == first.rows, "the written file reads to another list");
  check(cheats_file_text(again.rows) == text, "the second write differs");
  return 0;
}
