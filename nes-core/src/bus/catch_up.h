// Chips clocked just in time. Inside a stretch of CPU steps the picture
// processor and the audio processor (with the board's ticks) may run behind
// the CPU. Each is brought up to the present where something can see it (a
// register access, a line it drives that can move, the stretch's end), and
// no later than its due time.
#pragma once

#include <cstdint>

#include "common/not_carried.h"

namespace nes {

class Mapper;
struct Ppu;

// When the picture processor must next be current: worked out again from
// where it stands, the region and the board, so a save state leaves it out.
struct PpuPlan {
  // Master clock from which it must be current: the next event inside a
  // stretch, 0 (always) outside one.
  uint64_t due = 0;
  // Master clock by which the next dot that can move the NMI line, or the
  // board's IRQ line through its fetches, must have run; 0 when unknown.
  uint64_t event = 0;
  uint64_t divider = 4;  // master ticks per dot
  // The board lets it fall behind inside stretches at all.
  bool lazy = false;
  // The board's IRQ rises through rendering fetches: its next possible rise
  // is an event too.
  bool plans_irq = false;
  bool in_stretch = false;
};

// The picture processor behind the master clock.
struct PpuCatchUp : NotCarried<PpuPlan> {
  // Master clock up to which the dots have run (saved with the bus).
  uint64_t clock = 0;

  bool operator==(const PpuCatchUp&) const = default;

  // Whether a dot is due by master clock `limit`.
  [[gnu::always_inline]] bool behind(uint64_t limit) const { return clock + divider <= limit; }
  // Runs the dots due by `limit`, the board's fetch clock told the CPU
  // cycle `cpu_cycle`.
  void run_to(uint64_t limit, Ppu& ppu, Mapper& board, uint64_t cpu_cycle);
  // Works out `event` from where the picture processor stands (and `due`
  // with it inside a stretch). `irq_quiet_dots` is the board's answer of
  // how many dots its IRQ cannot rise in, asked when `plans_irq`.
  void plan(const Ppu& ppu, uint64_t irq_quiet_dots);
};

// The audio processor and the board's ticks behind the CPU: quiet cycles
// only count themselves, and the cycles they skipped run at once when the
// next busy cycle comes or something reads what they move.
struct ApuCatchUp {
  // CPU cycle up to which the audio processor has been clocked.
  uint64_t done = 0;
  // The byte the last skipped cycle left on the CPU's buses.
  uint8_t bus = 0;

  uint64_t behind(uint64_t cpu_cycles) const { return cpu_cycles - done; }
};

}  // namespace nes
