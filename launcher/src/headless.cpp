#include "headless.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "pixels/png_export.h"

namespace larkspire {

namespace {

constexpr uint16_t kStatus = 0x6000;
constexpr uint8_t kRunning = 0x80;
constexpr uint8_t kResetRequest = 0x81;

bool has_signature(const nes::Nes& nes) {
  return nes.bus.peek(0x6001) == 0xDE && nes.bus.peek(0x6002) == 0xB0 && nes.bus.peek(0x6003) == 0x61;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes UTF-8; each maximal subpart of an ill-formed sequence becomes one
// U+FFFD, as the Unicode standard recommends.
std::vector<uint32_t> decode_lossy(std::span<const uint8_t> s) {
  std::vector<uint32_t> cps;
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b0 = s[i];
    if (b0 < 0x80) {
      cps.push_back(b0);
      ++i;
      continue;
    }
    size_t need = 0;
    uint32_t cp = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      cp = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      cps.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = 1;
    bool ok = true;
    for (; j <= need; ++j) {
      if (i + j >= s.size()) {
        ok = false;
        break;
      }
      const uint8_t b = s[i + j];
      const uint8_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (b < l || b > h) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok) {
      cps.push_back(cp);
      i += need + 1;
    } else {
      cps.push_back(0xFFFD);
      i += j;  // the valid prefix is consumed as one unit
    }
  }
  return cps;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The machine a windowless run works on; a missing or unreadable ROM is
// reported on `err` as an error line.
base::Result<nes::Nes> machine_for(const Cli& cli, std::string_view flag, std::ostream& err) {
  if (!cli.rom) {
    err << "error: " << flag << " needs a ROM\n";
    return base::fail(std::string(flag) + " needs a ROM");
  }
  auto built = nes::Nes::from_path(*cli.rom);
  if (!built) err << "error: " << built.error().full() << "\n";
  return built;
}

}  // namespace

uint64_t frame_hash(std::span<const uint16_t> frame) {
  std::vector<uint8_t> bytes;
  bytes.reserve(frame.size() * 2);
  for (uint16_t v : frame) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return XXH3_64bits(bytes.data(), bytes.size());
}

std::string clean_result_text(std::span<const uint8_t> bytes) {
  std::vector<uint32_t> cps = decode_lossy(bytes);
  size_t begin = 0, end = cps.size();
  while (begin < end && is_white_space(cps[begin])) ++begin;
  while (end > begin && is_white_space(cps[end - 1])) --end;
  std::string out;
  for (size_t i = begin; i < end; ++i) append_utf8(out, cps[i]);
  return out;
}

std::string test_rom_text(const nes::Nes& nes) {
  std::vector<uint8_t> bytes;
  for (uint32_t addr = 0x6004; addr < 0x7FFF; ++addr) {
    const uint8_t b = nes.bus.peek(static_cast<uint16_t>(addr));
    if (b == 0) break;
    bytes.push_back(b);
  }
  return clean_result_text(bytes);
}

int run_headless(const Cli& cli, std::ostream& out, std::ostream& err) {
  auto built = machine_for(cli, "--headless", err);
  if (!built) return 2;
  nes::Nes& nes = *built;

  uint32_t frames_run = 0;
  bool reset_pending = false;
  uint32_t reset_frame = 0;
  bool just_reset = false;
  bool ended_by_result = false;
  const bool debug_reset = std::getenv("NES_DEBUG_RESET") != nullptr;

  for (uint32_t i = 0; i < cli.frames; ++i) {
    if (reset_pending && i == reset_frame) {
      if (debug_reset) err << fmt::format("reset at frame {}: {}\n", i, nes.status_line());
      nes.reset();
      just_reset = true;
      reset_pending = false;
    }
    const bool jammed = nes.step_frame_noting_jam();
    frames_run = i + 1;
    nes.discard_samples();

    const bool signature = has_signature(nes);
    if (just_reset && !(signature && nes.bus.peek(kStatus) == kResetRequest)) just_reset = false;
    if (signature) {
      const uint8_t status = nes.bus.peek(kStatus);
      if (status == kResetRequest) {
        if (!reset_pending && !just_reset) {
          // 64-bit sum: a request near the top of the range stays beyond the limit.
          const uint64_t at = uint64_t{i} + 7;
          if (at <= UINT32_MAX) {
            reset_frame = static_cast<uint32_t>(at);
            reset_pending = true;
          }
          just_reset = false;
        }
      } else if (status != kRunning) {
        ended_by_result = true;
        break;
      }
    }
    if (jammed) break;
  }

  enum class Verdict { None, Pass, Fail } verdict = Verdict::None;
  std::string message;
  if (has_signature(nes)) {
    const uint8_t status = nes.bus.peek(kStatus);
    const std::string text = test_rom_text(nes);
    if (ended_by_result && status == 0) {
      verdict = Verdict::Pass;
      message = text;
    } else if (ended_by_result) {
      verdict = Verdict::Fail;
      message = fmt::format("status ${:02X}: {}", status, text);
    } else {
      verdict = Verdict::Fail;
      message = fmt::format("no result after {} frames (status ${:02X}): {}", frames_run, status, text);
    }
  }

  out << fmt::format("frames={} fb_hash={:016x}\n", frames_run, frame_hash(nes.bus.ppu.frame_buffer)) << std::flush;
  if (cli.dump_screen) {
    auto written = write_png(*cli.dump_screen, nes.bus.ppu.frame_buffer);
    if (!written) {
      err << "error: " << written.error().full() << "\n";
      return 2;
    }
    out << "screen: " << *cli.dump_screen << "\n";
  }
  if (verdict == Verdict::Pass) out << "blargg: PASS (" << message << ")\n";
  if (verdict == Verdict::Fail) out << "blargg: FAIL (" << message << ")\n";
  out << std::flush;
  return verdict == Verdict::Fail ? 1 : 0;
}

int run_bench(const Cli& cli, std::ostream& out, std::ostream& err) {
  auto built = machine_for(cli, "--bench", err);
  if (!built) return 2;
  nes::Nes& nes = *built;
  const uint32_t n = cli.bench.value_or(0);
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < n; ++i) {
    nes.step_frame();
    nes.discard_samples();
  }
  const auto t1 = std::chrono::steady_clock::now();
  const auto ns = t1 > t0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count() : 0;
  const double secs = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  const double fps = static_cast<double>(n) / secs;
  out << fmt::format("{} frames in {:.2f}s = {:.1f} fps (hash {:016x})\n", n, secs, fps, frame_hash(nes.bus.ppu.frame_buffer))
      << std::flush;
  return 0;
}

}  // namespace larkspire
