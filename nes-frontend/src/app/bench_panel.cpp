#include "app/bench_panel.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

// A caption's parts joined by " \u00b7 " into lines: the first beside its
// heading (`first_room` wide; empty when not even the first part fits),
// the others under it, each within `room`.
std::vector<std::string> caption_lines(trellis::FontSet& fonts, std::span<const std::string> parts, float first_room,
                                       float room) {
  std::vector<std::string> lines(1);
  float limit = first_room;
  for (const std::string& part : parts) {
    std::string& line = lines.back();
    const std::string joined = line.empty() ? part : line + " \u00b7 " + part;
    if (fonts.measure(kCaption, joined) <= limit) {
      line = joined;
      continue;
    }
    lines.emplace_back();
    limit = room;
    lines.back() = fonts.ellipsize_end(kCaption, part, room);
  }
  return lines;
}

// Where a heading's caption lines go: beside the heading, then one under
// another.
constexpr float kCaptionLine = 14;

// A heading with its caption lines; returns how much lower than one line
// the caption ends.
float draw_heading(trellis::Canvas& c, float x, float top, float width, std::string_view heading,
                   std::span<const std::string> parts) {
  const float w = c.draw_text_top(x, top, heading, kHeading);
  const std::vector<std::string> lines = caption_lines(c.fonts(), parts, width - w - 10, width);
  if (!lines[0].empty()) c.draw_text_top(x + w + 10, top + 4, lines[0], kCaption);
  for (std::size_t i = 1; i < lines.size(); ++i)
    c.draw_text_top(x, top + 4 + kCaptionLine * static_cast<float>(i), lines[i], kCaption);
  return kCaptionLine * static_cast<float>(lines.size() - 1);
}

// The height a heading's caption adds, as draw_heading lays it out.
float caption_extra(trellis::FontSet& fonts, float width, std::string_view heading,
                    std::span<const std::string> parts) {
  const float w = fonts.measure(kHeading, heading);
  return kCaptionLine * static_cast<float>(caption_lines(fonts, parts, width - w - 10, width).size() - 1);
}

