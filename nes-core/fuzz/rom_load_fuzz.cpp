// libFuzzer target: loading a ROM file from arbitrary bytes (plain images and
// ZIP archives, header parsing, board construction), running a few frames,
// and a save-state round trip that must give the same image back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/nes.h"

namespace {

const std::string& scratch_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/larkspire-rom-fuzz-" + std::to_string(::getpid()) + ".nes";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratch_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  auto nes = nes::Nes::from_path(path);
  if (!nes) return 0;
  for (int i = 0; i < 3; ++i) nes->step_frame();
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
