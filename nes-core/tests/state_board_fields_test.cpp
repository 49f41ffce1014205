// Every board's fields after a save and a load, compared with the board
// as it was when it saved, field by field (`Mapper::same_state`: each board
// type's defaulted comparison, so a field it gains later is compared too).
// The comparison does not go through the record: a field the record leaves
// out, saves but does not take back, or sets to a constant on load differs
// here whether or not any program would see it, in whatever mode it
// matters. The saver's copy is a twin driven in lockstep by the same
// deterministic driver, never loaded.
//
// A random driver takes each board through its modes: writes of random
// values to every register (found by watching the fields, not the record),
// reads of them, runs of CPU ticks long and short (one by one with the
// sound sampled, or in the fast part's batches), rendered lines and
// fetches of every pattern and nametable address, and the picture
// processor's register writes. The boards start with their cycle counts
// far above 2^32, so a stamp saved narrower than its field differs. Every
// few steps the board's record is loaded into a fresh board, into one that
// ran elsewhere (its derived fields, caches and plans stale) and into the
// board itself: all three must then match the twin field by field and save
// the same bytes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cart/cartridge.h"
#include "cart_fixture.h"
#include "line_fetches.h"
#include "mappers/boards.h"
#include "mappers/fast_board.h"
#include "mappers/mapper.h"

namespace nes::state_board_fields_test {
namespace {

// 64 KB of PRG ROM; 64 KB of CHR ROM and 8 KB of battery PRG RAM, or
// 8 KB of CHR RAM and no PRG RAM (where some boards answer $6000-$7FFF
// themselves).
Cartridge cartridge_for(uint16_t mapper, bool chr_ram) {
  Cartridge c = testing::random_cartridge(mapper, 64 * 1024, chr_ram ? 0 : 64 * 1024);
  if (chr_ram) {
    c.header.prg_ram_size = 0;
    c.header.battery = false;
  }
  return c;
}

// `to` takes `from`'s image as the machine's state loader gives it: new
// memories, the arrangement before and after the record.
::testing::AssertionResult load_into(Mapper& to, const Mapper& from, const std::vector<uint8_t>& record) {
  BoardBase& t = to.board_mut();
  const BoardBase& f = from.board();
  t.chr_ram = std::vector<uint8_t>(f.chr_ram);
  t.prg_ram = std::vector<uint8_t>(f.prg_ram);
  t.vram = std::vector<uint8_t>(f.vram);
  t.battery = f.battery;
  t.dirty = f.dirty;
  t.mirroring = f.mirroring;
  if (auto loaded = to.load_state(record); !loaded)
    return ::testing::AssertionFailure() << "refused its own record: " << loaded.error().full();
  t.mirroring = f.mirroring;
  to.map_pages();
  return ::testing::AssertionSuccess();
}

// Small values (low banks, counts), values near $FF (masks, lengths,
// enables), and any.
uint8_t random_value(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:
    case 1: return static_cast<uint8_t>(rng() % 8);
    case 2: return static_cast<uint8_t>(0xF8 | rng() % 8);
    default: return static_cast<uint8_t>(rng());
  }
}

// The addresses tried for registers: the first quarter of each page of
// $4020-$5FFF; in $6000-$FFFF the first 16 bytes of each page and those
// with only A4-A7 set, and in $6000-$7FFF the last 16 too.
bool tried(unsigned addr) {
  const unsigned low = addr & 0xFF;
  if (addr < 0x6000) return addr >= 0x4020 && low < 0x40;
  return low < 0x10 || (low & 0x0F) == 0 || (addr < 0x8000 && low >= 0xF0);
}

// What drives a board: its registers, by 2 KB block, and a generator.
struct Driver {
  std::vector<std::vector<uint16_t>> blocks;
  std::mt19937 rng;
  NametableRam nt{};
  bool level_beyond = false;

  // The state loader refuses an image whose board level lies beyond what
  // boards promise: said once.
  void level_in_reach(float level) {
    if (level_beyond || std::fabs(level) <= kBoardLevelReach) return;
    level_beyond = true;
    ADD_FAILURE() << "a board level of " << level << " beyond kBoardLevelReach";
  }

  // Mostly a register, now and then any address.
  uint16_t address() {
    if (blocks.empty() || rng() % 8 == 0) return static_cast<uint16_t>(0x4020 + rng() % (0x10000 - 0x4020));
    const std::vector<uint16_t>& block = blocks[rng() % blocks.size()];
    return block[rng() % block.size()];
  }

