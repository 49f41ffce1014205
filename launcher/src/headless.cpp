/*
 * Runs a ROM without a window, either for a set number of frames or against the clock. Both runs
 * get their machine from machine_for, step it frame by frame while dropping the sound, and print a
 * hash of the last picture. A headless run also watches a status byte in the machine's memory, by
 * which a test ROM can ask for a reset or report its result. Exit code 2 stands for a run that
 * could not start or deliver its output, 1 for a failed or unfinished test.
 */
#include "headless.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "pixels/png_export.h"
#include "prefs/write_atomic.h"
#include "text/utf8.h"

namespace larkspire {

namespace {

// These count only behind the signature. $80 lets the run go on and $81 asks for a reset; any
// other status ends it, zero as a pass and the rest as a failure.
constexpr uint16_t kStatus = 0x6000;
constexpr uint8_t kRunning = 0x80;
constexpr uint8_t kResetRequest = 0x81;

// Without these three bytes a game that merely holds 0 at $6000 would be taken for a passed test.
bool has_signature(const nes::Nes& nes) {
  return nes.bus.peek(0x6001) == 0xDE && nes.bus.peek(0x6002) == 0xB0 && nes.bus.peek(0x6003) == 0x61;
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

// A windowless run's result is its output: a run whose lines did not all
// reach standard output (a full disk, /dev/full) failed, and says so.
bool result_written(std::ostream& out, std::ostream& err) {
  out.flush();
  // Through stdio, a failed write may leave the stream itself unmarked.
  const bool failed = !out || (&out == &std::cout && std::ferror(stdout));
  if (failed) err << "error: the result could not be written to standard output\n";
  return !failed;
}

}  // namespace

uint64_t frame_hash(std::span<const uint16_t> frame) {
  std::vector<uint8_t> bytes;
  bytes.reserve(frame.size() * 2);
  // Shifting fixes the byte order whatever the host: entry 0x0123 is hashed as 23 01.
  for (uint16_t v : frame) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return XXH3_64bits(bytes.data(), bytes.size());
}

std::string clean_result_text(std::span<const uint8_t> bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) trellis::append_utf8(text, trellis::next_char(raw, i));
  return std::string(trellis::trim_white(text));
}

std::string test_rom_text(const nes::Nes& nes) {
  std::vector<uint8_t> bytes;
  // Memory without a zero byte ends the text after 8187 bytes.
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
  // A picture that could never be written is refused before any frame runs.
  std::optional<trellis::TypedOutput> screen;
  if (cli.dump_screen) {
    base::Result<trellis::TypedOutput> opened = trellis::TypedOutput::open(*cli.dump_screen);
    if (!opened) {
      err << "error: dump-screen: " << opened.error().full() << "\n";
      return 2;
    }
    screen.emplace(std::move(*opened));
  }

  uint32_t frames_run = 0;
  bool reset_pending = false;
  uint32_t reset_frame = 0;
  // Set by a reset until the status is seen to change. The $81 that asked for it may still be in
  // memory afterwards and would otherwise schedule another reset.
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
        // A request seen with i at 10 sets the reset for 17, so six whole frames, 11 to 16, run in
        // between; while it is pending, the same $81 does not move it.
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
    // Tested after the status, so a result stored in the frame that jammed still counts.
    if (jammed) break;
  }

  enum class Verdict { None, Pass, Fail } verdict = Verdict::None;
  std::string message;
  // Without the signature there is no verdict and no test failure to report. With it, a run that
  // ended at the frame limit or by a jam counts as failed.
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

  // Goes out before the picture is written, so the hash is there even if that fails.
  out << fmt::format("frames={} fb_hash={:016x}\n", frames_run, frame_hash(nes.bus.ppu.frame_buffer)) << std::flush;
  if (screen) {
    base::Result<void> written = [&]() -> base::Result<void> {
      base::Result<std::vector<uint8_t>> png = encode_frame_png(nes.bus.ppu.frame_buffer);
      if (!png) return std::unexpected(std::move(png.error()));
      return screen->write(*png);
    }();
    if (!written) {
      err << "error: dump-screen: " << written.error().full() << "\n";
      return 2;
    }
    out << "screen: " << *cli.dump_screen << "\n";
  }
  if (verdict == Verdict::Pass) out << "blargg: PASS (" << message << ")\n";
  if (verdict == Verdict::Fail) out << "blargg: FAIL (" << message << ")\n";
  // Lost output outranks the verdict: even a failed test then returns 2, not 1.
  if (!result_written(out, err)) return 2;
  return verdict == Verdict::Fail ? 1 : 0;
}

int run_bench(const Cli& cli, std::ostream& out, std::ostream& err) {
  auto built = machine_for(cli, "--bench", err);
  if (!built) return 2;
  nes::Nes& nes = *built;
  const uint32_t n = cli.bench.value_or(0);
  const auto t0 = std::chrono::steady_clock::now();
  // Only stepping and dropping samples is timed; the hash is computed after the second clock
  // reading.
  for (uint32_t i = 0; i < n; ++i) {
    nes.step_frame();
    nes.discard_samples();
  }
  const auto t1 = std::chrono::steady_clock::now();
  const auto ns = t1 > t0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count() : 0;
  const double secs = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  const double fps = static_cast<double>(n) / secs;
  out << fmt::format("{} frames in {:.2f}s = {:.1f} fps (hash {:016x})\n", n, secs, fps,
                     frame_hash(nes.bus.ppu.frame_buffer));
  return result_written(out, err) ? 0 : 2;
}

}  // namespace larkspire
