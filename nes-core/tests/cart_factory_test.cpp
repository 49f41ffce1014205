/*
 * Builds boards from made-up cartridges through create_mapper and checks what a caller can see of
 * them: memory sizes, refusals, state records, the battery flag and nametable layout. Most tests
 * take a cartridge straight from the fixture and adjust its header before moving it into the
 * factory. The sweep over kServedMappers goes through image bytes and parse_ines instead, so
 * parser and factory are tested together there. Nametable memory belongs to the caller and is
 * passed into each PPU access, while four-screen boards add memory of their own.
 */
#include <gtest/gtest.h>

#include "cart/cartridge.h"
#include "cart_fixture.h"
#include "mappers/boards.h"
#include "mappers/mapper.h"

namespace nes::cart_factory_test {
namespace {

using testing::cartridge;

TEST(BoardFactory, AllocatesTheCommonMemories) {
  struct Case {
    const char* name;
    size_t chr_rom;
    // Sizes the header declares. The row's last three numbers are what the board must really
    // allocate.
    uint64_t chr_ram_decl, chr_nvram_decl, prg_ram_decl, prg_nvram_decl;
    Mirroring mirroring;
    size_t chr_ram, prg_ram, vram;
  };
  // CHR RAM is the sum of the volatile and battery sizes, raised to at least 8 KB: 2048 gives
  // 8192, and 8192 + 8192 gives 16384. With CHR ROM present the sum is dropped, so a declared
  // 32768 gives 0.
  const std::vector<Case> cases = {
      {"iNES CHR RAM", 0, 8192, 0, 0, 0, Mirroring::Horizontal, 8192, 0, 0},
      {"small CHR RAM rounds up", 0, 2048, 0, 0, 0, Mirroring::Horizontal, 8192, 0, 0},
      {"32 KB CHR RAM", 0, 32768, 0, 0, 0, Mirroring::Horizontal, 32768, 0, 0},
      {"CHR RAM and NVRAM add up", 0, 8192, 8192, 0, 0, Mirroring::Horizontal, 16384, 0, 0},
      {"CHR ROM wins over declared CHR RAM", 8192, 32768, 0, 0, 0, Mirroring::Horizontal, 0, 0, 0},
      {"PRG RAM and NVRAM in one vector", 8192, 0, 0, 8192, 8192, Mirroring::Horizontal, 0, 16384, 0},
      {"four-screen VRAM", 8192, 0, 0, 0, 0, Mirroring::FourScreen, 0, 0, 2048},
  };
  for (const auto& c : cases) {
    Cartridge cart = cartridge(0, 32768, c.chr_rom, c.mirroring);
    // The fixture fills in 8 KB of CHR RAM by itself when there is no CHR ROM, so the row's value
    // has to replace it.
    cart.header.chr_ram_size = c.chr_ram_decl;
    cart.header.chr_nvram_size = c.chr_nvram_decl;
    cart.header.prg_ram_size = c.prg_ram_decl;
    cart.header.prg_nvram_size = c.prg_nvram_decl;
    auto m = create_mapper(std::move(cart));
    ASSERT_TRUE(m.has_value()) << c.name;
    const BoardBase& b = (*m)->board();
    EXPECT_EQ(b.chr_ram.size(), c.chr_ram) << c.name;
    EXPECT_EQ(b.prg_ram.size(), c.prg_ram) << c.name;
    EXPECT_EQ(b.vram.size(), c.vram) << c.name;
    EXPECT_EQ(b.mirroring, c.mirroring) << c.name;
  }
}

TEST(BoardFactory, RefusesUnknownMapperNumbers) {
  // 256 and 4095 do not fit in eight bits. Cut to a byte, 256 would become mapper 0 and be built
  // instead of refused.
  for (uint16_t mapper : {8, 255, 256, 4095}) {
    auto m = create_mapper(cartridge(mapper, 16384, 8192));
    ASSERT_FALSE(m.has_value()) << mapper;
    EXPECT_EQ(m.error().kind, LoadError::Kind::UnsupportedMapper);
    EXPECT_EQ(m.error().message(), "mapper " + std::to_string(mapper) + " is not supported yet");
  }
}

// Every served number, with CHR ROM and with CHR RAM, from the same image
// bytes a file would give: the board keeps the cartridge's memories,
// answers the reset vector from PRG ROM, takes CHR RAM writes, and its
// record loads back into it.
TEST(BoardFactory, BuildsEveryServedNumber) {
  for (const uint16_t mapper : kServedMappers) {
    for (size_t chr : {size_t{0}, size_t{32768}}) {
      SCOPED_TRACE("mapper " + std::to_string(mapper) + (chr ? ", CHR ROM" : ", CHR RAM"));
      // Without a submapper the image gets an iNES header, which carries only the low eight bits
      // of the mapper number. A served number above 255 would need a NES 2.0 header here, or the
      // mapper check below fails.
      auto cart = parse_ines(testing::ines_image({.mapper = mapper, .nes2_submapper = {}, .prg = 32768, .chr = chr}));
      ASSERT_TRUE(cart.has_value());
      auto built = create_mapper(std::move(*cart));
      ASSERT_TRUE(built.has_value()) << built.error().message();
      Mapper& m = **built;
      const BoardBase& b = m.board();
      EXPECT_EQ(b.header.mapper, mapper);
      EXPECT_EQ(b.prg_rom.size(), 32768u);
      EXPECT_EQ(b.chr_rom.size(), chr);
      // Each PRG byte names its 8 KB page: the vector comes from one of the four.
      const auto vector_low = m.cpu_peek(0xFFFC);
      ASSERT_TRUE(vector_low.has_value());
      EXPECT_LT(*vector_low, 4);
      if (chr == 0 && mapper != 185) {  // 185 keeps its pattern tables switched off
        ASSERT_GE(b.chr_ram.size(), 8192u);
        NametableRam nt{};
        // The three addresses store 0x5A, 0xE6 and 0xA5, so a stuck value cannot pass for all of
        // them.
        for (uint16_t addr : {0x0000, 0x0ABC, 0x1FFF}) {
          m.ppu_write(addr, static_cast<uint8_t>(addr ^ 0x5A), nt);
          EXPECT_EQ(m.ppu_read(addr, nt), static_cast<uint8_t>(addr ^ 0x5A)) << addr;
        }
      }
      const auto record = m.save_state();
      ASSERT_TRUE(m.load_state(record).has_value());
      EXPECT_EQ(m.save_state(), record);
    }
  }
}

TEST(BoardFactory, BatteryRamDirtyFlag) {
  Cartridge cart = cartridge(0, 16384, 8192);
  cart.header.battery = true;
  cart.header.prg_nvram_size = 8192;
  auto m = create_mapper(std::move(cart));
  ASSERT_TRUE(m.has_value());
  Mapper& board = **m;
  board.cpu_write(0x6000, 0x42);
  EXPECT_TRUE(board.board().dirty);
  // The flag is cleared by hand so that the next write is judged alone.
  board.board_mut().dirty = false;
  board.cpu_write(0x6000, 0x42);  // same byte: nothing changed
  EXPECT_FALSE(board.board().dirty);
  EXPECT_EQ(board.cpu_peek(0x6000), 0x42);

  // Same size of work RAM but no battery: a write that changes a byte must still leave the flag
  // down.
  Cartridge plain = cartridge(0, 16384, 8192);
  plain.header.prg_ram_size = 8192;
  auto p = create_mapper(std::move(plain));
  ASSERT_TRUE(p.has_value());
  (*p)->cpu_write(0x6000, 0x42);
  EXPECT_FALSE((*p)->board().dirty);
}

TEST(BoardFactory, NametableArrangements) {
  struct Case {
    Mirroring mirroring;
    uint16_t same_as_2000, differs_from_2000;
  };
  const std::vector<Case> cases = {
      {Mirroring::Horizontal, 0x2400, 0x2800},
      {Mirroring::Vertical, 0x2800, 0x2400},
      {Mirroring::FourScreen, 0x3000, 0x2C00},
  };
  // The second write goes to a table that must be separate. If it shared memory with $2000, the
  // 0x22 would replace the 0x11 and the first two peeks would fail.
  for (const auto& c : cases) {
    auto m = create_mapper(cartridge(0, 16384, 8192, c.mirroring));
    ASSERT_TRUE(m.has_value());
    NametableRam nt{};
    (*m)->ppu_write(0x2000, 0x11, nt);
    (*m)->ppu_write(c.differs_from_2000, 0x22, nt);
    EXPECT_EQ((*m)->ppu_peek(c.same_as_2000, nt), 0x11) << static_cast<int>(c.mirroring);
    EXPECT_EQ((*m)->ppu_peek(0x3000, nt), 0x11) << static_cast<int>(c.mirroring);
    EXPECT_EQ((*m)->ppu_peek(c.differs_from_2000, nt), 0x22);
  }
  auto four = create_mapper(cartridge(0, 16384, 8192, Mirroring::FourScreen));
  NametableRam nt{};
  (*four)->ppu_write(0x2C00, 0x77, nt);
  // The board's 2 KB holds the third and fourth tables, so $2C00 lands at 0xC00 - 0x800 = 0x400.
  EXPECT_EQ((*four)->board().vram[0x400], 0x77);
}

}  // namespace
}  // namespace nes::cart_factory_test
