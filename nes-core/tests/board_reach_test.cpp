// What the bus believes of a board against what the board does, for every
// number the factory builds, under thousands of random writes with reads,
// ticks and rendering fetches in between:
//  - a board's page tables are current after every access: each paged
//    byte is what cpu_peek or ppu_peek answers;
//  - a fast board's write_reach tells what the write it is asked about
//    changes: the PRG side (kReachesPrg), what rendering fetches read
//    (kReachesPpu), the IRQ line over the coming ticks and fetches
//    (kReachesIrq or kReachesPpu) and the level over them (kReachesLevel);
//    a write that reaches none of the last three is one the bus may make
//    ahead of ticks it has not run: made before or after them, it leaves
//    the board the same.
// Each write is compared on two copies of the board, new boards that take
// its state through its record, one given the write and one not; the two
// run through the same ticks and fetches after it (and the second then
// takes the write too).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cart/cartridge.h"
#include "cart_fixture.h"
#include "line_fetches.h"
#include "mappers/boards.h"
#include "mappers/fast_board.h"
#include "mappers/mapper.h"

namespace nes::board_reach_test {
namespace {

// 32 KB of PRG ROM, and 32 KB of CHR ROM or 8 KB of CHR RAM: small enough
// to build two copies a write.
Cartridge cartridge_for(uint16_t mapper, bool chr_ram) {
  return testing::random_cartridge(mapper, 32 * 1024, chr_ram ? 0 : 32 * 1024);
}

// `to` takes `from`'s state as the machine's state loader gives it.
void copy_state(Mapper& to, const Mapper& from) {
  BoardBase& t = to.board_mut();
  const BoardBase& f = from.board();
  t.chr_ram = f.chr_ram;
  t.prg_ram = f.prg_ram;
  t.vram = f.vram;
  t.battery = f.battery;
  t.dirty = f.dirty;
  t.mirroring = f.mirroring;
  ASSERT_TRUE(to.load_state(from.save_state()).has_value());
  t.mirroring = f.mirroring;
  to.map_pages();
}

// Every paged byte reads what the board answers.
::testing::AssertionResult pages_current(const Mapper& m, const NametableRam& nt) {
  for (unsigned slot = 0; slot < 4; ++slot) {
    for (uint16_t at : {0x0000, 0x0123, 0x1FFF}) {
      const auto addr = static_cast<uint16_t>(0x8000 + slot * 0x2000 + at);
      if (const uint8_t* page = m.prg_pages()[slot]; page != nullptr && m.cpu_peek(addr) != page[at])
        return ::testing::AssertionFailure() << "PRG page at $" << std::hex << addr;
    }
    for (uint16_t at : {0x0000, 0x07FF}) {
      const auto addr = static_cast<uint16_t>(0x6000 + slot * 0x800 + at);
      if (const uint8_t* page = m.ram_read_pages()[slot]; page != nullptr && m.cpu_peek(addr) != page[at])
        return ::testing::AssertionFailure() << "RAM page at $" << std::hex << addr;
    }
  }
  for (unsigned slot = 0; slot < 8; ++slot) {
    for (uint16_t at : {0x000, 0x1F7, 0x3FF}) {
      const auto addr = static_cast<uint16_t>(slot * 0x400 + at);
      if (const uint8_t* page = m.chr_pages()[slot]; page != nullptr && m.ppu_peek(addr, nt) != page[at])
        return ::testing::AssertionFailure() << "pattern page at $" << std::hex << addr;
    }
  }
  for (unsigned q = 0; q < 4; ++q) {
    for (uint16_t at : {0x000, 0x3C5}) {
      const auto addr = static_cast<uint16_t>(0x2000 + q * 0x400 + at);
      if (const int offset = m.nametable_pages()[q]; offset >= 0 && m.ppu_peek(addr, nt) != nt[offset + at])
        return ::testing::AssertionFailure() << "nametable page at $" << std::hex << addr;
    }
  }
  return ::testing::AssertionSuccess();
}

// What the CPU side maps: PRG ROM and RAM by offset into their memories,
// and sampled bytes of $6000-$FFFF other than the written address (a RAM
// store there changes only that byte).
std::vector<int64_t> prg_side(const Mapper& m, uint16_t written) {
  const BoardBase& b = m.board();
  std::vector<int64_t> out;
  for (unsigned slot = 0; slot < 4; ++slot) {
    const uint8_t* p = m.prg_pages()[slot];
    out.push_back(p == nullptr ? -1 : p - b.prg_rom.data());
    for (const uint8_t* r : {m.ram_read_pages()[slot], m.ram_write_pages()[slot]})
      out.push_back(r == nullptr ? -1 : r - b.prg_ram.data());
  }
  for (uint32_t addr = 0x6000; addr < 0x10000; addr += 0x1F1) {
    if (addr == written) continue;
    const auto v = m.cpu_peek(static_cast<uint16_t>(addr));
    out.push_back(v ? *v : -1);
  }
  return out;
}

// What rendering fetches read, sampled over the pattern tables and the
// nametables.
std::vector<int> ppu_side(const Mapper& m, const NametableRam& nt) {
  std::vector<int> out;
  for (uint32_t addr = 0; addr < 0x3F00; addr += 0x3B) out.push_back(m.ppu_peek(static_cast<uint16_t>(addr), nt));
  for (const int16_t offset : m.nametable_pages()) out.push_back(offset);
  return out;
}

// The IRQ line and the level over the coming ticks and rendered lines.
struct Future {
  std::vector<bool> irq;
  std::vector<uint32_t> level;
};
Future future(Mapper& m, NametableRam nt) {
  Future f;
  m.ppu_register_written(0, 0x08);
  m.ppu_register_written(1, 0x18);
  for (unsigned line = 0; line < 6; ++line) {
    for (int t = 0; t < 113; ++t) {
      m.cpu_tick();
      f.irq.push_back(m.irq());
      f.level.push_back(std::bit_cast<uint32_t>(m.audio_sample()));
    }
    testing::fetch_line(m, nt, line);
    f.irq.push_back(m.irq());
  }
  return f;
}

uint16_t random_address(std::mt19937& rng) {
  const unsigned area = rng() % 10;
  if (area < 5) return static_cast<uint16_t>(0x8000 + rng() % 0x8000);
  if (area < 7) return static_cast<uint16_t>(0x6000 + rng() % 0x2000);
  if (area < 9) return static_cast<uint16_t>(0x4020 + rng() % 0x1FE0);
  // The few registers most boards have at $x000-$x003.
  const unsigned block = (rng() % 8) * 0x1000;
  return static_cast<uint16_t>(0x8000 + block + rng() % 4);
}

class BoardReach : public ::testing::TestWithParam<std::tuple<uint16_t, bool>> {};

TEST_P(BoardReach, PagesAndReachFollowTheWrites) {
  const auto [mapper, chr_ram] = GetParam();
  const Cartridge cart = cartridge_for(mapper, chr_ram);
  auto board = testing::board_for(cart);
  ASSERT_TRUE(board);
  FastBoard* fast = board->fast();
  std::mt19937 rng(mapper * 7919u + 1);
  NametableRam nt{};
  for (uint8_t& b : nt) b = static_cast<uint8_t>(rng());
  ASSERT_TRUE(pages_current(*board, nt));
  // CHR RAM mostly changes what the patterns read, not the registers.
  const int writes = chr_ram ? 500 : 2000;
  for (int i = 0; i < writes; ++i) {
    const uint16_t addr = random_address(rng);
    // Bank and IRQ values of a few forms: small ones select the low banks,
    // and the bit patterns of enables and modes come up often.
    const auto value = static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 8 : rng());
    SCOPED_TRACE(::testing::Message() << "mapper " << mapper << ", write " << i << ": $" << std::hex << addr << " = $"
                                      << int(value));
    if (fast != nullptr) {
      auto before = testing::board_for(cart);
      auto after = testing::board_for(cart);
      ASSERT_TRUE(before && after);
      copy_state(*before, *board);
      copy_state(*after, *board);
      const uint8_t reach = after->fast()->write_reach(addr, value);
      after->cpu_write(addr, value);
      if (!(reach & FastBoard::kReachesPrg)) {
        ASSERT_EQ(prg_side(*before, addr), prg_side(*after, addr)) << "the PRG side moved";
      }
      if (!(reach & FastBoard::kReachesPpu)) {
        ASSERT_EQ(ppu_side(*before, nt), ppu_side(*after, nt)) << "the fetches' bytes moved";
      }
      const bool irq_reached = reach & (FastBoard::kReachesIrq | FastBoard::kReachesPpu);
      const bool level_reached = reach & FastBoard::kReachesLevel;
      const Future was = future(*before, nt);
      const Future is = future(*after, nt);
      if (!irq_reached) {
        ASSERT_EQ(was.irq, is.irq) << "the IRQ line moved";
      }
      if (!level_reached) {
        ASSERT_EQ(was.level, is.level) << "the level moved";
      }
      if (!irq_reached && !level_reached) {
        // The write after the ticks and fetches, on the copy that ran them
        // without it.
        before->cpu_write(addr, value);
        ASSERT_EQ(before->save_state(), after->save_state()) << "the write and the ticks do not commute";
        ASSERT_EQ(before->board().prg_ram, after->board().prg_ram) << "the write and the ticks do not commute";
      }
    }
    board->cpu_write(addr, value);
    ASSERT_TRUE(pages_current(*board, nt));
    // Between writes: reads (some with side effects), ticks, and now and
    // then a rendered line.
    switch (rng() % 4) {
      case 0: (void)board->cpu_read(random_address(rng)); break;
      case 1:
        for (unsigned t = rng() % 200; t != 0; --t) board->cpu_tick();
        break;
      case 2: testing::fetch_line(*board, nt, rng() % 240); break;
      default: break;
    }
    ASSERT_TRUE(pages_current(*board, nt)) << "after the accesses between writes";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryNumber, BoardReach,
                         ::testing::Combine(::testing::ValuesIn(kServedMappers), ::testing::Bool()), [](const auto& i) {
                           return "mapper" + std::to_string(std::get<0>(i.param)) +
                                  (std::get<1>(i.param) ? "_ChrRam" : "_ChrRom");
                         });

}  // namespace
}  // namespace nes::board_reach_test
