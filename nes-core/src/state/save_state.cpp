// Save-state image of a whole machine: "NESS", version, then the records.
//
// A load decodes the whole image into temporaries and checks every value
// that the chips use as an index, a shift count, a loop bound or a memory
// size against the live machine, every float against the levels the chips
// can reach, and the board's own record against the board, before
// anything is replaced: an image from a damaged or foreign file is refused
// as corrupt and the machine is left exactly as it was.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "common/region.h"
#include "core/nes.h"
#include "state/codec.h"
#include "state/level_reach.h"
#include "state/records.h"
#include "state/state_error.h"

namespace nes {
namespace {

constexpr std::array<uint8_t, 4> kMagic{'N', 'E', 'S', 'S'};
constexpr size_t kHeaderSize = 8;
constexpr size_t kInitialCapacity = 65536;
constexpr uint64_t kClockLimit = StateError::kClockLimit;

// Decoded image; the board bytes stay in the caller's input.
struct DecodedState {
  uint32_t crc = 0;
  Cpu cpu;
  BusRegs bus;
  Ppu ppu;  // default-built: no frame buffer
  Apu apu;
  Controllers controllers;
  BoardItems board;
  std::span<const uint8_t> board_state;

  explicit DecodedState(Region region) : apu(region) {}
};

bool readable_version(uint32_t version) {
  return version >= StateError::kOldestVersion && version <= StateError::kCurrentVersion;
}

std::string out_of_range(const char* item, uint64_t value) {
  return std::string(item) + " " + std::to_string(value) + " out of range";
}

bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// The first value the machine could not run with, or an empty text.
std::string check_ppu(const Ppu& p, Region region) {
  const RegionTiming& timing = region_timing(region);
  if (p.prerender_line != timing.prerender_line) return out_of_range("pre-render line", p.prerender_line);
  if (p.vblank_line != timing.vblank_line) return out_of_range("vblank line", p.vblank_line);
  if (p.scanline > p.prerender_line) return out_of_range("scanline", p.scanline);
  if (p.dot > 340) return out_of_range("dot", p.dot);
  if (p.fine_x > 7) return out_of_range("fine_x", p.fine_x);
  if (p.v > 0x7FFF) return out_of_range("v", p.v);
  if (p.t > 0x7FFF) return out_of_range("t", p.t);
  if (p.pending_read && p.pending_read->address > 0x3FFF) {
    return out_of_range("pending read address", p.pending_read->address);
  }
  if (p.eval_state > 3) return out_of_range("eval_state", p.eval_state);
  if (p.eval_m > 4) return out_of_range("eval_m", p.eval_m);
  if (p.sprites_found > 8) return out_of_range("sprites_found", p.sprites_found);
  // States 0 and 1 copy into secondary OAM at 4 x sprites_found + eval_m.
  if (p.eval_state <= 1 && p.sprites_found >= 8) return out_of_range("sprites_found", p.sprites_found);
  if (p.eval_state == 1 && p.eval_m > 3) return out_of_range("eval_m", p.eval_m);
  if (p.sprite_count > 8) return out_of_range("sprite_count", p.sprite_count);
  return {};
}

// Register widths of the channels: table indexes, shift counts and levels.
std::string check_channels(const Apu& a) {
  for (const Pulse* p : {&a.pulse1, &a.pulse2}) {
    if (p->duty > 3) return out_of_range("pulse duty", p->duty);
    if (p->duty_step > 7) return out_of_range("pulse duty_step", p->duty_step);
    if (p->sweep_shift > 7) return out_of_range("pulse sweep_shift", p->sweep_shift);
    if (p->envelope.volume > 15) return out_of_range("envelope volume", p->envelope.volume);
    if (p->envelope.decay > 15) return out_of_range("envelope decay", p->envelope.decay);
  }
  if (a.noise.envelope.volume > 15) return out_of_range("envelope volume", a.noise.envelope.volume);
  if (a.noise.envelope.decay > 15) return out_of_range("envelope decay", a.noise.envelope.decay);
  if (a.triangle.step > 31) return out_of_range("triangle step", a.triangle.step);
  if (a.dmc.output > 127) return out_of_range("DMC output", a.dmc.output);
  return {};
}

std::string float_out_of_range(const char* item, float value) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %g out of range", item, static_cast<double>(value));
  return text;
}

// A range of levels, worked out in doubles.
struct Span {
  double lo = 0;
  double hi = 0;
  // Room for the floats' rounding: a thousandth of the width each way.
  Span widened() const {
    const double d = (hi - lo) / 1024;
    return {lo - d, hi + d};
  }
};

LevelReach reach(const char* name, const float& item, Span span) { return {name, &item, item, item, span.lo, span.hi}; }

// One filter section fed levels within `in`: the ranges of its last input
// and output, and the span of its output. A high-pass section's y - c x_prev
// moves as c (y - c x_prev) - c (1 - c) x_prev, which keeps it within
// [-c hi, -c lo] once it is there, and so its output within c (hi - lo) of
// 0; a low-pass section's output stays within its input's span.
void filter_reaches(const OnePoleFilter& f, const char* input, const char* output, Span in, Span& out,
                    std::vector<LevelReach>& reaches) {
  reaches.push_back(reach(input, f.prev_input, in));
  const double c = f.coefficient;
  if (f.high_pass) {
    const Span kept = Span{-c * in.hi, -c * in.lo}.widened();
    reaches.push_back(
        {output, &f.prev_output, f.prev_output, double(f.prev_output) - c * double(f.prev_input), kept.lo, kept.hi});
    out = Span{-c * (in.hi - in.lo), c * (in.hi - in.lo)}.widened();
    return;
  }
  reaches.push_back(reach(output, f.prev_output, in));
  out = in;
}

}  // namespace