// Eight named boxes for the bits of a byte, bit 7 first, from x + 46.
void draw_bits(trellis::Canvas& c, float x0, float y, float text_top, uint8_t value,
               std::span<const std::string_view> names) {
  for (int k = 0; k < 8; ++k) {
    const float x = x0 + 46.0f + 20.0f * k;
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

// The trace line's registers in lines of the column's width: whole where
// they fit, else broken before the beam position (or the cycle count),
// and cut only where no break fits.
std::vector<std::string> register_lines(trellis::FontSet& fonts, std::string_view rest, float width) {
  if (fonts.measure(kMono, rest) <= width) return {std::string(rest)};
  for (const std::string_view before : {"PPU:", "CYC:"}) {
    const std::size_t cut = rest.find(before);
    if (cut == std::string_view::npos) continue;
    std::string head = trim_end(rest.substr(0, cut));
    if (head.empty() || fonts.measure(kMono, head) > width) continue;
    return {std::move(head), fonts.ellipsize_end(kMono, rest.substr(cut), width)};
  }
  return {fonts.ellipsize_end(kMono, rest, width)};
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

namespace {

// The panel fills the window from 640x480 up: the picture at double size
// with the palette under it and the registers beside it where the window
// holds them, else the picture at its own size. The registers' captions
// and the trace line wrap in a narrow column and their rows draw closer on
// a low window; the palette goes under the picture, under the registers or
// between them, and where it fits nowhere whole, close under the picture
// with smaller swatches.
constexpr float kTop = 73;                   // the first row under the header
constexpr float kLeft = 40;                  // the picture's column
constexpr float kColumnGap = 48;             // between the picture and the registers
constexpr float kFooterGap = 8;              // kept free above the footer
constexpr float kLeastRegisters = 256;       // the narrowest register column
constexpr float kWideRegisters = 640;        // the register column of the wide panel
constexpr float kWidePalette = 16 * 32 - 2;  // sixteen swatches a row, wide apart
constexpr float kLeastRhythm = 0.75f;        // the closest the register rows draw
constexpr float kMostGiven = 12;             // what each gap before a heading gives up below that
constexpr float kCompactGap = 19;            // between the picture's info and a compact palette
constexpr float kInfoLine = 16;              // the picture's two info lines, stacked
constexpr float kTextHeight = 13;            // a mono line, for what ends a column

// The register column's rows, in the wide panel's units from its top.
struct RegisterRows {
  float ppu_caption = 0;  // extra caption lines of each heading
  float state_line = 0;   // the rendering state under the v line
  float sound_caption = 0;
  float cpu_caption = 0;
  float trace_wrap = 0;  // the trace's registers on a second line
  float given = 0;       // what the gaps before the Sound and CPU headings give up

  float ctrl() const { return 28 + ppu_caption; }
  float mask() const { return 50 + ppu_caption; }
  float v_line() const { return 74 + ppu_caption; }
  float sprites() const { return 92 + ppu_caption + state_line; }
  float sound() const { return 136 + ppu_caption + state_line - given; }
  float channel(unsigned i) const { return sound() + 26 + sound_caption + 22.0f * static_cast<float>(i); }
  float cpu() const { return sound() + 162 + sound_caption - given; }
  float registers() const { return cpu() + 26 + cpu_caption; }
  float flags() const { return registers() + 28; }
  float trace() const { return flags() + 28; }
  float trace_line(std::size_t i) const { return trace() + 18 * static_cast<float>(i + 1); }
  float end() const { return trace() + 18 + trace_wrap; }  // the last line's top
};

// The palette's swatches: sixteen to a row, two rows, wide or close, or
// compact (low, each label just under its swatch) where nothing else fits.
struct PaletteGrid {
  float pitch = 32;
  float swatch_w = 30;
  float swatch_h = 20;
  float row_pitch = 36;
  float label = 22;    // the label's top below its swatch's
  float heading = 26;  // the first row's top below the heading's, past one caption line

  static PaletteGrid for_width(float width) {
    if (width >= kWidePalette) return {};
    return {16, 14, 14, 30, 16};
  }
  static PaletteGrid compact() { return {16, 14, 9, 19, 7, 18}; }
  float height() const { return row_pitch + label + kTextHeight; }
};

struct PalettePlace {
  float x = 0, top = 0, width = 0;
  PaletteGrid grid;
};

}  // namespace

void draw_bench(trellis::Canvas& c, const BenchView& view, std::vector<BenchChannelRow>& bench_rows,
                unsigned bench_channel, uint8_t bench_muted) {
  const nes::Nes& nes = view.console;
  const nes::Bus& bus = nes.bus;
  const nes::Ppu& ppu = bus.ppu;
  const nes::Apu& apu = bus.apu;
  const nes::Cpu& cpu = nes.cpu;
  trellis::FontSet& fonts = c.fonts();
  const float W = static_cast<float>(c.width());
  const float bottom = static_cast<float>(c.height()) - 44 - kFooterGap;

  // The texts, before they are placed.
  const double cpu_hz = static_cast<double>(bus.master_clock_hz) / static_cast<double>(bus.cpu_divider);
  const std::string timing =
      fmt::format("host {:.2f} ms / frame \u00b7 paced {:.2f} ms", view.emulation_ms, view.frame_interval_ms);
  const auto size_text = [](uint32_t n) {
    return fmt::format("{} \u00d7 {} \u00b7 {}\u00d7 \u00b7 nearest", 256, 240, n);
  };
  const std::vector<std::string> palette_caption = {
      grouped(base::saturate_cast<uint64_t>(std::round(cpu_hz))) + " HZ CPU",
      fmt::format("{:.2f} FPS", view.frame_rate), "CYCLE " + grouped(bus.cpu_cycles)};
  const std::vector<std::string> ppu_caption = {fmt::format("PPUCTRL {:02X}", ppu.ctrl),
                                                fmt::format("PPUMASK {:02X}", ppu.mask)};
  std::vector<std::string> sound_caption = {grouped(48000) + " HZ", fmt::format("STATUS {:02X}", apu.peek_status())};
  if (view.underruns) sound_caption.push_back(fmt::format("DEVICE UNDERRUNS {}", *view.underruns));
  const std::vector<std::string> cpu_caption = {"2A03", grouped(cpu.instructions) + " INSTRUCTIONS"};
  const std::string v_line =
      fmt::format("v {:04X}  t {:04X}  fine x {}  w {}", ppu.v, ppu.t, ppu.fine_x, ppu.write_toggle ? 1 : 0);
  const bool bg = ppu.mask & 0x08, sprites = ppu.mask & 0x10;
  const std::string_view rendering = bg && sprites ? "background + sprites"
                                     : bg          ? "background only"
                                     : sprites     ? "sprites only"
                                                   : "rendering off";
  // The next instruction's trace line, split before its registers.
  const std::string trace = nes.trace_line();
  const std::size_t split = trace.find("A:");
  const std::string op_text = trim_end(split == std::string::npos ? trace : std::string_view(trace).substr(0, split));
  const std::string registers_text =
      split == std::string::npos ? std::string() : trim_start(std::string_view(trace).substr(split));

  // The picture's column at scale n: the info lines under the picture, one
  // when both fit side by side, and where the palette's heading would go.
  const auto info_stacked = [&](uint32_t n) {
    return fonts.measure(kMono, size_text(n)) + 16 + fonts.measure(kMono, timing) > 256.0f * n;
  };
  const auto info_last = [&](uint32_t n) { return kTop + 240.0f * n + 8 + (info_stacked(n) ? kInfoLine : 0); };
  const auto rows_for = [&](float width) {
    RegisterRows r;
    r.ppu_caption = caption_extra(fonts, width, "Picture", ppu_caption);
    if (fonts.measure(kMonoBright, v_line) + 16 + fonts.measure(kMono, rendering) > width) r.state_line = 18;
    r.sound_caption = caption_extra(fonts, width, "Sound", sound_caption);
    r.cpu_caption = caption_extra(fonts, width, "CPU", cpu_caption);
    r.trace_wrap = 18 * static_cast<float>(register_lines(fonts, registers_text, width).size() - 1);
    return r;
  };
  const auto palette_height = [&](float width, const PaletteGrid& grid) {
    return grid.heading + caption_extra(fonts, width, "Palette", palette_caption) + grid.height();
  };
  const auto whole_height = [&](float width) { return palette_height(width, PaletteGrid::for_width(width)); };
  const auto palette_at = [&](float x, float top, float width) {
    return PalettePlace{x, top, width, PaletteGrid::for_width(width)};
  };
  // The columns at picture scale n, when the picture and the registers fit:
  // the palette under the picture, else under the registers where they keep
  // their spacing, else in a column of its own between them, else (at the
  // picture's own size) compact under the picture, else nowhere.
  struct Columns {
    float registers_x = 0;
    std::optional<PalettePlace> palette;
  };
  const auto columns = [&](uint32_t n) -> std::optional<Columns> {
    const float picture_w = 256.0f * static_cast<float>(n);
    const float beside = kLeft + picture_w + kColumnGap;
    if (info_last(n) + kTextHeight > bottom || beside + kLeastRegisters > W - 40) return std::nullopt;
    const float under = info_last(n) + 24;
    if (under + whole_height(picture_w) <= bottom) return Columns{beside, palette_at(kLeft, under, picture_w)};
    const float below_registers = kTop + rows_for(W - 40 - beside).end() + kTextHeight + 24;
    if (below_registers + whole_height(W - 40 - beside) <= bottom)
      return Columns{beside, palette_at(beside, below_registers, W - 40 - beside)};
    // Wide apart only where the registers keep their own full width.
    constexpr std::pair<float, float> kBeside[] = {{kWidePalette, kWideRegisters}, {kLeastRegisters, kLeastRegisters}};
    for (const auto& [width, registers] : kBeside) {
      const float registers_x = beside + width + kColumnGap;
      if (registers_x + registers <= W - 40 && kTop + whole_height(width) <= bottom)
        return Columns{registers_x, palette_at(beside, kTop, width)};
    }
    const float compact_top = info_last(n) + kCompactGap;
    if (n == 1 && compact_top + palette_height(picture_w, PaletteGrid::compact()) <= bottom)
      return Columns{beside, PalettePlace{kLeft, compact_top, picture_w, PaletteGrid::compact()}};
    return Columns{beside, std::nullopt};
  };
  // Double size where everything fits with it.
  uint32_t n = 2;
  std::optional<Columns> cols = columns(2);
  if (!cols || !cols->palette) {
    n = 1;
    cols = columns(1);
  }
  if (!cols) cols = Columns{kLeft + 256 + kColumnGap, std::nullopt};  // smaller than 640x480
  const float left_w = 256.0f * static_cast<float>(n);
  const float rx = cols->registers_x;
  const float rw = W - 40 - rx;
  RegisterRows rows = rows_for(rw);
  // Where the rows run past the footer even at their closest, the gaps
  // before the Sound and CPU headings give up some more.
  const float rows_room = bottom - kTextHeight - kTop;
  rows.given = std::clamp((rows.end() - rows_room / kLeastRhythm) / 2, 0.0f, kMostGiven);
  const float rhythm = std::clamp(rows_room / rows.end(), kLeastRhythm, 1.0f);
  const auto ry = [&](float offset) { return kTop + rhythm * offset; };
  const std::optional<PalettePlace>& palette_place = cols->palette;

  // 1-2. Background and header, with the run state and beam position at
  // the top right behind a red light.
  c.clear(kBackground);
  bench_rows.clear();
  const std::string context = fmt::format("Developer view \u00b7 {} \u00b7 {} \u00b7 {}", view.board,
                                          view.save_kind == "battery" ? "BATT" : "NONE", region_name(nes.region));
  const PpuPosition pos = ppu_position(nes);
  const std::string_view state = view.paused ? "HALTED" : cpu.jammed ? "JAMMED" : "RUNNING";
  const std::string status = fmt::format("{}  FR {}  LINE {} DOT {}", state, grouped(ppu.frame), pos.line, pos.dot);
  c.draw_header("D", "Bench", context, trellis::HeaderStatus{status, true, 16}, bench_theme);
  c.fill_rect(W - 40 - fonts.measure(kStatus, status) - 16, 24.65f, 8, 8, kAccent);

  // 4. Footer.
  const trellis::RightHint close{"F12", "Close bench"};
  const std::vector<trellis::FooterHint> hints = {
      {{"P"}, view.paused ? "Run" : "Halt"},
      {{"N"}, "Step frame"},
      {{"Tab"}, "Fast-forward"},
      {{"F1", "F3"}, "Save \u00b7 load"},
      {{"F4"}, "Reset"},
      {{"F10"}, "Dump registers"},
      {{"\u2191", "\u2193", "Z"}, "Toggle channel"},
  };
  c.draw_footer(hints, close, bench_theme, view.message);

  // 5. The picture, straight from the frame buffer (its indices never reach
  // bit 15, so they read the same as signed values), and what it is.
  c.begin_panel("picture", kLeft, kTop, left_w, bottom - kTop);
  const DisplayPalette& palette = active_palette();
  if (ppu.frame_buffer.size() == 256 * 240) {
    const std::span<const int16_t> indices(reinterpret_cast<const int16_t*>(ppu.frame_buffer.data()),
                                           ppu.frame_buffer.size());
    c.blit_indexed(indices, 256, 240, palette.colours, static_cast<int32_t>(kLeft), static_cast<int32_t>(kTop), n);
  }
  const float info_top = kTop + 240.0f * static_cast<float>(n) + 8;
  c.draw_text_top(kLeft, info_top, size_text(n), kMono);
  if (info_stacked(n)) {
    c.draw_text_top(kLeft, info_top + kInfoLine, timing, kMono);
  } else {
    draw_right(c, kLeft + left_w, info_top, timing, kMono);
  }

  // 6-7. Palette RAM.
  if (palette_place) {
    const PalettePlace& p = *palette_place;
    c.begin_panel("palette", p.x, p.top, p.width, bottom - p.top);
    const float extra = draw_heading(c, p.x, p.top, p.width, "Palette", palette_caption);
    for (int i = 0; i < 32; ++i) {
      const uint8_t b = ppu.palette_ram[i] & 0x3F;
      const float x = p.x + p.grid.pitch * static_cast<float>(i % 16);
      const float y = p.top + p.grid.heading + extra + p.grid.row_pitch * static_cast<float>(i / 16);
      c.fill_rect(x, y, p.grid.swatch_w, p.grid.swatch_h, Rgb::from_hex(palette.lookup(b)));
      c.draw_text_top(x, y + p.grid.label, fmt::format("{:02X}", b), kMonoSmall);
    }
  }

  // 8-11. Picture processor.
  c.begin_panel("registers", rx, kTop, rw, bottom - kTop);
  draw_heading(c, rx, ry(0), rw, "Picture", ppu_caption);
  static constexpr std::array<std::string_view, 8> kCtrlNames = {"V", "P", "H", "B", "S", "I", "N", "N"};
  static constexpr std::array<std::string_view, 8> kMaskNames = {"B", "G", "R", "s", "b", "M", "m", "G"};
  c.draw_text_top(rx, ry(rows.ctrl()), "CTRL", kMono);
  draw_bits(c, rx, ry(rows.ctrl()) - 2, ry(rows.ctrl()), ppu.ctrl, kCtrlNames);
  c.draw_text_top(rx, ry(rows.mask()), "MASK", kMono);
  draw_bits(c, rx, ry(rows.mask()) - 2, ry(rows.mask()), ppu.mask, kMaskNames);
  c.draw_text_top(rx, ry(rows.v_line()), v_line, kMonoBright);
  draw_right(c, rx + rw, ry(rows.v_line() + rows.state_line), rendering, kMono);
  c.draw_text_top(
      rx, ry(rows.sprites()),
      fmt::format("sprites {} \u00b7 OAMADDR {:02X} \u00b7 NMI {}", (ppu.ctrl & 0x20) ? "8\u00d716" : "8\u00d78",
                  ppu.oam_addr, (ppu.ctrl & 0x80) ? "on" : "off"),
      kMono);

  // 12-13. Sound.
  draw_heading(c, rx, ry(rows.sound()), rw, "Sound", sound_caption);
  const float pitch = std::floor((rw - 208) / 32);
  for (unsigned i = 0; i < 5; ++i) {
    const float y = ry(rows.channel(i));
    const bool muted = (bench_muted >> i) & 1;
    c.fill_rect(rx, y + 1, 14, 14, kBright);
    c.fill_rect(rx + 1.5f, y + 2.5f, 11, 11, kBackground);
    if (!muted) c.fill_rect(rx + 3.5f, y + 4.5f, 7, 7, kBright);
    bench_rows.push_back({rx, y, 90, 22 * rhythm, i});
    TextStyle name = kMono;
    name.colour = i == bench_channel ? kAccent : kBright;
    c.draw_text_top(rx + 20, y + 2, kChannelNames[i], name);

    const unsigned most = i == 4 ? 127 : 15;
    const double level = std::min<unsigned>(channel_level(nes, i), most);
    const int lit = static_cast<int>(std::round(level / most * 32));
    if (pitch - 2 > 0) {
      for (int k = 0; k < 32; ++k) {
        const Rgb colour = muted || k >= lit ? kRule : k < 25 ? kBright : kAccent;
        c.fill_rect(rx + 100 + k * pitch, y + 3, pitch - 2, 10, colour);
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
    draw_right(c, rx + rw, y + 3, right, kMonoSmall);
  }

  // 14-16. CPU: six register cells across the column; in a narrow one the
  // values stand closer to their names, and PC's ends at the column's edge.
  draw_heading(c, rx, ry(rows.cpu()), rw, "CPU", cpu_caption);
  const std::array<std::pair<std::string_view, std::string>, 6> regs = {{
      {"A", fmt::format("{:02X}", cpu.a)},
      {"X", fmt::format("{:02X}", cpu.x)},
      {"Y", fmt::format("{:02X}", cpu.y)},
      {"S", fmt::format("{:02X}", cpu.s)},
      {"P", fmt::format("{:02X}", cpu.p)},
      {"PC", fmt::format("{:04X}", cpu.pc)},
  }};
  const float pc_width = fonts.measure(kMonoBright, regs[5].second);
  const float value_at = rw / 6 >= 24 + pc_width + 12 ? 24 : fonts.measure(kMono, regs[5].first) + 6;
  const float cell = std::min(rw / 6, (rw - value_at - pc_width - 1) / 5);
  for (int k = 0; k < 6; ++k) {
    const float x = rx + k * cell;
    c.draw_text_top(x, ry(rows.registers()), regs[k].first, kMono);
    TextStyle value = kMonoBright;
    if (k == 5) value.colour = kAccent;
    c.draw_text_top(x + value_at, ry(rows.registers()), regs[k].second, value);
  }
  static constexpr std::array<std::string_view, 8> kFlagNames = {"N", "V", "U", "B", "D", "I", "Z", "C"};
  c.draw_text_top(rx, ry(rows.flags()), "P", kMono);
  draw_bits(c, rx, ry(rows.flags()) - 2, ry(rows.flags()), cpu.p, kFlagNames);

  // 17. The next instruction, then its registers.
  c.fill_rect(rx - 8, ry(rows.trace()) - 1, 2, 16, kAccent);
  TextStyle op = kMonoBright;
  op.colour = kAccent;
  c.draw_text_top(rx, ry(rows.trace()), fonts.ellipsize_end(op, op_text, rw), op);
  const std::vector<std::string> lines = register_lines(fonts, registers_text, rw);
  for (std::size_t i = 0; i < lines.size(); ++i) c.draw_text_top(rx, ry(rows.trace_line(i)), lines[i], kMono);
}

}  // namespace larkspire
