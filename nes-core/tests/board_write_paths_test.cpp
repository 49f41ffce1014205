// Every board the factory builds, driven by a program in work RAM that
// writes and reads at random all over $4020-$FFFF while the picture
// processor renders and now and then lets IRQs in: the bus's fast paths
// (quiet cycles, quiet board writes, plain PRG RAM pages, the picture
// processor behind the CPU, IRQs planned ahead) against the same board
// behind a forwarding board that hides them all, so that every access is a
// full cycle made through the board's calls. The board's record and
// memories, its IRQ line, the CPU, the clocks, the picture and the sound
// must agree inside every frame and at its end; an IRQ taken a cycle
// early or late moves the CPU.
//
// A board whose register sits in a writable PRG RAM page shows here: on the
// fast path the bus stores such a write into the page and the board never
// sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart_fixture.h"
#include "core/nes.h"
#include "forwarding_board.h"
#include "mappers/boards.h"
#include "ram_program.h"

namespace nes::board_write_paths_test {
namespace {

// The program runs from work RAM (ram_program.h) after the IRQ handler,
// which makes a few writes as the program does. It ends at a jump to
// itself.
constexpr uint16_t kProgramEnd = 0x07FD;

struct Shape {
  const char* name;
  size_t chr_rom;  // 0: 8 KB of CHR RAM, filled at random
};
constexpr Shape kShapes[] = {{"ChrRom", 128 * 1024}, {"ChrRam", 0}};
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

Cartridge cartridge_for(uint16_t mapper, const Shape& shape, uint16_t entry) {
  Cartridge cart = testing::random_cartridge(mapper, 128 * 1024, shape.chr_rom);
  testing::point_vectors(cart, entry);
  return cart;
}

std::unique_ptr<Nes> machine(const Cartridge& cart, bool exact) {
  auto built = create_mapper(cart);
  EXPECT_TRUE(built.has_value());
  if (!built) return nullptr;
  std::unique_ptr<Mapper> board = std::move(*built);
  if (exact) {
    // A watch of every fetch and no fast part: no stretch, every cycle a
    // full one, every board access a call.
    board = std::make_unique<testing::ForwardingBoard>(std::move(board), [](BoardUses& uses, FastBoard::Caps& caps) {
      uses.ppu_watch = true;
      caps = FastBoard::Caps{};
    });
  }
  auto nes = std::make_unique<Nes>(Region::Ntsc, std::move(board), 0);
  testing::fill_picture(*nes, cart.header.mapper * 31u + 7);
  return nes;
}

// Anywhere in $4020-$FFFF, with the first and last bytes of each 4 KB
// block (where most boards decode their registers) and the RAM window
// drawn more often.
uint16_t random_address(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0:
    case 1:
    case 2: return static_cast<uint16_t>(0x4020 + rng() % (0x10000 - 0x4020));
    case 3:
    case 4: {
      const auto block = static_cast<uint16_t>(0x4000 + (rng() % 12) * 0x1000);
      return static_cast<uint16_t>(block + (rng() % 2 == 0 ? rng() % 4 : 0xFFC + rng() % 4));
    }
    case 5: return static_cast<uint16_t>(0x6000 + rng() % 0x2000);
    default: {
      // A register address with a few of the bits boards decode.
      const unsigned block = (rng() % 8) * 0x1000;
      const unsigned quarter = (rng() % 4) * 0x400;
      return static_cast<uint16_t>(0x8000 + block + quarter + rng() % 8);
    }
  }
}

// Values of a few forms: small ones select the low banks.
uint8_t random_value(std::mt19937& rng) { return static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 8 : rng()); }

// The handlers, with the IRQ handler's writes, before every program: where
// the programs start.
testing::Code handlers(std::mt19937& rng) {
  std::vector<testing::RegisterWrite> writes(1 + rng() % 3);
  for (auto& w : writes) w = {random_address(rng), random_value(rng)};
  return testing::handlers(writes);
}

