// Programs in work RAM for the tests that drive every board: no board maps
// work RAM, so bank switches cannot pull the code away. The zero page holds
// the handlers' counters, the stack its page, the program the rest. Every
// 8 KB of the cartridge's PRG ROM ends in vectors to the handlers, so
// whichever bank a board maps at $E000 sends interrupts there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "cart/cartridge.h"
#include "core/nes.h"

namespace nes::testing {

constexpr uint16_t kProgramStart = 0x0200;
// The handlers come first, the program after them.
constexpr uint16_t kNmiHandler = kProgramStart;
constexpr uint16_t kIrqHandler = kProgramStart + 1;
// The IRQs taken, 16 bits.
constexpr uint16_t kIrqCount = 0x0000;

// 6502 code placed from `origin` on.
struct Code {
  uint16_t origin = kProgramStart;
  std::vector<uint8_t> bytes;

  uint16_t here() const { return static_cast<uint16_t>(origin + bytes.size()); }
  void put(std::initializer_list<uint8_t> ops) { bytes.insert(bytes.end(), ops); }
  // An instruction with an absolute address.
  void abs(uint8_t opcode, uint16_t addr) {
    put({opcode, static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8)});
  }
  // A branch back to `target`.
  void branch_back(uint8_t opcode, uint16_t target) { put({opcode, static_cast<uint8_t>(target - (here() + 2))}); }
};

// One register write.
struct RegisterWrite {
  uint16_t addr;
  uint8_t value;
};

// The handlers, from kProgramStart on; the program follows. The NMI
// handler only returns. The IRQ handler counts the IRQ, makes the writes
// (which may acknowledge it) and returns with the interrupt-disable flag
// set, so that a line left high is taken once per CLI rather than over and
// over. A and X are kept.
inline Code handlers(std::span<const RegisterWrite> writes) {
  Code code;
  code.put({0x40});                    // RTI
  code.put({0x48, 0x8A, 0x48});        // PHA, TXA, PHA
  code.put({0xE6, kIrqCount & 0xFF});  // INC count
  code.put({0xD0, 0x02});              // BNE +2
  code.put({0xE6, kIrqCount + 1});     // INC count+1
  for (const RegisterWrite& w : writes) {
    code.put({0xA2, w.value});  // LDX #value
    code.abs(0x8E, w.addr);     // STX addr
  }
  // The pushed flags lie above the two bytes just pushed.
  code.put({0xBA});                    // TSX
  code.abs(0xBD, 0x0103);              // LDA $0103,X
  code.put({0x09, 0x04});              // ORA #$04
  code.abs(0x9D, 0x0103);              // STA $0103,X
  code.put({0x68, 0xAA, 0x68, 0x40});  // PLA, TAX, PLA, RTI
  return code;
}

// The last six bytes of every 8 KB of PRG ROM: the vectors to the handlers
// and to `entry`.
inline void point_vectors(Cartridge& cart, uint16_t entry) {
  for (size_t end = 0x2000; end <= cart.prg_rom.size(); end += 0x2000) {
    uint8_t* v = cart.prg_rom.data() + end - 6;
    for (const uint16_t target : {kNmiHandler, entry, kIrqHandler}) {
      *v++ = static_cast<uint8_t>(target);
      *v++ = static_cast<uint8_t>(target >> 8);
    }
  }
}

// Puts the code into work RAM and starts the CPU at `entry`.
inline void load_program(Nes& nes, const Code& code, uint16_t entry) {
  ASSERT_LE(code.origin + code.bytes.size(), nes.bus.ram.size());
  std::copy(code.bytes.begin(), code.bytes.end(), nes.bus.ram.begin() + code.origin);
  nes.cpu.pc = entry;
}

// The picture the boards' banks choose from: random pattern RAM (for boards
// that have it), nametables, palette and sprites, from `seed`.
inline void fill_picture(Nes& nes, uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint8_t& b : nes.bus.board->board_mut().chr_ram) b = static_cast<uint8_t>(rng());
  for (uint8_t& b : nes.bus.ppu.nametable_ram) b = static_cast<uint8_t>(rng());
  for (uint8_t& b : nes.bus.ppu.palette_ram) b = static_cast<uint8_t>(rng() & 0x3F);
  for (uint8_t& b : nes.bus.ppu.oam) b = static_cast<uint8_t>(rng());
}

}  // namespace nes::testing
