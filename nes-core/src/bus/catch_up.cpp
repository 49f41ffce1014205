#include "bus/catch_up.h"

#include "mappers/mapper.h"
#include "ppu/ppu.h"

namespace nes {

void PpuCatchUp::run_to(uint64_t limit, Ppu& ppu, Mapper& board, uint64_t cpu_cycle) {
  const uint64_t dots = (limit - clock) / divider;
  ppu.line_clock = clock - ppu.dot * divider;
  board.fetch_clock.now_cycle = cpu_cycle;
  ppu.run(static_cast<uint32_t>(dots), board);
  clock += dots * divider;
}

// The NMI line moves only at dot 1 of the VBlank and pre-render lines (and
// by register accesses, which bring the picture processor up to date first).
// The skipped dot of odd frames is not counted, so the plan is at most one
// dot early, never late.
void PpuCatchUp::plan(const Ppu& ppu, uint64_t irq_quiet_dots) {
  const uint64_t line_dots = 341;
  const uint64_t frame_dots = (uint64_t{ppu.prerender_line} + 1) * line_dots;
  const uint64_t now = uint64_t{ppu.scanline} * line_dots + ppu.dot;
  uint64_t ahead = frame_dots;
  // Both dots lie inside the frame, so the wrap is one subtraction: a
  // division here (a hundred plans a frame on IRQ boards) was the cost.
  for (const uint32_t line : {ppu.vblank_line, ppu.prerender_line}) {
    const uint64_t at = uint64_t{line} * line_dots + 1;
    uint64_t k = at + frame_dots - now;
    if (k >= frame_dots) k -= frame_dots;
    if (k < ahead) ahead = k;
  }
  if (irq_quiet_dots < ahead) ahead = irq_quiet_dots;
  // Dot k ahead (0 = the next one) runs once master_clock - 1 reaches
  // clock + (k + 1) * divider.
  const uint64_t dots = ahead == 0 ? 1 : ahead;
  event = clock + dots * divider + 1;
  if (in_stretch) due = event;
}

}  // namespace nes
