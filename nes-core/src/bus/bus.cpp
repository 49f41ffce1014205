#include "bus/bus.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace nes {

namespace {

constexpr bool is_io(uint16_t addr) { return addr >= 0x4000 && addr <= 0x401F; }

// Status and OAM accesses ($2002, $2004; OAM DMA writes $2004 256 times a
// frame) change neither the fetch pattern nor where the picture processor
// stands, so the board's IRQ plan holds across them.
constexpr bool moves_fetch_plan(uint16_t addr) { return (addr & 7) != 2 && (addr & 7) != 4; }

}  // namespace

Bus::Bus(Region r, std::unique_ptr<Mapper> b) : apu(r), ppu(r), board(std::move(b)), region(r) {
  const RegionTiming& timing = region_timing(r);
  master_clock_hz = timing.master_clock_hz;
  cpu_divider = timing.cpu_divider;
  ppu_divider = timing.ppu_divider;
  read_part = timing.read_part;
  write_part = timing.write_part;
  const MapperTraits& traits = board->traits();
  board_tick_ = traits.cpu_tick;
  board_audio_ = traits.audio;
  board_irq_ = traits.irq;
  board_skips_ = traits.skips_ticks;
  board_quiet_writes_ = traits.quiet_writes;
  board_quiet_reads_ = traits.quiet_reads;
  board_level_writes_ = traits.level_writes;
  board_level_paired_ = traits.level_batches && traits.level_ends_paired;
  board_level_batches_ = traits.level_batches && !board_level_paired_;
  board_level_write_calls_ = traits.level_write_calls;
  board_irq_ahead_ = traits.irq_ahead && traits.skips_ticks;
  bank_port_ = board->bank_port;
  level_port_ = board->level_port;
  lazy_ppu_ = traits.lazy_watch || (!traits.ppu_watch && !traits.cpu_read_watch);
  vector_watch_ = traits.vector_watch;
  board_plans_irq_ = lazy_ppu_ && traits.ppu_watch && traits.irq;
  board->fetch_clock.set_divider(cpu_divider);
  timeline_changed();
  board->map_pages();
  map_reads();
}

void Bus::begin_lazy() {
  in_lazy_ = lazy_ppu_;
  quiet_possible_ = in_lazy_ && (board_skips_ || (!board_tick_ && !board_audio_));
  ppu_due_ = in_lazy_ ? ppu_event_clock_ : 0;
  apu_cycles_done_ = cpu_cycles;
  // Quiet cycles add the board's level as it stands; a state load or a
  // direct edit may have moved it since the last cycle.
  if (board_audio_) apu.board_audio = board->audio_sample();
  // Cheats and the board's pages may have changed since the last stretch.
  map_reads();
  // The first access is always busy: its poll sees whatever changed since
  // the last stretch, and it plans the quiet cycles after it.
  quiet_until_ = 0;
}

void Bus::end_lazy() {
  // A write whose cycle has not begun stays written, as after a full one.
  if (quiet_strobe_due_ != kNoQuietStrobe) settle_quiet_strobe(cpu_cycles - 1, true);
  catch_up_apu();
  apu.flush_samples();
  in_lazy_ = false;
  quiet_possible_ = false;
  board->prg_read_entries = nullptr;
  ppu_due_ = 0;
  quiet_until_ = 0;
  held_until_ = 0;
  catch_up_ppu();
}

void Bus::map_reads() {
  read_map_.fill(nullptr);
  // A state load may have replaced the board's memories.
  BoardBase& base = board->board_mut();
  ram_dirty_ = base.battery ? &base.dirty : nullptr;
  if (!cheats.patches_ram()) {
    for (unsigned i = 0; i < 4; ++i) read_map_[i] = ram.data();
  }
  map_prg_reads();
}

void Bus::map_prg_reads() {
  // Cheats patch reads only.
  ram_write_map_ = board->ram_write_pages();
  prg_direct_ = !cheats.patches_cart() && !vector_watch_;
  // Only for the stretch: the bus may move between stretches.
  board->prg_read_entries = prg_direct_ && quiet_possible_ ? &read_map_[16] : nullptr;
  if (cheats.patches_cart()) return;
  for (unsigned i = 0; i < 4; ++i) read_map_[12 + i] = board->ram_read_pages()[i];
  // A bank switch moves one or two slots; the others keep their entries.
  const std::array<const uint8_t*, 4>& prg = board->prg_pages();
  for (unsigned slot = 0; slot < 4; ++slot) {
    const uint8_t* page = prg[slot];
    const uint8_t** entry = &read_map_[16 + slot * 4];
    if (entry[0] == page) continue;
    for (unsigned i = 0; i < 4; ++i) entry[i] = page != nullptr ? page + i * 0x800 : nullptr;
  }
  if (vector_watch_) read_map_[31] = nullptr;
}

