// When a board's next tick that may move its level comes: the answer a
// board works out after a register write or a change of level holds, tick
// by tick, until that tick has run, so it is computed once and counted down.
#pragma once

#include <cstdint>
#include <limits>

namespace nes {

struct QuietPlan {
  uint64_t ticks = 0;  // ticks run since the board was built
  uint64_t next = 0;   // tick count after which the plan must be redone
  bool stale = true;   // redo before the next answer

  // Written comparison: two plans agree where either must be redone (it is
  // worked out again from the registers, which are compared), or where
  // both wait as long, forever included: the tick count itself only
  // measures.
  bool operator==(const QuietPlan& o) const {
    if (stale || o.stale) return true;
    if (forever() || o.forever()) return forever() == o.forever();
    return quiet() == o.quiet();
  }

  // The board's own answer: `quiet` ticks from now keep the level.
  void set(uint64_t quiet) {
    const uint64_t room = std::numeric_limits<uint64_t>::max() - ticks;
    next = quiet >= room ? std::numeric_limits<uint64_t>::max() : ticks + quiet + 1;
    stale = false;
  }
  uint64_t quiet() const { return next - ticks - 1; }
  // No tick moves the level until a register write does.
  bool forever() const { return next == std::numeric_limits<uint64_t>::max(); }
  // One real tick; the plan ends once the tick it waited for has run.
  void tick() {
    if (++ticks >= next) stale = true;
  }
  void skip(uint64_t n) { ticks += n; }
};

}  // namespace nes
