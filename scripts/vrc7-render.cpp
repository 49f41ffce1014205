// Renders a ROM's sound for scripts/vrc7-spectra.sh: the machine's 48 kHz
// output samples of a number of frames, one channel, as 16-bit little-endian
// numbers. Built by that script against a build's console library, so that
// two builds can be heard side by side.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/nes.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROM FRAMES OUT.s16\n", argv[0]);
    return 2;
  }
  auto nes = nes::Nes::from_path(argv[1]);
  if (!nes) {
    std::fprintf(stderr, "error: %s\n", nes.error().full().c_str());
    return 2;
  }
  const long frames = std::strtol(argv[2], nullptr, 10);
  std::vector<uint32_t> words;
  for (long f = 0; f < frames; ++f) nes->step_frame();
  nes->take_samples(words);
  std::vector<int16_t> left(words.size());
  for (size_t i = 0; i < words.size(); ++i) left[i] = static_cast<int16_t>(words[i] & 0xFFFF);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || std::fwrite(left.data(), sizeof left[0], left.size(), out) != left.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "error: writing %s\n", argv[3]);
    return 2;
  }
  return 0;
}