void Bus::plan_quiet() {
  held_until_ = 0;
  if (quiet_held() || ppu_due_ <= cpu_divider) {
    quiet_until_ = 0;
    return;
  }
  // A cycle starting at m catches the picture processor up when m +
  // cpu_divider reaches ppu_due_.
  uint64_t cycles = apu.quiet_cycles();
  if (board_skips_) cycles = std::min(cycles, board->quiet_ticks());
  quiet_until_ = std::min(ppu_due_ - cpu_divider, master_clock + cycles * cpu_divider);
}

void Bus::run_board_irq_ahead() {
  const uint64_t skipped = cpu_cycles - apu_cycles_done_;
  board->irq_ticks_ahead(skipped + 1);
  count_cycle();
  held_until_ = 0;
  // The audio processor's quiet cycles count from where it stands.
  const uint64_t cycles = std::min(apu.quiet_cycles() - skipped - 1, board->quiet_ticks());
  quiet_until_ = std::min(ppu_due_ - cpu_divider, master_clock + cycles * cpu_divider);
}

// A cycle that neither catches the picture processor up nor clocks anything
// the audio processor's plan has not counted as quiet.
bool Bus::quiet_but_for_board_irq() const {
  const uint64_t skipped = cpu_cycles - apu_cycles_done_;
  return skipped != 0 && !quiet_held() && master_clock + cpu_divider < ppu_due_ && skipped < apu.quiet_cycles();
}

// The cycle the board's IRQ line rises in reads memory alone: the line
// rises in it as in a full cycle, and the poll after it sees it there.
bool Bus::read_ahead_of_board(uint16_t addr, uint8_t& v) {
  const uint8_t* page = read_map_[addr >> 11];
  if (page == nullptr || !quiet_but_for_board_irq()) return false;
  run_board_irq_ahead();
  v = page[addr & 0x7FF];
  quiet_bus_ = v;
  return true;
}

