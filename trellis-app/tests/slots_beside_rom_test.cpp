#include "slots/beside_rom.h"

#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

namespace beside_rom_test {
namespace {

TEST(BesideRom, NamesComeFromTheRomNamesOwnBytes) {
  struct Case {
    std::string rom;
    std::string stem;
    std::string beside;  // beside_rom(rom, "x.sav")
  };
  const Case cases[] = {
      {"roms/Game.nes", "Game", "roms/x.sav"},
      {"roms/USA\\Game.nes", "USA\\Game", "roms/x.sav"},
      {"roms\\Game.nes", "roms\\Game", "x.sav"},
      {"roms/caf\xe9.nes", "caf\xe9", "roms/x.sav"},
      {"roms/caf\xe8.nes", "caf\xe8", "roms/x.sav"},
      {"Game.nes", "Game", "x.sav"},
      {"roms/", "roms", "x.sav"},
      {"", "game", "x.sav"},
      {"roms/..", "game", "roms/../x.sav"},
      {"/", "game", "/x.sav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    EXPECT_EQ(trellis::companion_stem(c.rom), c.stem);
    EXPECT_EQ(trellis::beside_rom(c.rom, "x.sav").native(), c.beside);
  }
}

}  // namespace
}  // namespace beside_rom_test