// Rendering on (8x8 sprites from $1000, so A12 rises once a line), then
// writes, reads, CLIs and delays of up to a few lines: half a frame's worth
// to a whole one.
testing::Code random_program(uint16_t entry, std::mt19937& rng) {
  testing::Code c{entry, {}};
  c.put({0xA9, 0x08, 0x8D, 0x00, 0x20});  // PPUCTRL = $08
  c.put({0xA9, 0x1E, 0x8D, 0x01, 0x20});  // PPUMASK = $1E
  const size_t end = entry + (kProgramEnd - entry) / 2 + rng() % ((kProgramEnd - entry) / 2);
  while (c.here() + 7u <= end) {
    const unsigned kind = rng() % 20;
    if (kind < 15) {
      c.put({0xA9, random_value(rng)});  // LDA #value
      c.abs(0x8D, random_address(rng));  // STA addr
    } else if (kind < 17) {
      c.abs(0xAD, random_address(rng));  // LDA addr
    } else if (kind < 18) {
      c.put({0x58});  // CLI: the handler returns with IRQs off again
    } else {
      // LDX #n, loop: DEX, BNE loop
      c.put({0xA2, static_cast<uint8_t>(1 + rng() % 255), 0xCA, 0xD0, 0xFD});
    }
  }
  c.bytes.resize(kProgramEnd - entry, 0xEA);  // NOP
  c.abs(0x4C, kProgramEnd);
  return c;
}

// The whole machine alike on both paths.
void expect_same(const Nes& fast, const Nes& exact) {
  const Cpu& a = fast.cpu;
  const Cpu& b = exact.cpu;
  ASSERT_EQ(a.pc, b.pc);
  ASSERT_EQ((std::vector<int>{a.a, a.x, a.p}), (std::vector<int>{b.a, b.x, b.p}));
  ASSERT_EQ(fast.bus.cpu_cycles, exact.bus.cpu_cycles);
  ASSERT_EQ(fast.bus.open_bus, exact.bus.open_bus);
  ASSERT_TRUE(fast.bus.ram == exact.bus.ram) << "work RAM (the IRQs taken, the stack)";
  const BoardBase& fb = fast.bus.board->board();
  const BoardBase& eb = exact.bus.board->board();
  ASSERT_EQ(fast.bus.board->save_state(), exact.bus.board->save_state()) << "the board's record";
  ASSERT_TRUE(fb.prg_ram == eb.prg_ram) << "PRG RAM";
  ASSERT_TRUE(fb.chr_ram == eb.chr_ram) << "CHR RAM";
  ASSERT_TRUE(fb.vram == eb.vram);
  ASSERT_EQ(fb.mirroring, eb.mirroring);
  ASSERT_EQ(fb.dirty, eb.dirty);
  ASSERT_EQ(fast.bus.board->irq(), exact.bus.board->irq()) << "the IRQ line";
  ASSERT_TRUE(fast.bus.ppu.frame_buffer == exact.bus.ppu.frame_buffer) << "the picture";
  ASSERT_EQ(fast.bus.apu.samples, exact.bus.apu.samples) << "the sound";
}

class BoardWritePaths : public ::testing::TestWithParam<std::tuple<uint16_t, Shape>> {};

TEST_P(BoardWritePaths, FastPathMatchesExactPath) {
  const auto& [mapper, shape] = GetParam();
  std::mt19937 rng(mapper * 7919u + 3);
  const testing::Code irq_handler = handlers(rng);
  const uint16_t entry = irq_handler.here();
  const Cartridge cart = cartridge_for(mapper, shape, entry);
  auto fast = machine(cart, false);
  auto exact = machine(cart, true);
  ASSERT_TRUE(fast && exact);
  // A frame whose program has ended runs a new one; programs end anywhere
  // in a frame. Each frame stops once inside, at a random instruction.
  int programs = 0;
  constexpr int kFrames = 3;
  for (int frame = 0; frame < kFrames; ++frame) {
    if (frame == 0 || fast->cpu.pc == kProgramEnd) {
      const testing::Code code = random_program(entry, rng);
      for (Nes* nes : {fast.get(), exact.get()}) {
        if (frame == 0) testing::load_program(*nes, irq_handler, entry);
        testing::load_program(*nes, code, entry);
      }
      ++programs;
    }
    const unsigned inside = rng() % 4000;
    for (Nes* nes : {fast.get(), exact.get()}) {
      nes->bus.begin_stretch();
      for (unsigned i = 0; i < inside; ++i) nes->cpu.run_step(nes->bus);
      nes->bus.end_stretch();
    }
    SCOPED_TRACE(::testing::Message() << "mapper " << mapper << ", program " << programs << ", frame " << frame);
    {
      SCOPED_TRACE(::testing::Message() << inside << " instructions into the frame");
      expect_same(*fast, *exact);
      if (HasFatalFailure()) return;
    }
    fast->step_frame();
    exact->step_frame();
    expect_same(*fast, *exact);
    if (HasFatalFailure()) return;
    fast->bus.apu.samples.clear();
    exact->bus.apu.samples.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryNumber, BoardWritePaths,
                         ::testing::Combine(::testing::ValuesIn(kServedMappers), ::testing::ValuesIn(kShapes)),
                         [](const auto& info) {
                           return "mapper" + std::to_string(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace nes::board_write_paths_test