  // A step: a few writes, now and then a run of them, then reads, ticks,
  // fetches or the picture processor's registers.
  void step(Mapper& m) {
    for (unsigned n = 1 + rng() % 6; n != 0; --n) m.cpu_write(address(), random_value(rng));
    if (rng() % 8 == 0) {
      // A run to one register, as a data port with its address counting
      // up takes a table.
      const uint16_t port = address();
      for (unsigned n = 8 + rng() % 120; n != 0; --n) m.cpu_write(port, random_value(rng));
    }
    FastBoard* fast = m.fast();
    switch (rng() % 8) {
      case 0:
        for (unsigned n = 1 + rng() % 4; n != 0; --n) (void)m.cpu_read(address());
        break;
      case 1:
      case 2: {
        // Long enough now and then for envelopes, sweeps and slow counters
        // to step; the sound sampled as the mixer does, or the ticks run in
        // the fast part's batches (the state they leave differs: plans,
        // decoded voices).
        uint64_t n = rng() % 6 == 0 ? 2000 + rng() % 24000 : rng() % 400;
        const unsigned how = fast != nullptr ? rng() % 5 : rng() % 2;
        if (how == 2 && fast->caps().skips_ticks) {
          const uint64_t skipped = std::min({n, fast->quiet_ticks(), fast->level_ticks()});
          fast->skip_ticks(skipped);
          n -= skipped;
        }
        // As the bus runs them: to the call that holds to the end.
        for (float level = 0.0f; how == 3;) {
          const uint64_t hold = fast->run_level(n, level);
          level_in_reach(level);
          if (hold == n) n = 0;
          if (n == 0) break;
          n -= hold + 1;
        }
        for (std::array<FastBoard::LevelMove, 8> moves{}; how == 4;) {
          const size_t k = fast->run_levels(n, moves.data(), moves.size());
          for (size_t i = 0; i < k; ++i) {
            n -= moves[i].hold + 1;
            level_in_reach(moves[i].level);
          }
          if (k < moves.size()) {
            n = 0;
            break;
          }
        }
        for (; n != 0; --n) {
          m.cpu_tick();
          if (how == 1) level_in_reach(m.audio_sample());
        }
        break;
      }
      case 3: {
        m.ppu_register_written(0, static_cast<uint8_t>(rng() % 2 == 0 ? 0x08 : 0x28));
        m.ppu_register_written(1, static_cast<uint8_t>(rng() % 4 == 0 ? 0x00 : 0x18));
        const unsigned first = rng() % 262;
        int fetches = 0;
        for (unsigned line = first, end = first + 1 + rng() % 24; line < end; ++line) {
          testing::fetch_line(m, nt, line % 262, [&] {
            if (++fetches % 3 != 0) m.cpu_tick();
          });
        }
        break;
      }
      case 4:
        // Every pattern and nametable address in time; the tiles that
        // flip latches come up often.
        for (unsigned n = 0; n < 32; ++n) {
          uint16_t addr;
          if (rng() % 2 == 0) {
            addr = static_cast<uint16_t>(rng() % 0x3F00);
          } else {
            const unsigned table = (rng() % 2) << 12;
            addr = static_cast<uint16_t>(table | 0xFD0 | rng() % 0x30);
          }
          (void)m.ppu_read(addr, nt);
          if (rng() % 4 == 0) m.ppu_address_changed(addr);
        }
        break;
      case 5:
        for (unsigned n = 0; n < 4; ++n) {
          const auto addr = static_cast<uint16_t>(rng() % 0x3000);
          m.ppu_write(addr, static_cast<uint8_t>(rng()), nt);
        }
        break;
      case 6: m.ppu_register_written(static_cast<uint8_t>(rng() % 8), random_value(rng)); break;
      default: break;
    }
  }
};

// Where a write of a value or of its complement moves the board's fields
// (PRG RAM stores left out): over a board fresh and over one that random
// writes and ticks have set going. Two copies are driven alike, the second
// a write behind.
std::vector<std::vector<uint16_t>> find_registers(const Cartridge& cart, std::mt19937& rng) {
  auto board = testing::board_for(cart);
  auto behind = testing::board_for(cart);
  std::vector<bool> found(0x10000);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass > 0) {
      Driver set_going{{}, std::mt19937(rng()), {}};
      Driver twin = set_going;
      for (int i = 0; i < 40; ++i) {
        set_going.step(*board);
        twin.step(*behind);
      }
    }
    for (unsigned addr = 0x4020; addr <= 0xFFFF; ++addr) {
      if (!tried(addr) || found[addr]) continue;
      const auto value = static_cast<uint8_t>(rng());
      for (const uint8_t v : {value, static_cast<uint8_t>(~value)}) {
        board->cpu_write(static_cast<uint16_t>(addr), v);
        behind->board_mut().prg_ram = board->board().prg_ram;
        found[addr] = found[addr] || !board->same_state(*behind);
        behind->cpu_write(static_cast<uint16_t>(addr), v);
      }
    }
  }
  std::vector<std::vector<uint16_t>> blocks;
  for (unsigned block = 0; block < 32; ++block) {
    std::vector<uint16_t> in_block;
    for (unsigned addr = block << 11; addr < (block + 1) << 11; ++addr) {
      if (found[addr]) in_block.push_back(static_cast<uint16_t>(addr));
    }
    if (!in_block.empty()) blocks.push_back(std::move(in_block));
  }
  return blocks;
}

