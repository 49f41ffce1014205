#include "core/nes.h"

#include <utility>

#include "cart/cartridge.h"
#include "cart/rom_file.h"

namespace nes {

Nes::Nes(Region r, std::unique_ptr<Mapper> board, uint32_t c) : bus(r, std::move(board)), crc(c), region(r) {
  bus.apu.samples.reserve(kSampleCapacity);
  cpu.step(bus);  // the pending reset sequence
}

base::Result<Nes> Nes::from_path(std::string_view path) {
  base::Result<std::vector<uint8_t>> bytes = read_rom_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return from_image(*bytes);
}

base::Result<Nes> Nes::from_image(std::span<const uint8_t> image) {
  std::expected<Cartridge, LoadError> cart = parse_ines(image);
  if (!cart) return base::fail(cart.error().message(), cart.error());
  // A cartridge without a region of its own runs as NTSC.
  const Region region = cart->header.region.value_or(Region::Ntsc);
  const uint32_t crc = cart->crc32;
  std::vector<uint8_t> trainer;
  if (cart->trainer) trainer = std::move(*cart->trainer);
  cart->trainer.reset();
  std::expected<std::unique_ptr<Mapper>, LoadError> board = create_mapper(std::move(*cart));
  if (!board) return base::fail(board.error().message(), board.error());

  // The trainer belongs at $7000-$71FF of the PRG RAM. It goes straight into
  // the RAM rather than through the board's write port: several boards decode
  // registers in that range, and writing it there would scramble their banks.
  std::vector<uint8_t>& ram = (*board)->board_mut().prg_ram;
  if (!ram.empty()) {
    for (size_t i = 0; i < trainer.size(); ++i) ram[(0x1000 + i) % ram.size()] = trainer[i];
  }
  trainer = {};

  // Reset runs in the constructor, after the trainer is in place.
  return Nes(region, std::move(*board), crc);
}

void Nes::reset() {
  bus.ppu.reset();
  bus.apu.reset();
  cpu.reset_pending = true;
  cpu.step(bus);
}

void Nes::step_frame() {
  bus.ppu.frame_done = false;
  bus.begin_stretch();
  cpu.run(bus, bus.ppu.frame_done);
  bus.end_stretch();
}

bool Nes::step_frame_noting_jam() {
  bus.ppu.frame_done = false;
  bus.begin_stretch();
  // Stopped short of the frame's end only by a jam; a jammed CPU stays
  // jammed until the frame ends.
  if (!cpu.jammed) cpu.run(bus, bus.ppu.frame_done, true);
  const bool jam = !bus.ppu.frame_done;
  if (jam) cpu.run(bus, bus.ppu.frame_done);
  bus.end_stretch();
  return jam;
}

void Nes::take_samples(std::vector<uint32_t>& out) {
  bus.apu.flush_samples();
  out.insert(out.end(), bus.apu.samples.begin(), bus.apu.samples.end());
  bus.apu.samples.clear();
}

BeamPosition projected_beam(const Bus& bus) {
  uint64_t dot = bus.ppu.dot + (bus.master_clock - bus.ppu_clock()) / bus.ppu_divider;
  uint64_t line = bus.ppu.scanline;
  while (dot > 340) {
    dot -= 341;
    ++line;
  }
  const uint64_t prerender = bus.ppu.prerender_line;
  if (line > prerender) line -= prerender + 1;
  return {static_cast<uint32_t>(line), static_cast<uint32_t>(dot)};
}

}  // namespace nes
