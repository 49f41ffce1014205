// libFuzzer target: loading a ROM file from arbitrary bytes (plain images and
// ZIP archives, header parsing, board construction), running a frame, and a
// save-state round trip that must give the same image back. One frame: the
// frames are most of an input's time, and one already runs the board's code
// through rendering, interrupts and sound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/nes.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchFile file("rom.nes");
  if (!file.write(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;

  auto nes = nes::Nes::from_path(file.path());
  if (!nes) return 0;
  nes->step_frame();
  nes->bus.apu.samples.clear();
  const auto image = nes->save_state();
  if (auto back = nes->load_state(image); !back) {
    std::fprintf(stderr, "machine's own image refused: %s\n", back.error().message().c_str());
    std::abort();
  }
  if (nes->save_state() != image) {
    std::fprintf(stderr, "save-state round trip changed the machine\n");
    std::abort();
  }
  return 0;
}
