// The bus's construction, stretches and address decoding, DMA and the
// picture processor's catch-up; the quiet-cycle protocol is in stretch.cpp.
#include "bus/bus.h"

#include <algorithm>
#include <utility>

namespace nes {

namespace {

using cpu_map::Area;

constexpr bool is_io(uint16_t addr) { return cpu_map::area(addr) == Area::Io; }

// Status and OAM accesses ($2002, $2004; OAM DMA writes $2004 256 times a
// frame) change neither the fetch pattern nor where the picture processor
// stands, so the board's IRQ plan holds across them.
constexpr bool moves_fetch_plan(uint16_t addr) { return (addr & 7) != 2 && (addr & 7) != 4; }

}  // namespace

Bus::Bus(Region r, std::unique_ptr<Mapper> b) : apu(r), ppu(r), board(std::move(b)) {
  region = r;
  const RegionTiming& timing = region_timing(r);
  master_clock_hz = timing.master_clock_hz;
  cpu_divider = timing.cpu_divider;
  ppu_divider = timing.ppu_divider;
  read_part = timing.read_part;
  write_part = timing.write_part;
  const BoardUses& uses = board->uses();
  fast_ = board->fast();
  const FastBoard::Caps caps = fast_ != nullptr ? fast_->caps() : FastBoard::Caps{};
  board_tick_ = uses.cpu_tick;
  board_audio_ = uses.audio;
  board_irq_ = uses.irq;
  board_count_ = board->cycle_count();
  board_skips_ = caps.skips_ticks;
  board_quiet_writes_ = caps.quiet_writes;
  board_quiet_reads_ = fast_ != nullptr && fast_->has_quiet_bytes();
  board_level_writes_ = caps.level_writes;
  board_level_paired_ = caps.level_batches && caps.level_ends_paired;
  board_level_batches_ = caps.level_batches && !board_level_paired_;
  board_level_write_calls_ = caps.level_write_calls;
  board_irq_ahead_ = caps.irq_ahead && caps.skips_ticks;
  if (fast_ != nullptr) {
    bank_port_ = fast_->bank_port;
    level_port_ = fast_->level_port;
  }
  plain_reads_watch_ = fast_ == nullptr && uses.cpu_read_watch;
  plain_quiet_writes_ = fast_ == nullptr && !uses.cpu_tick && !uses.audio && !uses.irq && board_count_ == nullptr;
  ppu_sync_.divider = ppu_divider;
  // A fast part says which reads need the picture processor current
  // (read_reach); a plain board's reads with side effects all do.
  ppu_sync_.lazy = caps.lazy_watch || (!uses.ppu_watch && (fast_ != nullptr || !uses.cpu_read_watch));
  vector_watch_ = caps.vector_watch;
  ppu_sync_.plans_irq = ppu_sync_.lazy && uses.ppu_watch && uses.irq;
  board->fetch_clock.set_divider(cpu_divider);
  timeline_changed(0);
  map_reads();
  see_picture_pages();
}

void Bus::timeline_changed(uint64_t ppu_clock) {
  ppu_sync_.clock = ppu_clock;
  ppu_sync_.event = 0;
  quiet_strobe_due_ = kNoQuietStrobe;
  board->fetch_clock.cycle_origin = static_cast<int64_t>(master_clock) - static_cast<int64_t>(cpu_cycles * cpu_divider);
}

void Bus::begin_stretch() {
  ppu_sync_.in_stretch = ppu_sync_.lazy;
  quiet_possible_ = ppu_sync_.in_stretch && (board_skips_ || (!board_tick_ && !board_audio_));
  ppu_sync_.due = ppu_sync_.in_stretch ? ppu_sync_.event : 0;
  apu_sync_.done = cpu_cycles;
  // Quiet cycles add the board's level as it stands; a state load or a
  // direct edit may have moved it since the last cycle.
  if (board_audio_) apu.board_audio = board->audio_sample();
  // Cheats and the board's pages may have changed since the last stretch.
  map_reads();
  see_picture_pages();
  // The first access is always busy: its poll sees whatever changed since
  // the last stretch, and it plans the quiet cycles after it.
  quiet_until_ = 0;
}

void Bus::end_stretch() {
  // A write whose cycle has not begun stays written, as after a full one.
  if (quiet_strobe_due_ != kNoQuietStrobe) settle_quiet_strobe(cpu_cycles - 1, true);
  catch_up_apu();
  apu.flush_samples();
  ppu_sync_.in_stretch = false;
  quiet_possible_ = false;
  if (fast_ != nullptr) fast_->prg_read_entries = nullptr;
  ppu_sync_.due = 0;
  quiet_until_ = 0;
  held_until_ = 0;
  catch_up_ppu();
}

// ---------------------------------------------------------------- read map

void Bus::map_reads() {
  using namespace cpu_map;
  read_map_.fill(nullptr);
  // A state load may have replaced the board's memories.
  BoardBase& base = board->board_mut();
  ram_dirty_ = base.battery ? &base.dirty : nullptr;
  if (!cheats.patches_ram()) {
    for (unsigned i = 0; i < kRamSlots; ++i) read_map_[kRamSlot + i] = ram.data();
  }
  map_prg_reads();
}

void Bus::map_prg_reads() {
  using namespace cpu_map;
  // Cheats patch reads only.
  ram_write_map_ = board->ram_write_pages();
  prg_direct_ = !cheats.patches_cart() && !vector_watch_;
  // Only for the stretch: the bus may move between stretches.
  if (fast_ != nullptr) fast_->prg_read_entries = prg_direct_ && quiet_possible_ ? &read_map_[kBoardRomSlot] : nullptr;
  if (cheats.patches_cart()) return;
  for (unsigned i = 0; i < kBoardRamSlots; ++i) read_map_[kBoardRamSlot + i] = board->ram_read_pages()[i];
  // A bank switch moves one or two slots; the others keep their entries.
  const std::array<const uint8_t*, 4>& prg = board->prg_pages();
  for (unsigned slot = 0; slot < 4; ++slot) {
    const uint8_t* page = prg[slot];
    if (read_map_[kBoardRomSlot + slot * kSlotsPerPrgPage] == page) continue;
    if (page != nullptr) {
      map_prg_page(slot, page);
    } else {
      std::fill_n(&read_map_[kBoardRomSlot + slot * kSlotsPerPrgPage], kSlotsPerPrgPage, nullptr);
    }
  }
  if (vector_watch_) read_map_[kVectorSlot] = nullptr;
}

// The read-map entries of the pages a quiet board write moved.
void Bus::remap_reads(uint8_t moved) {
  using namespace cpu_map;
  if (moved & Mapper::kMovedRam) {
    ram_write_map_ = board->ram_write_pages();
    if (!cheats.patches_cart()) {
      for (unsigned i = 0; i < kBoardRamSlots; ++i) read_map_[kBoardRamSlot + i] = board->ram_read_pages()[i];
    }
  }
  if (cheats.patches_cart()) return;
  const std::array<const uint8_t*, 4>& prg = board->prg_pages();
  for (unsigned bits = moved & 0xFu; bits != 0; bits &= bits - 1) {
    const unsigned slot = static_cast<unsigned>(std::countr_zero(bits));
    const uint8_t* page = prg[slot];
    if (page != nullptr) {
      map_prg_page(slot, page);
    } else {
      std::fill_n(&read_map_[kBoardRomSlot + slot * kSlotsPerPrgPage], kSlotsPerPrgPage, nullptr);
    }
  }
  if (vector_watch_) read_map_[kVectorSlot] = nullptr;
}

// ---------------------------------------------------------------- picture processor

void Bus::run_ppu(uint64_t limit) {
  ppu_sync_.run_to(limit, ppu, *board, cpu_cycles);
  if (ppu_sync_.lazy && master_clock >= ppu_sync_.event) plan_ppu_event();
}

void Bus::plan_ppu_event() { ppu_sync_.plan(ppu, ppu_sync_.plans_irq ? board_irq_quiet_dots() : UINT64_MAX); }

// Rendering fetches happen only on the visible and pre-render lines with
// rendering on; a pending PPUDATA read fetches whenever it lands.
uint64_t Bus::board_irq_quiet_dots() const {
  const bool cpu_fetch = ppu.pending_read.has_value();
  if (ppu.render_mask == 0 && !ppu.mask_change && !cpu_fetch) return UINT64_MAX;
  return fast_->irq_quiet_dots(RenderView{ppu.scanline, ppu.dot, ppu.prerender_line, ppu.ctrl, cpu_fetch});
}

// An IRQ register write may leave the picture processor behind while the
// fetches it has yet to make cannot tell the write's place among them (an
// acknowledge in the IRQ handler, with the next counted rise lines away).
// An IRQ that counts CPU cycles owes the picture nothing; a board that is
// not lazy has the picture processor current anyway.
bool Bus::irq_write_may_lag(uint16_t addr) const {
  if (!ppu_sync_.plans_irq) return true;
  const uint64_t limit = master_clock - 1;
  if (!ppu_sync_.behind(limit)) return true;
  const bool cpu_fetch = ppu.pending_read.has_value();
  if (ppu.render_mask == 0 && !ppu.mask_change && !cpu_fetch) return true;
  const uint64_t dots = (limit - ppu_sync_.clock) / ppu_divider;
  const RenderView view{ppu.scanline, ppu.dot, ppu.prerender_line, ppu.ctrl, cpu_fetch};
  return dots <= fast_->irq_write_slack(addr, view);
}

// ---------------------------------------------------------------- decoding

// Only what can see the picture processor brings it up to date: its
// registers, the light gun and the board's registers. Controller and sound
// status reads, which games poll in tight loops, leave it behind.
uint8_t Bus::read_slow(uint16_t addr) {
  uint8_t v = open_bus;
  switch (cpu_map::area(addr)) {
    case Area::PpuRegisters:
      catch_up_ppu();
      stamp_register_access();
      v = ppu.read_register(addr & 7, *board);
      if (moves_fetch_plan(addr)) replan_board_irq();
      break;
    case Area::Io: return read_io(addr);
    case Area::BoardRegisters: {
      const bool reaches_ppu =
          fast_ != nullptr ? (fast_->read_reach(addr) & FastBoard::kReachesPpu) != 0 : plain_reads_watch_;
      if (reaches_ppu) catch_up_ppu();
      const std::optional<uint8_t> r = board->cpu_read(addr);
      if (r) v = *r;
      // A status read may acknowledge the board's IRQ.
      if (reaches_ppu) replan_board_irq();
      break;
    }
    default: return read(addr);  // the plain memory of the map
  }
  return open_bus = v;
}

uint8_t Bus::read_io(uint16_t addr) {
  using namespace cpu_map;
  uint8_t v = open_bus;
  switch (addr) {
    case kIoApuStatus: return apu.read_status(data_bus);  // leaves open_bus alone
    case kIoPort1:
      if (cpu_cycles >= quiet_strobe_due_) settle_quiet_strobe(cpu_cycles, false);
      v = controllers.read_port(0, open_bus, cpu_cycles, port_read_cycle[0]);
      break;
    case kIoPort2:
      if (cpu_cycles >= quiet_strobe_due_) settle_quiet_strobe(cpu_cycles, false);
      if (controllers.light_gun) {
        catch_up_ppu();
        v = controllers.read_light_gun(open_bus, ppu.scanline, ppu.dot, ppu.frame_buffer);
      } else {
        v = controllers.read_port(1, open_bus, cpu_cycles, port_read_cycle[1]);
      }
      break;
    default: break;  // write-only and unused registers: open bus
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
  switch (cpu_map::area(addr)) {
    case Area::Ram: ram[addr & 0x7FF] = value; break;
    case Area::PpuRegisters:
      catch_up_ppu();
      stamp_register_access();
      ppu.write_register(addr & 7, value, *board);
      if (moves_fetch_plan(addr)) replan_board_irq();
      break;
    case Area::Io: write_io(addr, value); break;
    default: write_board(addr, value); break;
  }
}

void Bus::write_io(uint16_t addr, uint8_t value) {
  using namespace cpu_map;
  switch (addr) {
    case kIoOamDma: oam_dma_page = value; break;
    case kIoPort1:
      // A quiet write before this one: applied if its cycle has come,
      // otherwise replaced unapplied, as a full write replaces it.
      if (quiet_strobe_due_ != kNoQuietStrobe) settle_quiet_strobe(cpu_cycles, true);
      strobe_written = value;
      break;
    default:
      if (addr >= kIoUnused) break;
      // The channels, the status register and the frame counter.
      apu.dmc.cycle = apu.cycles;
      apu.write_register(addr, value);
      break;
  }
}

// Board registers may switch what the picture processor fetches; those that
// cannot leave it behind.
void Bus::write_board(uint16_t addr, uint8_t value) {
  if (fast_ == nullptr) return plain_write(addr, value, master_clock);
  const uint8_t reach = fast_->write_reach(addr, value);
  if ((reach & FastBoard::kReachesPpu) || ((reach & FastBoard::kReachesIrq) && !irq_write_may_lag(addr)))
    catch_up_ppu();
  board->take_moved();
  board->cpu_write(addr, value);
  if (const uint8_t moved = board->take_moved() & 0x1F) remap_reads(moved);
  if (reach & (FastBoard::kReachesPpu | FastBoard::kReachesIrq)) replan_board_irq();
}

// A plain board's pages say all a write can move: the PRG and RAM pages
// the CPU reads, the pattern and nametable pages the picture processor
// reads. Where the latter are not all set it reads the registers, and is
// brought up to date before the write.
void Bus::plain_write(uint16_t addr, uint8_t value, uint64_t at) {
  if (!picture_paged_ && ppu_sync_.behind(at - 1)) run_ppu(at - 1);
  board->take_moved();
  board->cpu_write(addr, value);
  const uint8_t moved = board->take_moved();
  if (moved == 0) [[likely]]
    return;
  if (moved & Mapper::kMovedPicture) follow_picture_pages(at);
  if (moved & 0x1F) remap_reads(moved);
}

// Made as a quiet cycle: the picture processor, brought up to the write,
// stays short of its due time, so nothing it does meets a poll.
void Bus::plain_quiet_write(uint16_t addr, uint8_t value) {
  const uint64_t at = master_clock + write_part;
  count_cycle();
  plain_write(addr, value, at);
  apu_sync_.bus = value;
}

// The dots before the write run with the pages they had.
void Bus::follow_picture_pages(uint64_t at) {
  if (picture_paged_ && ppu_sync_.behind(at - 1)) {
    board->swap_picture_pages(picture_seen_);
    run_ppu(at - 1);
    board->swap_picture_pages(picture_seen_);
  }
  see_picture_pages();
}

void Bus::see_picture_pages() {
  if (fast_ != nullptr) return;
  board->take_moved();
  picture_seen_ = board->picture_pages();
  picture_paged_ = std::ranges::none_of(picture_seen_.chr, [](const uint8_t* p) { return p == nullptr; }) &&
                   std::ranges::none_of(picture_seen_.nametable, [](int16_t o) { return o < 0; });
}

uint8_t Bus::peek(uint16_t addr) const {
  using namespace cpu_map;
  switch (area(addr)) {
    case Area::Ram: return ram[addr & 0x7FF];
    case Area::PpuRegisters: return ppu.peek_register(addr & 7);
    case Area::Io:
      switch (addr) {
        case kIoApuStatus: return apu.peek_status() & ~0x20;
        case kIoPort1: return controllers.peek_port(0, open_bus);
        case kIoPort2: return controllers.peek_port(1, open_bus);
        default: return open_bus;
      }
    default: {
      const std::optional<uint8_t> r = board->cpu_peek(addr);
      return r ? *r : open_bus;
    }
  }
}

// ---------------------------------------------------------------- DMA

uint8_t Bus::dma_read_cycle(uint16_t dma_addr, uint16_t cpu_addr) {
  begin_cycle(read_part);
  uint8_t v = is_io(dma_addr) ? open_bus : read(dma_addr);
  if (is_io(cpu_addr)) {
    // The halted CPU still selects its I/O register with the DMA address.
    const auto reg = static_cast<uint16_t>(cpu_map::kIo | (dma_addr & 0x1F));
    if (reg == cpu_map::kIoPort1 || reg == cpu_map::kIoPort2) {
      open_bus = v;
      v = read(reg);
    } else if (reg == cpu_map::kIoApuStatus) {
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
      vblank_until = ppu_sync_.clock + (dots - 4) * ppu_divider - 2 * cpu_divider;
      // Where cheats patch the page, its bytes are read cycle by cycle.
      source = read_map_[cpu_map::slot(static_cast<uint16_t>(*page << 8))];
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
        apu_sync_.done = cpu_cycles;
        uint64_t cycles = strobe_written != strobe_applied ? 0 : apu.quiet_cycles();
        if (board_skips_) cycles = std::min(cycles, fast_->quiet_ticks());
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
        apu_sync_.bus = held;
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

}  // namespace nes
