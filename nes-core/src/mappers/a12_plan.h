// How soon a counter clocked by filtered rises of PPU A12 can raise its IRQ,
// worked out from the fetch pattern; shared by the boards that count so.
#pragma once

#include <cstdint>

#include "mappers/mapper.h"

namespace nes {

// Dots, from the next one, in which fewer than `clocks` (at least 1)
// counted rises can happen; a lower bound. A counted rise needs the line low
// for 4 CPU cycles since the last fall, so counted rises lie at least 10
// dots apart. With 8x8 sprites from $1000 and the background from $0000
// (the usual arrangement) A12 is high only in the sprite pattern fetches,
// dots 261-319 of the visible and pre-render lines, and the lows between
// them are too short: one counted rise per such line at most, no earlier
// than its dot 261.
inline uint64_t a12_quiet_dots(const RenderView& view, uint64_t clocks) {
  if (view.cpu_fetch) return (clocks - 1) * 9;
  const uint64_t last = view.prerender_line;
  const bool fetching = view.scanline < 240 || view.scanline == last;
  if ((view.ctrl & 0x38) == 0x08) {
    // Lines counted from the pre-render line: fetching line k of the frame
    // (0 the pre-render line, 1-240 lines 0-239), frame w ahead, stands at
    // line k + w * (last + 1) of this count.
    const uint64_t now_line = view.scanline == last ? 0 : uint64_t{view.scanline} + 1;
    const uint64_t now = now_line * 341 + view.dot;
    uint64_t k = fetching ? now_line + (view.dot > 319 ? 1 : 0) : 241;
    k += clocks - 1;
    const uint64_t frames = k / 241;
    const uint64_t at = ((k % 241) + frames * (last + 1)) * 341 + 261;
    // Odd frames may drop a dot at the end of their pre-render line.
    const uint64_t slack = frames + 1;
    return at > now + slack ? at - now - slack : 0;
  }
  uint64_t quiet = (clocks - 1) * 9;
  if (!fetching) quiet += (last - view.scanline) * 341 - view.dot;
  return quiet;
}

// Counted rises until a counter that reloads from `latch` when it stands
// at 0 or a reload is asked for, and raises its IRQ on reaching 0, gets
// there.
inline uint64_t a12_clocks_to_irq(uint64_t counter, uint64_t latch, bool reload) {
  uint64_t clocks = counter;
  if (reload || counter == 0) clocks = latch + (latch != 0);
  return clocks == 0 ? 1 : clocks;
}

}  // namespace nes