template <bool Paired>
inline void Bus::run_level_batches(uint64_t n) {
  constexpr size_t kBatch = 16;
  Mapper::LevelMove moves[kBatch];
  uint64_t run = 0;  // cycles at apu.board_audio not yet run
  for (;;) {
    const size_t k = board->run_levels(n, moves, kBatch);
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
      const uint64_t hold = board->run_level(n, level);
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

uint8_t Bus::cpu_read_slow(uint16_t addr) {
  // Held (the CPU polls after this access): rare, kept out of line.
  if (board_quiet_reads_ && master_clock < quiet_until_) [[unlikely]] {
    uint8_t v;
    if (held_board_read(addr, v)) return v;
  }
  if ((addr | 1) == 0x4017 && master_clock < quiet_until_) {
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
  apu_cycles_done_ = cpu_cycles;
  plan_quiet();
  return v;
}

// A pad read moves only the port's shift register: a quiet cycle for the
// audio processor and the board, so a game polling its pads in a loop
// (hundreds of reads a frame) does not end a stretch at each read.
bool Bus::quiet_port_read(uint16_t addr, uint8_t& v) {
  const unsigned port = addr & 1;
  if (port == 1 && controllers.light_gun) return false;
  // The byte the last cycle left on the bus.
  const uint8_t open = cpu_cycles != apu_cycles_done_ ? quiet_bus_ : open_bus;
  if (cpu_cycles >= quiet_strobe_due_) settle_quiet_strobe(cpu_cycles, false);
  v = controllers.read_port(static_cast<int>(port), open, cpu_cycles, port_read_cycle[port]);
  count_cycle();
  quiet_bus_ = v;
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
  quiet_bus_ = value;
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

void Bus::cpu_write_slow(uint16_t addr, uint8_t value) {
  if (addr == 0x4016 && master_clock < quiet_until_) return quiet_strobe_write(value);
  if (board_level_writes_ && master_clock < quiet_until_ && addr >= 0x4020 && board_write_level_quietly(addr, value))
    return;
  catch_up_apu();
  apu.dmc.halt_request = false;
  write(addr, value);
  apu_cycles_done_ = cpu_cycles;
  plan_quiet();
}

bool Bus::settle_board_write(uint8_t moved) {
  if (moved & Mapper::kWriteRefused) [[unlikely]] {
    uint64_t clock = master_clock - cpu_divider;
    asm("" : "+r"(clock));  // two 8-byte stores, as in count_cycle
    master_clock = clock;
    --cpu_cycles;
    return (moved & Mapper::kWriteLevel) && board_level_writes_ && board_write_level_quietly(taken_addr_, taken_value_);
  }
  quiet_bus_ = taken_value_;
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
  if (!board_plans_irq_) return false;
  const bool cpu_fetch = ppu.pending_read.has_value();
  if (ppu.render_mask != 0 || ppu.mask_change || cpu_fetch) {
    const RenderView view{ppu.scanline, ppu.dot, ppu.prerender_line, ppu.ctrl, cpu_fetch};
    const uint64_t slack = board->irq_write_slack(taken_addr_, view);
    const uint64_t behind = master_clock + cpu_divider - ppu_clock;
    if (slack < behind / ppu_divider + 1) return false;
  }
  count_cycle();
  board->cpu_write(taken_addr_, taken_value_);
  plan_ppu_event();
  quiet_until_ = std::min(quiet_until_, ppu_due_ - cpu_divider);
  quiet_bus_ = taken_value_;
  return true;
}

// The IRQ counter takes the cycles skipped before the write, the write, and
// the write's own cycle after it, as a full cycle would give them; the
// sound keeps the skipped cycles for its next catch-up.
bool Bus::irq_write_ahead() {
  board->irq_ticks_ahead(cpu_cycles - apu_cycles_done_);
  board->cpu_write(taken_addr_, taken_value_);
  run_board_irq_ahead();
  quiet_bus_ = taken_value_;
  return true;
}

// The read-map entries of the pages a quiet board write moved.
void Bus::remap_reads(uint8_t moved) {
  if (moved & Mapper::kMovedRam) {
    ram_write_map_ = board->ram_write_pages();
    if (!cheats.patches_cart()) {
      for (unsigned i = 0; i < 4; ++i) read_map_[12 + i] = board->ram_read_pages()[i];
    }
  }
  if (cheats.patches_cart()) return;
  const std::array<const uint8_t*, 4>& prg = board->prg_pages();
  for (unsigned bits = moved & 0xFu; bits != 0; bits &= bits - 1) {
    const unsigned slot = static_cast<unsigned>(std::countr_zero(bits));
    const uint8_t* page = prg[slot];
    const uint8_t** entry = &read_map_[16 + slot * 4];
    for (unsigned i = 0; i < 4; ++i) entry[i] = page != nullptr ? page + i * 0x800 : nullptr;
  }
  if (vector_watch_) read_map_[31] = nullptr;
}

// The cycles skipped so far add the level as it stood before the write; the
// write's own cycle, run later with the others, adds the level after it.
bool Bus::board_write_level_quietly(uint16_t addr, uint8_t value) {
  if (!board_level_write_calls_) return board_write_reach_level(addr, value);
  if (addr == level_port_.addr) return level_port_write(value);
  return board_writes_level(addr, value);
}

bool Bus::board_write_reach_level(uint16_t addr, uint8_t value) {
  const uint8_t reach = board->write_reach(addr, value);
  if (reach & (Mapper::kReachesPpu | Mapper::kReachesIrq)) return false;
  if (reach & Mapper::kReachesLevel) catch_up_apu();
  count_cycle();
  board->cpu_write(addr, value);
  if (reach & Mapper::kReachesPrg) {
    board->map_pages();
    map_prg_reads();
  }
  if (reach & Mapper::kReachesLevel) apu.board_audio = board->audio_sample();
  quiet_bus_ = value;
  return true;
}

// While the level holds over the skipped cycles the port's write is made
// here; the audio processor runs them at the level before the write.
bool Bus::level_port_write(uint8_t value) {
  const Mapper::LevelPort& port = level_port_;
  if (value == port.ignored || value == *port.byte) {
    count_cycle();
    quiet_bus_ = value;
    return true;
  }
  const uint64_t n = cpu_cycles - apu_cycles_done_;
  if (*port.stale || *port.ticks + n > *port.hold_end) return board_writes_level(port.addr, value);
  *port.ticks += n;
  *port.byte = value;
  if (n != 0) {
    open_bus = data_bus = quiet_bus_;
    apu.run_quiet_paired(n);
    apu_cycles_done_ = cpu_cycles;
  }
  count_cycle();
  apu.board_audio = *port.base + static_cast<float>(value) * level_port_.step;
  quiet_bus_ = value;
  return true;
}

// The same in one board call; the level moves inside the skipped cycles or
// the write is not the port's.
bool Bus::board_writes_level(uint16_t addr, uint8_t value) {
  float level;
  uint8_t done = board->write_level(addr, value, cpu_cycles - apu_cycles_done_, level);
  if (done == (Mapper::kWriteRefused | Mapper::kWriteLevel)) {
    catch_up_apu();
    done = board->write_level(addr, value, 0, level);
  }
  if (done & Mapper::kWriteRefused) return false;
  if ((done & Mapper::kReachesLevel) && cpu_cycles != apu_cycles_done_) {
    open_bus = data_bus = quiet_bus_;
    apu.run_quiet(cpu_cycles - apu_cycles_done_);
    apu_cycles_done_ = cpu_cycles;
  }
  count_cycle();
  if (done & Mapper::kReachesPrg) map_prg_reads();
  if (done & Mapper::kReachesLevel) apu.board_audio = level;
  quiet_bus_ = value;
  return true;
}

void Bus::run_ppu(uint64_t limit) {
  const uint64_t dots = (limit - ppu_clock) / ppu_divider;
  ppu.line_clock = ppu_clock - ppu.dot * ppu_divider;
  board->fetch_clock.now_cycle = cpu_cycles;
  ppu.run(static_cast<uint32_t>(dots), *board);
  ppu_clock += dots * ppu_divider;
  if (lazy_ppu_ && master_clock >= ppu_event_clock_) plan_ppu_event();
}

// The NMI line moves only at dot 1 of the VBlank and pre-render lines (and
// by register accesses, which bring the picture processor up to date first).
// The skipped dot of odd frames is not counted, so the plan is at most one
// dot early, never late.
void Bus::plan_ppu_event() {
  const uint64_t line_dots = 341;
  const uint64_t frame_dots = (uint64_t{ppu.prerender_line} + 1) * line_dots;
  const uint64_t now = uint64_t{ppu.scanline} * line_dots + ppu.dot;
  uint64_t ahead = frame_dots;
  // Both dots lie inside the frame, so the wrap is one subtraction: a
  // division here (a hundred plans a frame on IRQ boards) was the cost.
  for (const uint32_t line : {ppu.vblank_line, ppu.prerender_line}) {
    const uint64_t at = uint64_t{line} * line_dots + 1;
    uint64_t k = at + frame_dots - now;
    if (k >= frame_dots) k -= frame_dots;
    if (k < ahead) ahead = k;
  }
  if (board_plans_irq_) ahead = std::min(ahead, board_irq_quiet_dots());
  // Dot k ahead (0 = the next one) runs once master_clock - 1 reaches
  // ppu_clock + (k + 1) * ppu_divider.
  const uint64_t dots = ahead == 0 ? 1 : ahead;
  ppu_event_clock_ = ppu_clock + dots * ppu_divider + 1;
  if (in_lazy_) ppu_due_ = ppu_event_clock_;
}

// Rendering fetches happen only on the visible and pre-render lines with
// rendering on; a pending PPUDATA read fetches whenever it lands.
uint64_t Bus::board_irq_quiet_dots() const {
  const bool cpu_fetch = ppu.pending_read.has_value();
  if (ppu.render_mask == 0 && !ppu.mask_change && !cpu_fetch) return UINT64_MAX;
  return board->irq_quiet_dots(RenderView{ppu.scanline, ppu.dot, ppu.prerender_line, ppu.ctrl, cpu_fetch});
}

// An IRQ register write may leave the picture processor behind while the
// fetches it has yet to make cannot tell the write's place among them (an
// acknowledge in the IRQ handler, with the next counted rise lines away).
// An IRQ that counts CPU cycles owes the picture nothing; a board that is
// not lazy has the picture processor current anyway.
bool Bus::irq_write_may_lag(uint16_t addr) const {
  if (!board_plans_irq_) return true;
  const uint64_t limit = master_clock - 1;
  if (ppu_clock + ppu_divider > limit) return true;
  const bool cpu_fetch = ppu.pending_read.has_value();
  if (ppu.render_mask == 0 && !ppu.mask_change && !cpu_fetch) return true;
  const uint64_t dots = (limit - ppu_clock) / ppu_divider;
  const RenderView view{ppu.scanline, ppu.dot, ppu.prerender_line, ppu.ctrl, cpu_fetch};
  return dots <= board->irq_write_slack(addr, view);
}

// Only what can see the picture processor brings it up to date: its
// registers, the light gun and the board's registers. Controller and sound
// status reads, which games poll in tight loops, leave it behind.
uint8_t Bus::read_slow(uint16_t addr) {
  uint8_t v = open_bus;
  if (addr < 0x4000) {
    catch_up_ppu();
    stamp_register_access();
    v = ppu.read_register(addr & 7, *board);
    if (moves_fetch_plan(addr)) replan_board_irq();
  } else if (addr < 0x4020) {
    switch (addr) {
      case 0x4015: return apu.read_status(data_bus);  // leaves open_bus alone
      case 0x4016:
        if (cpu_cycles >= quiet_strobe_due_) settle_quiet_strobe(cpu_cycles, false);
        v = controllers.read_port(0, open_bus, cpu_cycles, port_read_cycle[0]);
        break;
      case 0x4017:
        if (cpu_cycles >= quiet_strobe_due_) settle_quiet_strobe(cpu_cycles, false);
        if (controllers.light_gun) {
          catch_up_ppu();
          v = controllers.read_light_gun(open_bus, ppu.scanline, ppu.dot, ppu.frame_buffer);
        } else {
          v = controllers.read_port(1, open_bus, cpu_cycles, port_read_cycle[1]);
        }
        break;
      default: break;
    }
  } else {
    const bool reaches_ppu = board->read_reach(addr) & Mapper::kReachesPpu;
    if (reaches_ppu) catch_up_ppu();
    const std::optional<uint8_t> r = board->cpu_read(addr);
    if (r) v = *r;
    // A status read may acknowledge the board's IRQ.
    if (reaches_ppu) replan_board_irq();
  }
  return open_bus = v;
}

uint8_t Bus::vector_read(uint16_t addr) {
  catch_up_ppu();
  const std::optional<uint8_t> r = board->cpu_read(addr);
  uint8_t v = r ? *r : open_bus;
  if (cheats.patches_cart()) v = cheats.cart(addr, v);
  replan_board_irq();
  return v;
}

void Bus::write_dispatch(uint16_t addr, uint8_t value) {
  if (addr < 0x2000) {
    ram[addr & 0x7FF] = value;
  } else if (addr < 0x4000) {
    catch_up_ppu();
    stamp_register_access();
    ppu.write_register(addr & 7, value, *board);
    if (moves_fetch_plan(addr)) replan_board_irq();
  } else if (addr < 0x4020) {
    switch (addr) {
      case 0x4014: oam_dma_page = value; break;
      case 0x4016:
        // A quiet write before this one: applied if its cycle has come,
        // otherwise replaced unapplied, as a full write replaces it.
        if (quiet_strobe_due_ != kNoQuietStrobe) settle_quiet_strobe(cpu_cycles, true);
        strobe_written = value;
        break;
      // clang-format off
      case 0x4018: case 0x4019: case 0x401A: case 0x401B:
      case 0x401C: case 0x401D: case 0x401E: case 0x401F: break;
      // clang-format on
      default:
        apu.dmc.cycle = apu.cycles;
        apu.write_register(addr, value);
        break;
    }
  } else {
    // Board registers may switch what the picture processor fetches; those
    // that cannot leave it behind.
    const uint8_t reach = board->write_reach(addr, value);
    if ((reach & Mapper::kReachesPpu) || ((reach & Mapper::kReachesIrq) && !irq_write_may_lag(addr))) catch_up_ppu();
    board->cpu_write(addr, value);
    if (reach & (Mapper::kReachesPrg | Mapper::kReachesPpu | Mapper::kReachesIrq)) {
      board->map_pages();
      if (reach & Mapper::kReachesPrg) map_prg_reads();
      if (reach & (Mapper::kReachesPpu | Mapper::kReachesIrq)) replan_board_irq();
    }
  }
}

uint8_t Bus::dma_read_cycle(uint16_t dma_addr, uint16_t cpu_addr) {
  begin_cycle(read_part);
  uint8_t v = is_io(dma_addr) ? open_bus : read(dma_addr);
  if (is_io(cpu_addr)) {
    // The halted CPU still selects its I/O register with the DMA address.
    const auto reg = static_cast<uint16_t>(0x4000 | (dma_addr & 0x1F));
    if (reg == 0x4016 || reg == 0x4017) {
      open_bus = v;
      v = read(reg);
    } else if (reg == 0x4015) {
      v = apu.read_status(v);
    }
  }
  end_cycle(read_part);
  return v;
}

void Bus::dmc_fetch(uint16_t cpu_addr) {
  const uint8_t v = dma_read_cycle(apu.dmc.address, cpu_addr);
  apu.dmc_fetch_done(v, cpu_cycles);
}

void Bus::run_dma(uint16_t cpu_addr) {
  dma_occurred = true;
  const std::optional<uint8_t> page = std::exchange(oam_dma_page, std::nullopt);
  bool oam_active = page.has_value();
  unsigned index = 0;
  bool holding = false;
  uint8_t held = 0;
  int dmc_stage = apu.dmc.dma_request ? 1 : 0;
  // OAM steps in the picture processor's VBlank, reading plain memory, with
  // nothing else due: quiet cycles that only store into OAM. The audio
  // processor and the board are brought up to date before every full cycle.
  const uint8_t* source = nullptr;
  uint64_t vblank_until = 0;
  if (oam_active && quiet_possible_ && !is_io(cpu_addr)) {
    catch_up_ppu();
    const uint64_t dots = uint64_t{ppu.prerender_line - ppu.scanline} * 341 - ppu.dot;
    if (ppu.scanline >= 240 && ppu.scanline < ppu.prerender_line && dots > 8) {
      vblank_until = ppu_clock + (dots - 4) * ppu_divider - 2 * cpu_divider;
      source = read_map_[*page >> 3];
      if (source != nullptr) source += (*page << 8) & 0x7FF;
    }
  }
  uint64_t quiet_until = 0;
  bool replan = true;

  read_cycle(cpu_addr);  // halt cycle
  for (;;) {
    if (source != nullptr) {
      if (replan) {
        // A full cycle left the audio processor current.
        apu_cycles_done_ = cpu_cycles;
        uint64_t cycles = strobe_written != strobe_applied ? 0 : apu.quiet_cycles();
        if (board_skips_) cycles = std::min(cycles, board->quiet_ticks());
        quiet_until = std::min(vblank_until, master_clock + cycles * cpu_divider);
        replan = false;
      }
      if (master_clock < quiet_until && oam_active && !apu.dmc.dma_request && ((cpu_cycles & 1) || holding)) {
        if (cpu_cycles & 1) {
          held = source[index];
          holding = true;
        } else {
          ppu.write_register(4, held, *board);
          holding = false;
          if (++index == 256) oam_active = false;
        }
        count_cycle();
        quiet_bus_ = held;
        continue;
      }
      catch_up_apu();
      replan = true;
    }
    if (apu.dmc.dma_request) {
      if (dmc_stage == 2 && (cpu_cycles & 1)) {
        dmc_fetch(cpu_addr);
        dmc_stage = 0;
        if (!oam_active) break;
      } else {
        if (dmc_stage < 2) ++dmc_stage;
        if (!oam_active) {
          read_cycle(cpu_addr);  // dummy cycle
          continue;
        }
      }
    } else if (!oam_active) {
      break;
    }
    // OAM step: reads on odd cycles, writes on even ones.
    if (cpu_cycles & 1) {
      held = dma_read_cycle(static_cast<uint16_t>(*page << 8 | index), cpu_addr);
      holding = true;
    } else if (holding) {
      write(0x2004, held);
      holding = false;
      if (++index == 256) oam_active = false;
    } else {
      read_cycle(cpu_addr);  // alignment cycle
    }
  }
}

uint8_t Bus::peek(uint16_t addr) const {
  if (addr < 0x2000) return ram[addr & 0x7FF];
  if (addr < 0x4000) return ppu.peek_register(addr & 7);
  if (addr < 0x4020) {
    switch (addr) {
      case 0x4015: return apu.peek_status() & ~0x20;
      case 0x4016: return controllers.peek_port(0, open_bus);
      case 0x4017: return controllers.peek_port(1, open_bus);
      default: return open_bus;
    }
  }
  const std::optional<uint8_t> r = board->cpu_peek(addr);
  return r ? *r : open_bus;
}

}  // namespace nes
