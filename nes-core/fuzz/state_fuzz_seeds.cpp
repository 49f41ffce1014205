// Writes the seed corpus of the save-state fuzzer: images of every fuzz
// machine taken inside a frame, with an OAM DMA or a DMC fetch pending, and
// after some frames.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_machines.h"

namespace {

void write(const std::filesystem::path& dir, int machine, const char* what, const std::vector<uint8_t>& image) {
  const auto path = dir / ("m" + std::to_string(machine) + "-" + what + ".state");
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

template <class Pred>
bool step_until(nes::Nes& nes, Pred pred) {
  for (int i = 0; i < 200000; ++i) {
    nes.cpu.step(nes.bus);
    if (pred()) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: state-fuzz-seeds OUTPUT_DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  int index = 0;
  for (auto& m : nes::fuzz::build_machines()) {
    nes::Nes& nes = *m;
    write(dir, index, "start", nes.save_state());
    if (step_until(nes, [&] { return nes.bus.ppu.scanline == 120; })) write(dir, index, "midframe", nes.save_state());
    if (step_until(nes, [&] { return nes.bus.oam_dma_page.has_value(); }))
      write(dir, index, "oamdma", nes.save_state());
    if (step_until(nes, [&] { return nes.bus.apu.dmc.dma_request; })) write(dir, index, "dmc", nes.save_state());
    for (int i = 0; i < 20; ++i) nes.step_frame();
    write(dir, index, "later", nes.save_state());
    ++index;
  }
  std::printf("%d machines\n", index);
  return 0;
}
