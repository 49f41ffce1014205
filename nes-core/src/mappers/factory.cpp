// Turns a parsed cartridge into its board: the common memories first, then
// the board type chosen by mapper number.
#include "mappers/boards.h"

namespace nes {

namespace {

using MakeBoard = BoardResult (*)(BoardBase);

MakeBoard board_for(uint16_t mapper) {
  for (const BoardMaker& maker : kBoardMakers) {
    if (maker.mapper == mapper) return maker.make;
  }
  return nullptr;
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
