// Small helpers shared by the sound-unit tests.
#pragma once

#include <cstdint>

#include "apu/apu.h"

namespace nes::apu_test {

inline void run(Apu& apu, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) apu.tick();
}

// Ticks until the next tick starts at sequencer position `pos`.
inline void run_to_sequencer(Apu& apu, uint32_t pos) {
  while (apu.sequencer_cycle != pos) apu.tick();
}

// Completes every pending sample fetch from a fixed byte, as the bus would.
inline void serve_dmc(Apu& apu, uint8_t byte) {
  if (apu.dmc.dma_request) apu.dmc.fetch_done(byte, apu.cycles);
}

}  // namespace nes::apu_test
