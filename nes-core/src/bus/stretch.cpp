// The quiet cycles of a stretch: how the bus plans them, makes the CPU's
// accesses that are not plain memory as quiet cycles where it may (pads,
// board registers, sound writes, the IRQ counter running ahead), and runs
// the cycles they skipped when a busy one comes.
#include <algorithm>
#include <bit>

#include "bus/bus.h"

namespace nes {

void Bus::plan_quiet() {
  held_until_ = 0;
  if (quiet_held() || ppu_sync_.due <= cpu_divider) {
    quiet_until_ = 0;
    return;
  }
  // A cycle starting at m catches the picture processor up when m +
  // cpu_divider reaches its due time.
  uint64_t cycles = apu.quiet_cycles();
  if (board_skips_) cycles = std::min(cycles, fast_->quiet_ticks());
  quiet_until_ = std::min(ppu_sync_.due - cpu_divider, master_clock + cycles * cpu_divider);
}

// ---------------------------------------------------------------- busy cycles

uint8_t Bus::cpu_read_slow(uint16_t addr) {
  // Held (the CPU polls after this access): rare, kept out of line.
  if (board_quiet_reads_ && master_clock < quiet_until_) [[unlikely]] {
    uint8_t v;
    if (held_board_read(addr, v)) return v;
  }
  if ((addr | 1) == cpu_map::kIoPort2 && master_clock < quiet_until_) {
    uint8_t v;
    if (quiet_port_read(addr, v)) return v;
  }
  if (board_irq_ahead_) {
    uint8_t v;
    if (read_ahead_of_board(addr, v)) return v;
  }
  catch_up_apu();
  if (apu.dmc.halt_request | oam_dma_page.has_value() | apu.dmc.dma_request) serve_halt_and_dma(addr);
  const uint8_t v = read_cycle(addr);
  apu_sync_.done = cpu_cycles;
  plan_quiet();
  return v;
}

void Bus::cpu_write_slow(uint16_t addr, uint8_t value) {
  if (addr == cpu_map::kIoPort1 && master_clock < quiet_until_) return quiet_strobe_write(value);
  if (board_level_writes_ && master_clock < quiet_until_ && addr >= cpu_map::kBoardRegisters &&
      board_write_level_quietly(addr, value))
    return;
  catch_up_apu();
  apu.dmc.halt_request = false;
  write(addr, value);
  apu_sync_.done = cpu_cycles;
  plan_quiet();
}

// ---------------------------------------------------------------- pads

// A pad read moves only the port's shift register: a quiet cycle for the
// audio processor and the board, so a game polling its pads in a loop
// (hundreds of reads a frame) does not end a stretch at each read.
bool Bus::quiet_port_read(uint16_t addr, uint8_t& v) {
  const unsigned port = addr & 1;
  if (port == 1 && controllers.light_gun) return false;
  // The byte the last cycle left on the bus.
  const uint8_t open = cpu_cycles != apu_sync_.done ? apu_sync_.bus : open_bus;
  if (cpu_cycles >= quiet_strobe_due_) settle_quiet_strobe(cpu_cycles, false);
  v = controllers.read_port(static_cast<int>(port), open, cpu_cycles, port_read_cycle[port]);
  count_cycle();
  apu_sync_.bus = v;
  return true;
}

// A strobe write moves only what the next port reads see: a game strobing
// its pads before each poll (hundreds of times a frame) keeps its stretch.
// The plan stands: the write reaches neither the audio processor nor the
// board, and the strobe it holds back is applied where it is looked at.
void Bus::quiet_strobe_write(uint8_t value) {
  settle_quiet_strobe(cpu_cycles, false);
  quiet_strobe_ = value;
  // The first cycle with an even count after this one.
  quiet_strobe_due_ = (cpu_cycles + 2) & ~uint64_t{1};
  count_cycle();
  apu_sync_.bus = value;
}

void Bus::settle_quiet_strobe(uint64_t begun, bool all) {
  const bool due = begun >= quiet_strobe_due_;
  if (!due && !all) return;
  if (quiet_strobe_due_ != kNoQuietStrobe) strobe_written = quiet_strobe_;
  quiet_strobe_due_ = kNoQuietStrobe;
  if (due && strobe_written != strobe_applied) {
    strobe_applied = strobe_written;
    controllers.write_strobe(strobe_applied);
  }
}

// ---------------------------------------------------------------- board writes

bool Bus::settle_board_write(uint8_t moved) {
  if (moved & FastBoard::kWriteRefused) [[unlikely]] {
    uint64_t clock = master_clock - cpu_divider;
    asm("" : "+r"(clock));  // two 8-byte stores, as in count_cycle
    master_clock = clock;
    --cpu_cycles;
    return (moved & FastBoard::kWriteLevel) && board_level_writes_ &&
           board_write_level_quietly(taken_addr_, taken_value_);
  }
  apu_sync_.bus = taken_value_;
  remap_moved(moved);
  return true;
}

// Exact when no rendering fetch the picture processor has yet to make up to
// the end of the write's cycle can tell the write's place among them, and
// the board's IRQ cannot rise by then, so a full cycle would not catch it up
// either: the fetches stay behind, and the new IRQ plan only draws the quiet
// cycles in.
bool Bus::irq_write_quietly() {
  if (board_irq_ahead_) return irq_write_ahead();
  if (!ppu_sync_.plans_irq) return false;
  const bool cpu_fetch = ppu.pending_read.has_value();
  if (ppu.render_mask != 0 || ppu.mask_change || cpu_fetch) {
    const RenderView view{ppu.scanline, ppu.dot, ppu.prerender_line, ppu.ctrl, cpu_fetch};
    const uint64_t slack = fast_->irq_write_slack(taken_addr_, view);
    const uint64_t behind = master_clock + cpu_divider - ppu_sync_.clock;
    if (slack < behind / ppu_divider + 1) return false;
  }
  count_cycle();
  board->cpu_write(taken_addr_, taken_value_);
  plan_ppu_event();
  quiet_until_ = std::min(quiet_until_, ppu_sync_.due - cpu_divider);
  apu_sync_.bus = taken_value_;
  return true;
}

// The IRQ counter takes the cycles skipped before the write, the write, and
// the write's own cycle after it, as a full cycle would give them; the
// sound keeps the skipped cycles for its next catch-up.
bool Bus::irq_write_ahead() {
  fast_->irq_ticks_ahead(apu_sync_.behind(cpu_cycles));
  board->cpu_write(taken_addr_, taken_value_);
  run_board_irq_ahead();
  apu_sync_.bus = taken_value_;
  return true;
}

// ---------------------------------------------------------------- sound writes

// The cycles skipped so far add the level as it stood before the write; the
// write's own cycle, run later with the others, adds the level after it.
bool Bus::board_write_level_quietly(uint16_t addr, uint8_t value) {
  if (!board_level_write_calls_) return board_write_reach_level(addr, value);
  if (addr == level_port_.addr) return level_port_write(value);
  return board_writes_level(addr, value);
}

bool Bus::board_write_reach_level(uint16_t addr, uint8_t value) {
  const uint8_t reach = fast_->write_reach(addr, value);
  if (reach & (FastBoard::kReachesPpu | FastBoard::kReachesIrq)) return false;
  if (reach & FastBoard::kReachesLevel) catch_up_apu();
  count_cycle();
  board->take_moved();
  board->cpu_write(addr, value);
  if (const uint8_t moved = board->take_moved() & 0x1F) remap_reads(moved);
  if (reach & FastBoard::kReachesLevel) apu.board_audio = board->audio_sample();
  apu_sync_.bus = value;
  return true;
}

// While the level holds over the skipped cycles the port's write is made
// here; the audio processor runs them at the level before the write.
bool Bus::level_port_write(uint8_t value) {
  const FastBoard::LevelPort& port = level_port_;
  if (value == port.ignored || value == *port.byte) {
    count_cycle();
    apu_sync_.bus = value;
    return true;
  }
  const uint64_t n = apu_sync_.behind(cpu_cycles);
  if (*port.stale || *port.ticks + n > *port.hold_end) return board_writes_level(port.addr, value);
  *port.ticks += n;
  *port.byte = value;
  if (n != 0) {
    open_bus = data_bus = apu_sync_.bus;
    apu.run_quiet_paired(n);
    apu_sync_.done = cpu_cycles;
  }
  count_cycle();
  apu.board_audio = *port.base + static_cast<float>(value) * level_port_.step;
  apu_sync_.bus = value;
  return true;
}

// The same in one board call; the level moves inside the skipped cycles or
// the write is not the port's.
bool Bus::board_writes_level(uint16_t addr, uint8_t value) {
  float level;
  uint8_t done = fast_->write_level(addr, value, apu_sync_.behind(cpu_cycles), level);
  if (done == (FastBoard::kWriteRefused | FastBoard::kWriteLevel)) {
    catch_up_apu();
    done = fast_->write_level(addr, value, 0, level);
  }
  if (done & FastBoard::kWriteRefused) return false;
  if ((done & FastBoard::kReachesLevel) && cpu_cycles != apu_sync_.done) {
    open_bus = data_bus = apu_sync_.bus;
    apu.run_quiet(apu_sync_.behind(cpu_cycles));
    apu_sync_.done = cpu_cycles;
  }
  count_cycle();
  if (done & FastBoard::kReachesPrg) map_prg_reads();
  if (done & FastBoard::kReachesLevel) apu.board_audio = level;
  apu_sync_.bus = value;
  return true;
}

// ---------------------------------------------------------------- IRQ ahead

void Bus::run_board_irq_ahead() {
  const uint64_t skipped = apu_sync_.behind(cpu_cycles);
  fast_->irq_ticks_ahead(skipped + 1);
  count_cycle();
  held_until_ = 0;
  // The audio processor's quiet cycles count from where it stands.
  const uint64_t cycles = std::min(apu.quiet_cycles() - skipped - 1, fast_->quiet_ticks());
  quiet_until_ = std::min(ppu_sync_.due - cpu_divider, master_clock + cycles * cpu_divider);
}

// A cycle that neither catches the picture processor up nor clocks anything
// the audio processor's plan has not counted as quiet.
bool Bus::quiet_but_for_board_irq() const {
  const uint64_t skipped = apu_sync_.behind(cpu_cycles);
  return skipped != 0 && !quiet_held() && master_clock + cpu_divider < ppu_sync_.due && skipped < apu.quiet_cycles();
}

// The cycle the board's IRQ line rises in reads memory alone: the line
// rises in it as in a full cycle, and the poll after it sees it there.
bool Bus::read_ahead_of_board(uint16_t addr, uint8_t& v) {
  const uint8_t* page = read_map_[cpu_map::slot(addr)];
  if (page == nullptr || !quiet_but_for_board_irq()) return false;
  run_board_irq_ahead();
  v = page[addr & 0x7FF];
  apu_sync_.bus = v;
  return true;
}

// ---------------------------------------------------------------- catch-up

template <bool Paired>
inline void Bus::run_level_batches(uint64_t n) {
  constexpr size_t kBatch = 16;
  FastBoard::LevelMove moves[kBatch];
  uint64_t run = 0;  // cycles at apu.board_audio not yet run
  for (;;) {
    const size_t k = fast_->run_levels(n, moves, kBatch);
    if (k == 0) break;
    // The moves' ticks and the tick after the last: the caller's `run`
    // cycles are part of the first hold's stretch.
    n -= apu.run_level_moves<Paired>(moves, k, run) - run + 1;
    run = 1;
    if (k < kBatch) break;
  }
  apu.run_quiet(run + n);
}

// A copy of its own, so the other boards' loop keeps its code.
void Bus::run_paired_level_batches(uint64_t n) { run_level_batches<true>(n); }

void Bus::catch_up_board_audio(uint64_t n) {
  if (!board_level_batches_) {
    if (board_level_paired_) {
      run_paired_level_batches(n);
      return;
    }
    uint64_t run = 0;  // cycles at apu.board_audio not yet run
    for (;;) {
      float level;
      const uint64_t hold = fast_->run_level(n, level);
      run += hold;
      if (hold == n) break;
      apu.run_quiet(run);
      apu.board_audio = level;
      run = 1;
      n -= hold + 1;
    }
    apu.run_quiet(run);
    return;
  }
  run_level_batches<false>(n);
}

}  // namespace nes
