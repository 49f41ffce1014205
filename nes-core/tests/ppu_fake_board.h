// A minimal board for driving the picture processor without a machine:
// 8 KB of pattern RAM, vertical nametable mirroring, and a log of the
// notifications the PPU sends.
#pragma once

#include <vector>

#include "mappers/mapper.h"
#include "ppu/ppu.h"

namespace nes::testing_support {

class FakeBoard final : public Mapper {
 public:
  std::array<uint8_t, 0x2000> chr{};
  std::vector<uint16_t> address_changes;
  std::vector<std::pair<uint8_t, uint8_t>> register_writes;
  std::vector<uint16_t> reads;  // filled only while `log_reads` is set
  bool log_reads = false;

  // Its reads are logged.
  FakeBoard() { uses_ = {.cpu_tick = false, .irq = false, .audio = false, .cpu_read_watch = false, .ppu_watch = true}; }

  // Lends the picture processor its memory as pages and watches nothing,
  // so stretches take the group paths (reads are then not logged).
  void lend_pages() {
    uses_.ppu_watch = false;
    for (unsigned i = 0; i < 8; ++i) set_chr_page(i, chr.data() + i * 0x400);
    map_nametable_pages(Mirroring::Vertical);
  }
  // Takes back one nametable quarter or one pattern page of those lent:
  // its fetches go through ppu_read again.
  void withhold_nametable(unsigned quarter) {
    std::array<int16_t, 4> offsets = nametable_pages();
    offsets[quarter] = -1;
    set_nametable_pages(offsets);
  }
  void withhold_pattern(unsigned page) { set_chr_page(page, nullptr); }

  std::optional<uint8_t> cpu_peek(uint16_t) const override { return std::nullopt; }
  void cpu_write(uint16_t, uint8_t) override {}
  uint8_t ppu_read(uint16_t addr, NametableRam& nt) override {
    if (log_reads) reads.push_back(addr);
    return ppu_peek(addr, nt);
  }
  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override {
    return addr < 0x2000 ? chr[addr] : nt[addr & 0x7FF];
  }
  void ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) override {
    if (addr < 0x2000) {
      chr[addr] = value;
    } else {
      nt[addr & 0x7FF] = value;
    }
  }
  void ppu_address_changed(uint16_t addr) override { address_changes.push_back(addr); }
  void ppu_register_written(uint8_t reg, uint8_t value) override { register_writes.emplace_back(reg, value); }
  const BoardBase& board() const override { return base_; }
  BoardBase& board_mut() override { return base_; }
  std::vector<uint8_t> save_state() const override { return {}; }

 private:
  BoardBase base_;
};

// Ticks until the PPU is about to process `dot` of `line`.
inline void run_to(Ppu& ppu, Mapper& board, uint32_t line, uint32_t dot) {
  for (long guard = 0; guard < 400000; ++guard) {
    if (ppu.scanline == line && ppu.dot == dot) return;
    ppu.tick(board);
  }
  ADD_FAILURE() << "never reached line " << line << " dot " << dot;
}

// Ticks until the frame counter moves on; returns the dots that took.
inline long run_to_next_frame(Ppu& ppu, Mapper& board) {
  const uint64_t start = ppu.frame;
  long dots = 0;
  while (ppu.frame == start && dots < 400000) {
    ppu.tick(board);
    ++dots;
  }
  return dots;
}

inline void set_address(Ppu& ppu, Mapper& board, uint16_t addr) {
  ppu.write_register(6, static_cast<uint8_t>(addr >> 8), board);
  ppu.write_register(6, static_cast<uint8_t>(addr), board);
}

}  // namespace nes::testing_support
