// Per-region clock table: every chip copies the values it needs when the
// machine is built.
#pragma once

#include <array>
#include <cstdint>

#include "common/types.h"

namespace nes {

struct RegionTiming {
  uint32_t prerender_line;   // last scanline of a frame
  uint32_t vblank_line;      // scanline at whose dot 1 VBlank starts
  uint64_t master_clock_hz;  // master-clock rate
  uint64_t cpu_divider;      // master ticks per CPU cycle
  uint64_t ppu_divider;      // master ticks per PPU dot
  uint64_t read_part;        // ticks of a read cycle before the read happens
  uint64_t write_part;       // ticks of a write cycle before the write happens
};

inline constexpr std::array<RegionTiming, 3> kRegionTimings = {{
    {261, 241, 21'477'272, 12, 4, 5, 7},  // Ntsc
    {311, 241, 26'601'712, 16, 5, 7, 9},  // Pal
    {311, 291, 26'601'712, 15, 5, 7, 8},  // Dendy
}};

inline constexpr const RegionTiming& region_timing(Region region) {
  return kRegionTimings[static_cast<uint8_t>(region)];
}

}  // namespace nes