// The levels the mixer and the filters hold: each cycle adds the channels'
// mix (from 0 to its top, every channel at its loudest) and the board's
// level (0 on a board without sound); a sample sums sample_count of them
// and its average goes through the filters.
std::vector<LevelReach> audio_level_reaches(const Apu& a, bool board_sound) {
  std::vector<LevelReach> reaches;
  const double board = board_sound ? kBoardLevelReach : 0.0;
  reaches.push_back(reach("board_audio", a.board_audio, {-board, board}));
  const double top = double(pulse_mix_table()[30]) + double(tnd_mix(15, 15, 127));
  const Span cycle{-board, top + board};
  const double n = a.sample_count;
  reaches.push_back(reach("sample_sum", a.sample_sum, Span{n * cycle.lo, n * cycle.hi}.widened()));
  Span span = cycle.widened();
  filter_reaches(a.highpass_90, "highpass_90 prev_input", "highpass_90 prev_output", span, span, reaches);
  filter_reaches(a.highpass_440, "highpass_440 prev_input", "highpass_440 prev_output", span, span, reaches);
  filter_reaches(a.lowpass_14k, "lowpass_14k prev_input", "lowpass_14k prev_output", span, span, reaches);
  return reaches;
}

namespace {

// The first level that is not a number or lies beyond its range, or an
// empty text.
std::string check_levels(const Apu& a, bool board_sound) {
  if (!std::isfinite(a.sample_sum) || !std::isfinite(a.board_audio)) return "audio level is not finite";
  for (const OnePoleFilter* f : {&a.highpass_90, &a.highpass_440, &a.lowpass_14k}) {
    if (!std::isfinite(f->prev_input) || !std::isfinite(f->prev_output)) return "audio filter value is not finite";
  }
  for (const LevelReach& r : audio_level_reaches(a, board_sound)) {
    if (!r.holds()) return float_out_of_range(r.name, r.value);
  }
  return {};
}

std::string check_apu(const Apu& a, const Apu& live, bool board_sound) {
  if (auto fault = check_channels(a); !fault.empty()) return fault;
  // The resampler emits one sample per cycle while the accumulator is at
  // or above the rate, so a huge accumulator would grow the sample vector
  // without bound.
  if (a.cpu_rate != live.cpu_rate) return out_of_range("cpu_rate", a.cpu_rate);
  if (a.resample_phase >= a.cpu_rate) return out_of_range("resample_phase", a.resample_phase);
  if (a.cycles >= kClockLimit) return out_of_range("APU cycles", a.cycles);
  const OnePoleFilter* decoded[] = {&a.highpass_90, &a.highpass_440, &a.lowpass_14k};
  const OnePoleFilter* fixed[] = {&live.highpass_90, &live.highpass_440, &live.lowpass_14k};
  for (int i = 0; i < 3; ++i) {
    if (!same_bits(decoded[i]->coefficient, fixed[i]->coefficient) || decoded[i]->high_pass != fixed[i]->high_pass) {
      return "audio filter differs from the machine's";
    }
  }
  return check_levels(a, board_sound);
}

std::string check_bus(const BusRegs& b, const Bus& live, uint64_t apu_cycles) {
  // A saved machine has run its reset, so its clock is past the first
  // cycle: the PPU catches up dot by dot to master_clock - 1, and is never
  // more than a cycle behind.
  if (b.master_clock >= kClockLimit || b.master_clock < live.cpu_divider) {
    return out_of_range("master_clock", b.master_clock);
  }
  // The board's fetch clock works out where CPU cycle 0 began on the
  // master clock: the cycles' master ticks must not wrap either.
  if (b.cpu_cycles >= kClockLimit / live.cpu_divider) return out_of_range("cpu_cycles", b.cpu_cycles);
  // The audio processor steps once a CPU cycle from power-on.
  if (apu_cycles != b.cpu_cycles) return "APU cycles differ from the CPU's";
  if (b.ppu_clock > b.master_clock || b.master_clock - b.ppu_clock > live.cpu_divider + live.ppu_divider) {
    return out_of_range("ppu_clock", b.ppu_clock);
  }
  return {};
}

std::string check_board(const BoardItems& d, const BoardBase& live) {
  if (d.chr_ram.size() != live.chr_ram.size()) return "CHR RAM size differs from the board's";
  if (d.prg_ram.size() != live.prg_ram.size()) return "PRG RAM size differs from the board's";
  if (d.vram.size() != live.vram.size()) return "nametable RAM size differs from the board's";
  if (d.mirroring == Mirroring::FourScreen && d.vram.size() < 2048) {
    return "four-screen arrangement without nametable RAM";
  }
  return {};
}

// The bus's saved fields, as the record lists them.
BusRegs saved_regs(const Bus& b) {
  BusRegs r;
  r.ram = b.ram;
  r.open_bus = b.open_bus;
  r.data_bus = b.data_bus;
  r.cpu_cycles = b.cpu_cycles;
  r.master_clock = b.master_clock;
  r.ppu_clock = b.ppu_clock();
  r.oam_dma_page = b.oam_dma_page;
  r.port_read_cycle = b.port_read_cycle;
  r.strobe_written = b.strobe_written;
  r.strobe_applied = b.strobe_applied;
  return r;
}

}  // namespace