// A board whose ticks only count cycles (`count_cycles_in`) starts with
// its count far above 2^32, as in a machine that has run for hours.
constexpr uint64_t kFarCycles = (uint64_t{1} << 41) + 0x2468ACE1;
std::unique_ptr<Mapper> far_board(const Cartridge& cart) {
  auto board = testing::board_for(cart);
  if (board != nullptr && board->cycle_count() != nullptr) *board->cycle_count() = kFarCycles;
  return board;
}

// Where two records part, for the failure's message.
::testing::AssertionResult same_bytes(const std::vector<uint8_t>& saved, const std::vector<uint8_t>& record) {
  if (saved == record) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < saved.size() && at < record.size() && saved[at] == record[at]) ++at;
  return ::testing::AssertionFailure() << "the records part at byte " << at << " of " << record.size() << " ("
                                       << saved.size() << " saved)";
}

class BoardFields : public ::testing::TestWithParam<std::tuple<uint16_t, bool>> {};

TEST_P(BoardFields, TakenBackWhole) {
  const auto [mapper, chr_ram] = GetParam();
  const Cartridge cart = cartridge_for(mapper, chr_ram);
  std::mt19937 rng(mapper * 2654435761u + (chr_ram ? 17 : 0));
  auto board = far_board(cart);
  ASSERT_TRUE(board);
  ASSERT_TRUE(board->same_state(*board)) << "the board compares no fields (same_state)";
  Driver driver{find_registers(cart, rng), std::mt19937(rng()), {}};
  for (uint8_t& b : driver.nt) b = static_cast<uint8_t>(rng());
  // The saver as it was: driven alike, never loaded.
  auto twin = far_board(cart);
  Driver twin_driver = driver;
  // Runs elsewhere between loads, from its own generator.
  Driver elsewhere{driver.blocks, std::mt19937(rng()), driver.nt};
  auto stale = far_board(cart);
  constexpr int kSteps = 1200;
  constexpr int kEvery = 6;
  for (int step = 1; step <= kSteps; ++step) {
    driver.step(*board);
    twin_driver.step(*twin);
    for (int i = rng() % 3; i != 0; --i) elsewhere.step(*stale);
    if (step % kEvery != 0) continue;
    SCOPED_TRACE(::testing::Message() << "mapper " << mapper << (chr_ram ? ", CHR RAM" : ", CHR ROM") << ", step "
                                      << step);
    const std::vector<uint8_t> record = board->save_state();
    ASSERT_TRUE(same_bytes(twin->save_state(), record)) << "the twin parted from the board: the driver is not "
                                                           "deterministic, or a load changed the board";
    auto fresh = testing::board_for(cart);
    ASSERT_TRUE(load_into(*fresh, *board, record));
    ASSERT_TRUE(load_into(*stale, *board, record));
    ASSERT_TRUE(load_into(*board, *board, record));
    ASSERT_TRUE(same_bytes(board->save_state(), record))
        << "the board saves other bytes after taking its own record back";
    ASSERT_TRUE(same_bytes(fresh->save_state(), record)) << "a fresh board saves other bytes after taking the record";
    ASSERT_TRUE(same_bytes(stale->save_state(), record))
        << "a board that ran elsewhere saves other bytes after taking the record";
    ASSERT_TRUE(board->same_state(*twin)) << "the board differs in a field from itself before it took its record back";
    ASSERT_TRUE(fresh->same_state(*twin)) << "a fresh board that took the record differs in a field from the saver";
    ASSERT_TRUE(stale->same_state(*twin))
        << "a board that ran elsewhere and took the record differs in a field from the saver";
    stale = std::move(fresh);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryNumber, BoardFields,
                         ::testing::Combine(::testing::ValuesIn(kServedMappers), ::testing::Bool()), [](const auto& i) {
                           return "mapper" + std::to_string(std::get<0>(i.param)) +
                                  (std::get<1>(i.param) ? "_ChrRam" : "_ChrRom");
                         });

}  // namespace
}  // namespace nes::state_board_fields_test
