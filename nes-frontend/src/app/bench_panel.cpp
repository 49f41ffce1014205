#include "app/bench_panel.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <span>

#include "apu/channels.h"
#include "base/saturate.h"
#include "pixels/display_palette.h"

namespace larkspire {

namespace {

using trellis::Rgb;
using trellis::TextStyle;

constexpr Rgb kBackground = Rgb::from_hex(0x141414);
constexpr Rgb kBright = Rgb::from_hex(0xEDE6D6);
constexpr Rgb kQuiet = Rgb::from_hex(0x9C958A);
constexpr Rgb kRule = Rgb::from_hex(0x2F2C27);
constexpr Rgb kAccent = Rgb::from_hex(0xE5483C);

constexpr TextStyle kHeading{18, 0.3f, kBright, 0, true};
constexpr TextStyle kCaption = trellis::caption_style(kQuiet);
constexpr TextStyle kStatus{11, 0, kQuiet, 4, false};
constexpr TextStyle kMono{10.5f, 0, kQuiet, 4, false};
constexpr TextStyle kMonoBright{10.5f, 0, kBright, 4, false};
constexpr TextStyle kMonoSmall{9.5f, 0, kQuiet, 4, false};

constexpr std::array<std::string_view, 5> kChannelNames = {"PULSE 1", "PULSE 2", "TRIANGLE", "NOISE", "DMC"};

// Text right-aligned so that it ends at `right`.
void draw_right(trellis::Canvas& c, float right, float top, std::string_view text, const TextStyle& style) {
  c.draw_text_top(right - c.fonts().measure(style, text), top, text, style);
}

// A heading with its caption after it.
void draw_heading(trellis::Canvas& c, float x, float top, std::string_view heading, std::string_view caption) {
  const float w = c.draw_text_top(x, top, heading, kHeading);
  c.draw_text_top(x + w + 10, top + 4, caption, kCaption);
}

// Eight named boxes for the bits of a byte, bit 7 first.
void draw_bits(trellis::Canvas& c, float y, float text_top, uint8_t value, std::span<const std::string_view> names) {
  for (int k = 0; k < 8; ++k) {
    const float x = 646.0f + 20.0f * k;
    const bool set = (value >> (7 - k)) & 1;
    TextStyle style = set ? kMonoBright : kMono;
    if (set) {
      c.fill_rect(x, y, 16, 16, kBright);
      style.colour = kBackground;
    } else {
      c.stroke_rect(x, y, 16, 16, 1, kRule);
    }
    const float w = c.fonts().measure(style, names[k]);
    c.draw_text_top(x + 8 - w / 2, text_top, names[k], style);
  }
}

std::string_view region_name(nes::Region r) {
  switch (r) {
    case nes::Region::Pal: return "PAL";
    case nes::Region::Dendy: return "DENDY";
    default: return "NTSC";
  }
}

// Decimal digits in groups of three from the right, without the toolkit's
// padding to six digits (a pitch of 440 Hz reads "440 Hz").
std::string grouped(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return out;
}

std::string trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::string trim_start(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

}  // namespace

std::string channel_pitch_label(uint16_t period, uint8_t length_counter, double cpu_hz) {
  if (period < 8 || length_counter == 0) return "silent";
  const double hz = std::round(cpu_hz / ((static_cast<double>(period) + 1.0) * 16.0));
  return grouped(base::saturate_cast<uint64_t>(hz)) + " Hz";
}

PpuPosition ppu_position(const nes::Nes& console) {
  const nes::BeamPosition beam = nes::projected_beam(console.bus);
  return {static_cast<int32_t>(beam.line), beam.dot};
}

uint8_t channel_level(const nes::Nes& console, unsigned channel) {
  const nes::Apu& apu = console.bus.apu;
  switch (channel) {
    case 0: return nes::pulse_output(apu.pulse1);
    case 1: return nes::pulse_output(apu.pulse2);
    case 2: return nes::triangle_output(apu.triangle);
    case 3: return nes::noise_output(apu.noise);
    case 4: return nes::dmc_output(apu.dmc);
    default: return 0;
  }
}

void draw_bench(trellis::Canvas& c, const BenchView& view, std::vector<BenchChannelRow>& bench_rows,
                unsigned bench_channel, uint8_t bench_muted) {
  const nes::Nes& nes = view.console;
  const nes::Bus& bus = nes.bus;
  const nes::Ppu& ppu = bus.ppu;
  const nes::Apu& apu = bus.apu;
  const nes::Cpu& cpu = nes.cpu;
  const float W = static_cast<float>(c.width());

  // 1-2. Background and header.
  c.clear(kBackground);
  bench_rows.clear();
  const std::string context = fmt::format("Developer view \u00b7 {} \u00b7 {} \u00b7 {}", view.board,
                                          view.save_kind == "battery" ? "BATT" : "NONE", region_name(nes.region));
  c.draw_header("D", "Bench", context, std::nullopt, bench_theme);

  // 3. Run state and beam position, top right.
  const PpuPosition pos = ppu_position(nes);
  const std::string_view state = view.paused ? "HALTED" : cpu.jammed ? "JAMMED" : "RUNNING";
  const std::string status = fmt::format("{}  FR {}  LINE {} DOT {}", state, grouped(ppu.frame), pos.line, pos.dot);
  const float status_x = W - 40 - c.fonts().measure(kStatus, status);
  c.draw_text_top(status_x, 21.65f, status, kStatus);
  c.fill_rect(status_x - 16, 24.65f, 8, 8, kAccent);

  // 4. Footer.
  const std::vector<trellis::FooterHint> hints = {
      {{"P"}, view.paused ? "Run" : "Halt"},
      {{"N"}, "Step frame"},
      {{"Tab"}, "Fast-forward"},
      {{"F1", "F3"}, "Save \u00b7 load"},
      {{"F4"}, "Reset"},
      {{"F10"}, "Dump registers"},
      {{"\u2191", "\u2193", "Z"}, "Toggle channel"},
  };
  c.draw_footer(hints, trellis::RightHint{"F12", "Close bench"}, bench_theme);

  // 5. The picture at double size, straight from the frame buffer (its
  // indices never reach bit 15, so they read the same as signed values).
  const DisplayPalette& palette = active_palette();
  if (ppu.frame_buffer.size() == 256 * 240) {
    const std::span<const int16_t> indices(reinterpret_cast<const int16_t*>(ppu.frame_buffer.data()),
                                           ppu.frame_buffer.size());
    c.blit_indexed(indices, 256, 240, palette.colours, 40, 73, 2);
  }
  c.draw_text_top(40, 561, fmt::format("{} \u00d7 {} \u00b7 {}\u00d7 \u00b7 nearest", 256, 240, 2), kMono);
  draw_right(c, 552, 561,
             fmt::format("host {:.2f} ms / frame \u00b7 paced {:.2f} ms", view.emulation_ms, view.frame_interval_ms),
             kMono);

  // 6-7. Palette RAM.
  const double cpu_hz = static_cast<double>(bus.master_clock_hz) / static_cast<double>(bus.cpu_divider);
  draw_heading(c, 40, 585, "Palette",
               fmt::format("{} HZ CPU \u00b7 {:.2f} FPS \u00b7 CYCLE {}",
                           grouped(base::saturate_cast<uint64_t>(std::round(cpu_hz))), view.frame_rate,
                           grouped(bus.cpu_cycles)));
  for (int i = 0; i < 32; ++i) {
    const uint8_t b = ppu.palette_ram[i] & 0x3F;
    const float x = 40.0f + 32.0f * (i % 16);
    const float y = 611.0f + 36.0f * (i / 16);
    c.fill_rect(x, y, 30, 20, Rgb::from_hex(palette.lookup(b)));
    c.draw_text_top(x, y + 22, fmt::format("{:02X}", b), kMonoSmall);
  }

  // 8-11. Picture processor.
  draw_heading(c, 600, 73, "Picture", fmt::format("PPUCTRL {:02X} \u00b7 PPUMASK {:02X}", ppu.ctrl, ppu.mask));
  static constexpr std::array<std::string_view, 8> kCtrlNames = {"V", "P", "H", "B", "S", "I", "N", "N"};
  static constexpr std::array<std::string_view, 8> kMaskNames = {"B", "G", "R", "s", "b", "M", "m", "G"};
  c.draw_text_top(600, 101, "CTRL", kMono);
  draw_bits(c, 99, 101, ppu.ctrl, kCtrlNames);
  c.draw_text_top(600, 123, "MASK", kMono);
  draw_bits(c, 121, 123, ppu.mask, kMaskNames);
  c.draw_text_top(
      600, 147, fmt::format("v {:04X}  t {:04X}  fine x {}  w {}", ppu.v, ppu.t, ppu.fine_x, ppu.write_toggle ? 1 : 0),
      kMonoBright);
  const bool bg = ppu.mask & 0x08, sprites = ppu.mask & 0x10;
  draw_right(c, W - 40, 147,
             bg && sprites ? "background + sprites"
             : bg          ? "background only"
             : sprites     ? "sprites only"
                           : "rendering off",
             kMono);
  c.draw_text_top(
      600, 165,
      fmt::format("sprites {} \u00b7 OAMADDR {:02X} \u00b7 NMI {}", (ppu.ctrl & 0x20) ? "8\u00d716" : "8\u00d78",
                  ppu.oam_addr, (ppu.ctrl & 0x80) ? "on" : "off"),
      kMono);

  // 12-13. Sound.
  std::string sound = fmt::format("{} HZ \u00b7 STATUS {:02X}", grouped(48000), apu.peek_status());
  if (view.underruns) sound += fmt::format(" \u00b7 DEVICE UNDERRUNS {}", *view.underruns);
  draw_heading(c, 600, 209, "Sound", sound);
  const float pitch = std::floor((W - 848) / 32);
  for (unsigned i = 0; i < 5; ++i) {
    const float y = 235.0f + 22.0f * i;
    const bool muted = (bench_muted >> i) & 1;
    c.fill_rect(600, y + 1, 14, 14, kBright);
    c.fill_rect(601.5f, y + 2.5f, 11, 11, kBackground);
    if (!muted) c.fill_rect(603.5f, y + 4.5f, 7, 7, kBright);
    bench_rows.push_back({600, y, 90, 22, i});
    TextStyle name = kMono;
    name.colour = i == bench_channel ? kAccent : kBright;
    c.draw_text_top(620, y + 2, kChannelNames[i], name);

    const unsigned most = i == 4 ? 127 : 15;
    const double level = std::min<unsigned>(channel_level(nes, i), most);
    const int lit = static_cast<int>(std::round(level / most * 32));
    if (pitch - 2 > 0) {
      for (int k = 0; k < 32; ++k) {
        const Rgb colour = muted || k >= lit ? kRule : k < 25 ? kBright : kAccent;
        c.fill_rect(700 + k * pitch, y + 3, pitch - 2, 10, colour);
      }
    }
    std::string right;
    switch (i) {
      case 0: right = channel_pitch_label(apu.pulse1.period, apu.pulse1.length.counter, cpu_hz); break;
      case 1: right = channel_pitch_label(apu.pulse2.period, apu.pulse2.length.counter, cpu_hz); break;
      case 2: right = fmt::format("length {}", apu.triangle.length.counter); break;
      case 3: right = fmt::format("length {}", apu.noise.length.counter); break;
      default: right = fmt::format("{} bytes left", apu.dmc.bytes_remaining); break;
    }
    draw_right(c, W - 40, y + 3, right, kMonoSmall);
  }

  // 14-16. CPU.
  draw_heading(c, 600, 371, "CPU", fmt::format("2A03 \u00b7 {} INSTRUCTIONS", grouped(cpu.instructions)));
  const std::array<std::pair<std::string_view, std::string>, 6> regs = {{
      {"A", fmt::format("{:02X}", cpu.a)},
      {"X", fmt::format("{:02X}", cpu.x)},
      {"Y", fmt::format("{:02X}", cpu.y)},
      {"S", fmt::format("{:02X}", cpu.s)},
      {"P", fmt::format("{:02X}", cpu.p)},
      {"PC", fmt::format("{:04X}", cpu.pc)},
  }};
  for (int k = 0; k < 6; ++k) {
    const float x = 600 + k * (W - 640) / 6;
    c.draw_text_top(x, 397, regs[k].first, kMono);
    TextStyle value = kMonoBright;
    if (k == 5) value.colour = kAccent;
    c.draw_text_top(x + 24, 397, regs[k].second, value);
  }
  static constexpr std::array<std::string_view, 8> kFlagNames = {"N", "V", "U", "B", "D", "I", "Z", "C"};
  c.draw_text_top(600, 425, "P", kMono);
  draw_bits(c, 423, 425, cpu.p, kFlagNames);

  // 17. The next instruction, split before its registers.
  c.fill_rect(592, 452, 2, 16, kAccent);
  const std::string trace = nes.trace_line();
  const std::size_t split = trace.find("A:");
  const std::string first = trim_end(split == std::string::npos ? trace : std::string_view(trace).substr(0, split));
  const std::string rest =
      split == std::string::npos ? std::string() : trim_start(std::string_view(trace).substr(split));
  TextStyle op = kMonoBright;
  op.colour = kAccent;
  c.draw_text_top(600, 453, c.fonts().ellipsize_end(op, first, W - 640), op);
  c.draw_text_top(600, 471, c.fonts().ellipsize_end(kMono, rest, W - 640), kMono);
}

}  // namespace larkspire
