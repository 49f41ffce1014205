/*
 * Names and writes a PNG of the console's frame buffer, and formats the console's registers as
 * text. The file name is worked out from the path's text and the frame counter, so a screenshot
 * needs no state beyond the console and the ROM path.
 */
#include "app/screenshots.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/path_names.h"
#include "base/print.h"
#include "pixels/png_export.h"

namespace larkspire {

std::filesystem::path screenshot_path(const std::filesystem::path& rom_path, uint64_t frame) {
  std::string text = rom_path.string();
  // The stem's own bytes: two ROM names never share a screenshot's.
  const auto stem = base::file_stem(text);
  const std::string name = fmt::format("{}-{}.png", stem ? std::string(*stem) : std::string("nes"), frame);
  if (!base::file_name(text)) return rom_path / name;
  while (text.size() > 1 && base::is_separator(text.back())) text.pop_back();
  // The parent of "roms/a.nes/" is "roms/a.nes", so trailing separators have to go first for the
  // picture to land in "roms".
  return std::filesystem::path(text).parent_path() / name;
}

base::Result<std::filesystem::path> save_screenshot(const nes::Nes& console, const std::filesystem::path& rom_path) {
  // A second screenshot while the console stands on the same frame goes to the same path.
  std::filesystem::path path = screenshot_path(rom_path, console.bus.ppu.frame);
  auto written = write_png(path.string(), console.bus.ppu.frame_buffer);
  if (!written) return std::unexpected(std::move(written.error()));
  return path;
}

std::string register_dump(const nes::Nes& console) {
  const auto& bus = console.bus;
  const auto& ppu = bus.ppu;
  std::string out = fmt::format("--- frame {} cycle {} ---\n", ppu.frame, bus.cpu_cycles);
  out += console.status_line() + "\n";
  out += fmt::format("PPUCTRL {:02X} PPUMASK {:02X} v {:04X} t {:04X} x {} w {} OAMADDR {:02X}\n", ppu.ctrl, ppu.mask,
                     ppu.v, ppu.t, ppu.fine_x, ppu.write_toggle ? 1 : 0, ppu.oam_addr);
  out += fmt::format("APU status {:02X} frame IRQ {}\n", bus.apu.peek_status(), bus.apu.frame_irq ? 1 : 0);
  out += console.trace_line() + "\n";
  return out;
}

void dump_registers(const nes::Nes& console) {
  const std::string text = register_dump(console);
  base::print_text(stdout, text);
}

}  // namespace larkspire