std::vector<uint8_t> Nes::save_state() const { return save_state_as(StateError::kCurrentVersion); }

std::vector<uint8_t> Nes::save_state_as(uint32_t version) const {
  std::vector<uint8_t> out;
  out.reserve(kInitialCapacity);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  StateWriter w(out, version);
  w.u32(version);

  const BoardBase& base = bus.board->board();
  const std::vector<uint8_t> board_bytes = bus.board->save_state();

  w.u32(crc);
  records::cpu(w, cpu);
  const BusRegs regs = saved_regs(bus);
  records::bus(w, regs);
  records::ppu(w, bus.ppu);
  const Apu apu = bus.apu.synced();  // its timers are kept lazily
  records::apu(w, apu);
  records::controllers(w, bus.controllers);
  records::board(w, base);
  w.bytes(board_bytes);
  return out;
}

std::expected<void, StateError> Nes::load_state(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    return std::unexpected(StateError{StateError::Kind::NotSaveState, 0, {}});
  }
  const uint32_t version =
      uint32_t{bytes[4]} | uint32_t{bytes[5]} << 8 | uint32_t{bytes[6]} << 16 | uint32_t{bytes[7]} << 24;
  if (!readable_version(version)) return std::unexpected(StateError{StateError::Kind::Version, version, {}});

  auto corrupt = [](std::string text) {
    return std::unexpected(StateError{StateError::Kind::Corrupt, 0, std::move(text)});
  };

  DecodedState d(region);
  StateReader r(bytes.subspan(kHeaderSize), version);
  r.u32(d.crc);
  records::cpu(r, d.cpu);
  records::bus(r, d.bus);
  records::ppu(r, d.ppu);
  records::apu(r, d.apu);
  records::controllers(r, d.controllers);
  records::board(r, d.board);
  d.board_state = r.take_vector();
  if (!r.ok()) return corrupt(r.error());

  if (d.crc != crc) return std::unexpected(StateError{StateError::Kind::WrongGame, 0, {}});
  // A whole image of the game as another console ran it.
  if (d.ppu.region != region) return std::unexpected(StateError::other_region(d.ppu.region, region));

  const BoardBase& live_base = bus.board->board();
  for (std::string fault :
       {check_ppu(d.ppu, region), check_apu(d.apu, bus.apu, bus.board->uses().audio),
        check_bus(d.bus, bus, d.apu.cycles), check_board(d.board, live_base), bus.board->check_state(d.board_state)}) {
    if (!fault.empty()) return corrupt(std::move(fault));
  }

  // Commit; nothing below can fail: the board's record was checked above
  // against the same board, and the memories it maps keep their sizes.
  BoardBase& base = bus.board->board_mut();
  base.chr_ram = std::move(d.board.chr_ram);
  base.prg_ram = std::move(d.board.prg_ram);
  base.battery = d.board.battery;
  base.mirroring = d.board.mirroring;
  base.vram = std::move(d.board.vram);
  base.dirty = d.board.dirty;
  (void)bus.board->load_state(d.board_state);
  // Some boards derive the arrangement from a control register when their
  // bytes are loaded, though the header's arrangement holds until the game
  // first writes that register; the saved arrangement is the one that was
  // in force, so it has the last word.
  bus.board->board_mut().mirroring = d.board.mirroring;
  bus.board->map_pages();

  bus.ppu.restore_state(d.ppu);

  bus.apu.flush_samples();
  std::vector<uint32_t> samples = std::move(bus.apu.samples);
  bus.apu = std::move(d.apu);
  bus.apu.samples = std::move(samples);

  bus.controllers = d.controllers;

  bus.ram = d.bus.ram;
  bus.open_bus = d.bus.open_bus;
  bus.data_bus = d.bus.data_bus;
  bus.cpu_cycles = d.bus.cpu_cycles;
  bus.master_clock = d.bus.master_clock;
  bus.timeline_changed(d.bus.ppu_clock);
  bus.oam_dma_page = d.bus.oam_dma_page;
  bus.port_read_cycle = d.bus.port_read_cycle;
  bus.strobe_written = d.bus.strobe_written;
  bus.strobe_applied = d.bus.strobe_applied;
  bus.dma_occurred = false;

  cpu = d.cpu;
  return {};
}

std::optional<uint32_t> state_game_crc(std::span<const uint8_t> image) {
  if (image.size() < kHeaderSize || std::memcmp(image.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  StateReader r(image.subspan(kHeaderSize - 4));
  uint32_t version = 0, crc = 0;
  r.u32(version);
  r.u32(crc);
  if (!r.ok() || !readable_version(version)) return std::nullopt;
  return crc;
}

bool state_of_other_version(std::span<const uint8_t> image) {
  if (image.size() < kHeaderSize || std::memcmp(image.data(), kMagic.data(), kMagic.size()) != 0) return false;
  StateReader r(image.subspan(kHeaderSize - 4));
  uint32_t version = 0;
  r.u32(version);
  return r.ok() && !readable_version(version);
}

}  // namespace nes
