// A board type's common shell: it holds its BoardBase and hands it out.
#pragma once

#include <utility>

#include "mappers/mapper.h"

namespace nes {

class BoardShell : public Mapper {
 public:
  explicit BoardShell(BoardBase base) : b_(std::move(base)) {}
  const BoardBase& board() const override { return b_; }
  BoardBase& board_mut() override { return b_; }

 protected:
  // CPU $6000-$7FFF through the plain PRG RAM window, none elsewhere below
  // $8000.
  std::optional<uint8_t> low_read(uint16_t addr) const {
    if (addr >= 0x6000) return b_.prg_ram_read(addr);
    return std::nullopt;
  }
  void low_write(uint16_t addr, uint8_t value) {
    if (addr >= 0x6000 && addr < 0x8000) b_.prg_ram_write(addr, value);
  }

  BoardBase b_;
};

}  // namespace nes
