// Turns a parsed cartridge into its board: the common memories first, then
// the board type chosen by mapper number.
#include "mappers/boards.h"

namespace nes {

namespace {

using MakeBoard = BoardResult (*)(BoardBase);

MakeBoard board_for(uint16_t mapper) {
  // clang-format off
  switch (mapper) {
    case 0: return make_nrom;
    case 1: case 155: return make_mmc1;
    case 2: case 3: case 7: case 11: case 66: return make_discrete_a;
    case 34: case 71: case 79: case 87: case 140: case 146: case 180: return make_discrete_b;
    case 4: case 118: case 119: case 206: return make_mmc3;
    case 5: return make_mmc5;
    case 9: case 10: return make_mmc2;
    case 19: return make_n163;
    case 21: case 22: case 23: case 25: return make_vrc24;
    case 24: case 26: return make_vrc6;
    case 85: return make_vrc7;
    case 69: return make_fme7;
    case 16: case 153: case 159: return make_bandai;
    case 13: case 18: case 32: case 33: case 48: case 65: case 67: case 68: case 70: case 72: case 75: case 76:
    case 77: case 78: case 80: case 82: case 88: case 89: case 92: case 93: case 95: case 152: case 154:
    case 184: case 185: case 210:
      return make_more_board;
    default: return nullptr;
  }
  // clang-format on
}

}  // namespace

std::expected<std::unique_ptr<Mapper>, LoadError> create_mapper(Cartridge cart) {
  const RomHeader& h = cart.header;
  MakeBoard make = board_for(h.mapper);
  if (!make) return std::unexpected(LoadError::unsupported_mapper(h.mapper));

  BoardBase base;
  if (cart.chr_rom.empty()) {
    // RAM sizes come from 4-bit shift counts (at most 2 MiB each).
    base.chr_ram.assign(std::max<uint64_t>(h.chr_ram_size + h.chr_nvram_size, 8192), 0);
  }
  base.prg_ram.assign(h.prg_ram_size + h.prg_nvram_size, 0);
  if (h.mirroring == Mirroring::FourScreen) base.vram.assign(2048, 0);
  base.prg_rom = std::move(cart.prg_rom);
  base.chr_rom = std::move(cart.chr_rom);
  base.header = h;
  base.battery = h.battery;
  base.dirty = false;
  base.mirroring = h.mirroring;
  cart.trainer.reset();
  return make(std::move(base));
}

}  // namespace nes
