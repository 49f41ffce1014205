// libFuzzer target: `Nes::load_state` on arbitrary bytes. A refused image
// must leave the machine exactly as it was; an accepted one must be a state
// the console can be in: it runs, and the machine's own image loads back to
// itself, before and after two frames of play.
// The machine is chosen by the CRC field of the image, so mutated seeds keep
// reaching the board they came from.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_machines.h"

namespace {

struct Slot {
  std::unique_ptr<nes::Nes> nes;
  std::vector<uint8_t> start;  // image the machine returns to after each input
};

std::vector<Slot>& slots() {
  static std::vector<Slot> all = [] {
    std::vector<Slot> out;
    for (auto& m : nes::fuzz::build_machines()) {
      auto image = m->save_state();
      out.push_back({std::move(m), std::move(image)});
    }
    return out;
  }();
  return all;
}

}  // namespace

// Building every machine takes seconds under the sanitizers: do it before
// the first input, so it never counts against the per-input time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  slots();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& all = slots();
  if (all.empty()) return 0;
  Slot* slot = &all[0];
  if (size >= 12) {
    const uint32_t crc =
        uint32_t{data[8]} | uint32_t{data[9]} << 8 | uint32_t{data[10]} << 16 | uint32_t{data[11]} << 24;
    for (auto& s : all) {
      if (s.nes->crc == crc) {
        slot = &s;
        break;
      }
    }
  }
  nes::Nes& nes = *slot->nes;
  const auto before = nes.save_state();
  const auto result = nes.load_state(std::span(data, size));
  if (!result) {
    if (nes.save_state() != before) {
      std::fprintf(stderr, "refused load (%s) changed the machine\n", result.error().message().c_str());
      std::abort();
    }
    return 0;
  }
  // A machine whose clocks come within two frames (and room to spare) of
  // the loader's limit runs past it, and its image two frames on is
  // refused; no console lives that long (some 80,000 years of play).
  constexpr uint64_t kNearLimit = nes::StateError::kClockLimit - (uint64_t{1} << 22);
  const bool near_limit = nes.bus.master_clock >= kNearLimit || nes.bus.cpu_cycles * nes.bus.cpu_divider >= kNearLimit;
  for (int round = 0; round < (near_limit ? 1 : 2); ++round) {
    if (round == 1) {
      // A frame always ends unless the loaded beam or clocks are out of
      // bounds.
      nes.step_frame();
      nes.step_frame();
      nes.bus.apu.samples.clear();
    }
    const auto image = nes.save_state();
    if (const auto again = nes.load_state(image); !again) {
      std::fprintf(stderr, "the machine's image %s refused: %s\n", round == 0 ? "after the load" : "two frames on",
                   again.error().message().c_str());
      std::abort();
    }
    if (nes.save_state() != image) {
      std::fprintf(stderr, "the machine's image %s loads to another\n",
                   round == 0 ? "after the load" : "two frames on");
      std::abort();
    }
  }
  if (const auto back = nes.load_state(slot->start); !back) {
    std::fprintf(stderr, "machine's own image refused: %s\n", back.error().message().c_str());
    std::abort();
  }
  return 0;
}
