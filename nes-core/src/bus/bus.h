// Everything the CPU reaches, and the machine's clock: each CPU access is one
// bus cycle that advances the picture processor, the board and the audio
// processor by one CPU cycle of master-clock time.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "apu/apu.h"
#include "bus/cheat_patches.h"
#include "bus/controllers.h"
#include "common/region.h"
#include "common/types.h"
#include "mappers/mapper.h"
#include "ppu/ppu.h"

namespace nes {

struct Cpu;

struct Bus {
  // A port read cycle that no real read can be one cycle after.
  static constexpr uint64_t kNoPortRead = ~uint64_t{0} - 1;

  // The fields of the CPU's inline short paths come first: below offset
  // 128 each of their hundreds of uses in the step loop takes a one-byte
  // displacement in place of a four-byte one (a smaller loop in the
  // instruction cache). The layout alone: the saved state lists its fields.
  uint64_t cpu_cycles = 0;
  uint64_t master_clock = 0;
  uint64_t cpu_divider = 0;
  // The CPU's entry for reads the short path refused in a stretch with
  // quiet cycles, picked by the CPU for the stretch.
  uint8_t (*lazy_read)(Cpu&, Bus&, uint16_t) = nullptr;

 private:
  // The short path runs cycles that start before this master clock: no
  // picture-processor catch-up, audio work, DMA, halt, strobe or board tick
  // falls in them. 0 outside a lazy stretch.
  uint64_t quiet_until_ = 0;
  // quiet_until_ as planned, while hold_quiet keeps the short path shut for
  // one polled access; 0 when nothing is held.
  uint64_t held_until_ = 0;
  // Whether this lazy stretch can have such cycles at all (not with a board
  // tick or board audio that cannot be skipped).
  bool quiet_possible_ = false;
  // Master clock from which the picture processor must be current: 0
  // outside an instruction.
  uint64_t ppu_due_ = 0;
  // The byte of the last quiet cycle; it reaches `open_bus` and `data_bus`
  // before anything can read them.
  uint8_t quiet_bus_ = 0;
  // CPU reads served straight from memory, per 2 KB: RAM and the board's
  // mapped PRG RAM and PRG ROM pages (none where cheats patch reads).
  std::array<const uint8_t*, 32> read_map_{};

 public:
  Apu apu;
  CheatPatches cheats;
  Ppu ppu;
  std::unique_ptr<Mapper> board;
  std::array<uint8_t, 2048> ram{};
  uint64_t ppu_clock = 0;
  uint64_t master_clock_hz = 0;
  uint64_t ppu_divider = 0;
  uint64_t read_part = 0;
  uint64_t write_part = 0;
  std::array<uint64_t, 2> port_read_cycle{kNoPortRead, kNoPortRead};
  Controllers controllers;
  std::optional<uint8_t> oam_dma_page;
  bool dma_occurred = false;
  Region region = Region::Ntsc;
  uint8_t open_bus = 0;
  uint8_t data_bus = 0;
  uint8_t strobe_written = 0;
  uint8_t strobe_applied = 0;

  // Power-on state for the region, with the board plugged in.
  Bus(Region region, std::unique_ptr<Mapper> board);

  // One complete CPU read cycle.
  [[gnu::always_inline]] uint8_t read_cycle(uint16_t addr) {
    begin_cycle(read_part);
    const uint8_t v = read(addr);
    data_bus = v;
    end_cycle(read_part);
    return v;
  }
  // One complete CPU write cycle.
  void write(uint16_t addr, uint8_t value) {
    begin_cycle(write_part);
    data_bus = open_bus = value;
    write_dispatch(addr, value);
    end_cycle(write_part);
  }
  // Address decoding and side effects of a read, without clocking.
  uint8_t read(uint16_t addr) {
    if (addr < 0x2000) {
      uint8_t v = ram[addr & 0x7FF];
      if (cheats.patches_ram()) v = cheats.ram(addr, v);
      return open_bus = v;
    }
    if (addr >= 0x8000) {
      if ((addr | 1) == 0xFFFB && vector_watch_) [[unlikely]]
        return open_bus = vector_read(addr);
      if (const uint8_t* page = board->prg_pages()[(addr >> 13) & 3]) [[likely]] {
        uint8_t v = page[addr & 0x1FFF];
        if (cheats.patches_cart()) v = cheats.cart(addr, v);
        return open_bus = v;
      }
    }
    if (addr >= 0x6000) {
      const std::optional<uint8_t> r = board->cpu_read(addr);
      uint8_t v = r ? *r : open_bus;
      if (cheats.patches_cart()) v = cheats.cart(addr, v);
      return open_bus = v;
    }
    return read_slow(addr);
  }
  // The CPU's read access: serves a halt request and pending DMA first.
  // A RAM or mapped PRG ROM byte in a cycle where nothing else is due is
  // the whole common case: the clocks move and the byte is read.
  [[gnu::always_inline]] uint8_t cpu_read(uint16_t addr) {
    uint8_t v;
    if (quiet_read(addr, v)) [[likely]]
      return v;
    return busy_read(addr);
  }
  // The short path alone: true when the cycle was quiet and `v` holds the
  // byte. Nothing an interrupt poll looks at can move in such a cycle.
  [[gnu::always_inline]] bool quiet_read(uint16_t addr, uint8_t& v) {
    // The clock first: boards kept exact on every cycle fail there at once.
    if (master_clock >= quiet_until_) return false;
    const uint8_t* page = read_map_[addr >> 11];
    if (page == nullptr) return false;
    count_cycle();
    v = page[addr & 0x7FF];
    quiet_bus_ = v;
    return true;
  }
  // One more CPU cycle on a short path. Without the barrier the compiler
  // packs the two counters into one 16-byte load and store, and that load
  // waits for the two 8-byte stores of the access before it to retire.
  [[gnu::always_inline]] void count_cycle() {
    uint64_t clock = master_clock + cpu_divider;
    asm("" : "+r"(clock));
    master_clock = clock;
    ++cpu_cycles;
  }
  // Whether this stretch has quiet cycles at all; without them every cycle
  // is a full one and nothing holds them back.
  bool quiet_possible() const { return quiet_possible_; }
  // Whether board register reads may be quiet cycles in this stretch.
  bool quiet_board_reads() const { return quiet_possible_ && board_quiet_reads_; }
  // Such a read on the short path: the plan stands (no hold) and the board
  // answers without a tick. Nothing a poll looks at moves in it.
  [[gnu::always_inline]] bool quiet_board_read(uint16_t addr, uint8_t& v) {
    return master_clock < quiet_until_ && board_read_quietly(addr, v);
  }
  // A busy cycle of a stretch that has quiet ones: the skipped work first.
  // A read of a board register whose answer no tick moves (a multiplier,
  // memory only the CPU writes) is still a quiet cycle there, and so is a
  // board write that moves only its sound (after the skipped cycles ran).
  [[gnu::noinline]] uint8_t cpu_read_slow(uint16_t addr);
  [[gnu::noinline]] void cpu_write_slow(uint16_t addr, uint8_t value);
  // A read cycle that is not quiet.
  [[gnu::always_inline]] uint8_t busy_read(uint16_t addr) {
    if (quiet_possible_) return cpu_read_slow(addr);
    // Boards that keep every cycle exact: the whole cycle in line.
    if (apu.dmc.halt_request | oam_dma_page.has_value() | apu.dmc.dma_request) [[unlikely]]
      serve_halt_and_dma(addr);
    return read_cycle(addr);
  }
  // The halt request and pending DMA ahead of a CPU read; out of line so
  // the common read stays a straight call.
  [[gnu::noinline, gnu::cold]] void serve_halt_and_dma(uint16_t addr) {
    if (apu.dmc.halt_request) {
      apu.dmc.halt_request = false;
      dma_occurred = true;
      read_cycle(addr);
    }
    if (oam_dma_page || apu.dmc.dma_request) run_dma(addr);
  }
  // The CPU's write access; a halt request pending at a write is dropped.
  [[gnu::always_inline]] void cpu_write(uint16_t addr, uint8_t value) {
    if (quiet_write(addr, value)) [[likely]]
      return;
    busy_write(addr, value);
  }
  [[gnu::always_inline]] bool quiet_write(uint16_t addr, uint8_t value) {
    if (master_clock >= quiet_until_ || addr >= 0x2000) return false;
    count_cycle();
    ram[addr & 0x7FF] = value;
    quiet_bus_ = value;
    return true;
  }
  [[gnu::always_inline]] void busy_write(uint16_t addr, uint8_t value) {
    if (quiet_possible_) return cpu_write_slow(addr, value);
    apu.dmc.halt_request = false;
    write(addr, value);
  }
  // The next access must poll: the CPU has an interrupt latch moving or has
  // just changed its I flag. The quiet plan stands; it is set aside so the
  // short path misses and the access goes through polled_quiet_read/write.
  void hold_quiet() {
    held_until_ = std::max(held_until_, quiet_until_);
    quiet_until_ = 0;
  }
  // A held access that is otherwise quiet: the short path under the plan
  // set aside by hold_quiet. The caller polls after it, as after a busy
  // cycle; the poll sees what the full cycle would have shown it, since no
  // line can move inside the plan.
  [[gnu::always_inline]] bool polled_quiet_read(uint16_t addr, uint8_t& v) {
    quiet_until_ = std::max(quiet_until_, std::exchange(held_until_, 0));
    return quiet_read(addr, v);
  }
  // Writes to the board's plain PRG RAM take this path too, off the hot
  // one; polling after a quiet cycle changes nothing.
  [[gnu::always_inline]] bool polled_quiet_write(uint16_t addr, uint8_t value) {
    quiet_until_ = std::max(quiet_until_, std::exchange(held_until_, 0));
    return quiet_write(addr, value) || quiet_cart_write(addr, value);
  }
  // A quiet write to the board's PRG RAM pages or registers. Outside a
  // hold it needs no poll after it: no line moves in a quiet cycle.
  [[gnu::always_inline]] bool quiet_cart_write(uint16_t addr, uint8_t value) {
    return quiet_ram_write(addr, value) || quiet_board_write(addr, value);
  }
  // A quiet write to a writable page of the board's PRG RAM, stored by the
  // compare-and-mark rule.
  [[gnu::always_inline]] bool quiet_ram_write(uint16_t addr, uint8_t value) {
    if (master_clock >= quiet_until_ || (addr >> 13) != 3) return false;
    uint8_t* page = ram_write_map_[(addr >> 11) & 3];
    if (page == nullptr) return false;
    count_cycle();
    uint8_t& cell = page[addr & 0x7FF];
    if (cell != value) {
      cell = value;
      if (ram_dirty_ != nullptr) *ram_dirty_ = true;
    }
    quiet_bus_ = value;
    return true;
  }
  // A quiet write that the board's bank port makes a plain store or a PRG
  // bank switch; the bus makes it without a board call.
  [[gnu::always_inline]] bool quiet_port_write(uint16_t addr, uint8_t value) {
    if (master_clock >= quiet_until_ || addr < 0x4020) return false;
    const Mapper::BankPort& p = bank_port_;
    if ((addr & p.select_mask) == p.select_match) {
      if ((*p.select ^ value) & p.select_keep) return false;
      *p.select = value;
    } else {
      if ((addr & p.data_mask) != p.data_match || !prg_direct_) return false;
      const uint8_t select = *p.select;
      const unsigned slot = p.slots[select & p.slot_mask];
      if (slot >= 4) return false;
      p.regs[select & p.reg_mask] = value;
      const uint8_t* page = p.prg_base + ((static_cast<uint64_t>(value & p.bank_mask) << 13) & p.prg_mask);
      p.pages[slot] = page;
      Mapper::fill_prg_entries(&read_map_[16 + slot * 4], page);
    }
    count_cycle();
    quiet_bus_ = value;
    return true;
  }
  // A quiet write to a board register that reaches no more than the PRG
  // pages, for boards whose such writes don't depend on their ticks: the
  // picture processor cannot see the change before it is next caught up.
  // A sound write goes on to the level path at once.
  [[gnu::always_inline]] bool quiet_board_write(uint16_t addr, uint8_t value) {
    if (take_board_write(addr, value)) {
      const uint8_t moved = board->write_quietly(addr, value);
      if (moved == 0) [[likely]] {
        board_write_made();
        return true;
      }
      return settle_board_write(moved);
    }
    return take_level_write(addr, value) && board_write_level_quietly(addr, value);
  }
  // The first-level path of a quiet board register write, made in one
  // board call (Mapper::write_quietly): the cycle is counted and the write
  // kept here before the call, so the caller keeps nothing across it. The
  // board's answer then goes to board_write_made or, when not 0, to
  // settle_board_write.
  [[gnu::always_inline]] bool take_board_write(uint16_t addr, uint8_t value) {
    if (!board_quiet_writes_ || master_clock >= quiet_until_ || addr < 0x4020) return false;
    count_cycle();
    taken_addr_ = addr;
    taken_value_ = value;
    return true;
  }
  // The board made the taken write and moved nothing the bus maps.
  void board_write_made() { quiet_bus_ = taken_value_; }
  // The board answered `moved` (not 0): the moved pages are mapped again,
  // or a refused write gives its cycle back and may still be made on the
  // level path. False when it must be a full cycle (taken_addr/value).
  [[gnu::noinline]] bool settle_board_write(uint8_t moved);
  // A taken write the board refused with kWriteIrq (its cycle given back),
  // made as a quiet cycle where it may be; the caller polls after it.
  [[gnu::noinline]] bool irq_write_quietly();
  uint16_t taken_addr() const { return taken_addr_; }
  uint8_t taken_value() const { return taken_value_; }
  // The same for the level path of boards without quiet writes: the write
  // is kept, the cycle left to board_write_level_quietly.
  [[gnu::always_inline]] bool take_level_write(uint16_t addr, uint8_t value) {
    if (!board_level_writes_ || board_quiet_writes_ || master_clock >= quiet_until_ || addr < 0x4020) return false;
    taken_addr_ = addr;
    taken_value_ = value;
    return true;
  }
  bool board_write_level_quietly(uint16_t addr, uint8_t value);
  // The read-map entries of the PRG pages a quiet board write moved (a bank
  // switch, thousands a frame on some games), in line; work RAM, cheats,
  // the watched vector page and unmapped pages go the general way.
  [[gnu::always_inline]] void remap_moved(uint8_t moved) {
    if ((moved & Mapper::kMovedRam) || !prg_direct_) return remap_reads(moved);
    const std::array<const uint8_t*, 4>& prg = board->prg_pages();
    // A moved set without the RAM bit names at least one page.
    unsigned bits = moved & 0xFu;
    do {
      const unsigned slot = static_cast<unsigned>(std::countr_zero(bits));
      const uint8_t* page = prg[slot];
      if (page == nullptr) [[unlikely]]
        return remap_reads(moved);
      Mapper::fill_prg_entries(&read_map_[16 + slot * 4], page);
      bits &= bits - 1;
    } while (bits != 0);
  }
  // Runs the pending OAM DMA and DMC fetches while the CPU is halted on
  // `cpu_addr`. Kept out of line so the CPU's access path stays small.
  [[gnu::noinline, gnu::cold]] void run_dma(uint16_t cpu_addr);
  // A read cycle made by a DMA unit while the CPU keeps `cpu_addr` on the bus.
  uint8_t dma_read_cycle(uint16_t dma_addr, uint16_t cpu_addr);
  // Side-effect-free read for the debugger lines and test-ROM results.
  uint8_t peek(uint16_t addr) const;

  // The board's IRQ line, asked only of boards that can raise it.
  bool board_irq() const { return board_irq_ && board->irq(); }

  // Between these two calls (CPU steps with nobody looking in between) the
  // picture processor may fall behind the clock: it is brought up to date
  // before any access that can see or change it and before it can move the
  // NMI line. Outside them it is always current.
  // Inside them, cycles where only the clocks move run on the short path of
  // cpu_read/cpu_write, and the audio processor counts them up in one go
  // before anything else happens. Neither the NMI output nor an IRQ line can
  // move in such a cycle, so the CPU polls only after busy ones and after
  // accesses hold_quiet marks.
  void begin_lazy();
  void end_lazy();
  // The machine's timeline was replaced (a loaded state): forget the
  // planned NMI event.
  void timeline_changed() {
    ppu_event_clock_ = 0;
    quiet_strobe_due_ = kNoQuietStrobe;
    board->fetch_clock.cycle_origin =
        static_cast<int64_t>(master_clock) - static_cast<int64_t>(cpu_cycles * cpu_divider);
  }
  // Brings the picture processor up to the clock.
  void sync_ppu() { catch_up_ppu(); }

 private:
  [[gnu::always_inline]] void catch_up_ppu() {
    const uint64_t limit = master_clock - 1;
    if (ppu_clock + ppu_divider <= limit) run_ppu(limit);
  }
  // Runs the dots due by `limit`; plans the next NMI event when it passed.
  void run_ppu(uint64_t limit);
  [[gnu::noinline]] void plan_ppu_event();
  // Dots from the next one before the board's IRQ line can rise through a
  // rendering fetch; UINT64_MAX when it cannot.
  uint64_t board_irq_quiet_dots() const;
  // Whether a board write that reaches kReachesIrq may leave the picture
  // processor where it is: always, unless the board's IRQ follows fetches.
  bool irq_write_may_lag(uint16_t addr) const;
  // Stamps a register access of the picture processor with the present.
  void stamp_register_access() {
    board->fetch_clock.at = ppu_clock;
    board->fetch_clock.now_cycle = cpu_cycles;
  }
  // Register accesses can change when the board's IRQ may rise.
  void replan_board_irq() {
    if (board_plans_irq_) plan_ppu_event();
  }
  [[gnu::always_inline]] void keep_ppu_due() {
    if (master_clock >= ppu_due_) catch_up_ppu();
  }
  [[gnu::always_inline]] void begin_cycle(uint64_t part) {
    master_clock += part;
    keep_ppu_due();
    if ((cpu_cycles & 1) == 0 && strobe_written != strobe_applied) [[unlikely]] {
      strobe_applied = strobe_written;
      controllers.write_strobe(strobe_applied);
    }
  }
  [[gnu::always_inline]] void end_cycle(uint64_t part) {
    master_clock += cpu_divider - part;
    keep_ppu_due();
    if (board_tick_) board->cpu_tick();
    if (board_audio_) apu.board_audio = board->audio_sample();
    apu.clock();
    ++cpu_cycles;
  }
  uint8_t read_slow(uint16_t addr);
  // A read of the NMI vector by a board that acts on it: the fetches before
  // it happen first, and the board's IRQ may rise again after it.
  [[gnu::noinline, gnu::cold]] uint8_t vector_read(uint16_t addr);
  // The audio and board cycles the short path skipped, run now, and the
  // byte its last cycle left on the buses.
  void catch_up_apu() {
    if (quiet_possible_ && cpu_cycles != apu_cycles_done_) {
      open_bus = data_bus = quiet_bus_;
      const uint64_t n = cpu_cycles - apu_cycles_done_;
      if (board_audio_) {
        catch_up_board_audio(n);
      } else {
        if (board_skips_) board->skip_ticks(n);
        apu.run_quiet(n);
      }
    }
    apu_cycles_done_ = cpu_cycles;
  }
  // The same with the board's level moving inside the skipped cycles: the
  // runs where it holds go in one piece, each tick that moves it on its
  // own, so every cycle adds the level of its own tick.
  void catch_up_board_audio(uint64_t n);
  template <bool Paired>
  [[gnu::always_inline]] inline void run_level_batches(uint64_t n);
  [[gnu::noinline]] void run_paired_level_batches(uint64_t n);
  // A board register read whose answer no tick moves, as a quiet cycle.
  // The board's bytes are indexed here: no board call.
  [[gnu::always_inline]] bool board_read_quietly(uint16_t addr, uint8_t& v) {
    const std::array<Mapper::QuietBytes, Mapper::kQuietWindows>& windows = board->quiet_bytes();
    for (const Mapper::QuietBytes& w : windows) {
      const unsigned at = static_cast<uint16_t>(addr - w.base);
      if (at >= w.len) continue;
      count_cycle();
      v = w.bytes[at];
      quiet_bus_ = v;
      return true;
    }
    return false;
  }
  [[gnu::noinline, gnu::cold]] bool held_board_read(uint16_t addr, uint8_t& v) { return board_read_quietly(addr, v); }
  // A $4016/$4017 pad read as a quiet cycle (not a light gun).
  bool quiet_port_read(uint16_t addr, uint8_t& v);
  // A $4016 write as a quiet cycle: kept aside until its even cycle has
  // begun and something looks at the ports (settle_quiet_strobe).
  [[gnu::noinline, gnu::cold]] void quiet_strobe_write(uint8_t value);
  // The kept write applied if its cycle is at or before `begun` (the last
  // cycle that has begun); `all` makes it the written strobe in any case,
  // as a full write cycle would leave it.
  [[gnu::noinline, gnu::cold]] void settle_quiet_strobe(uint64_t begun, bool all);
  bool board_writes_level(uint16_t addr, uint8_t value);
  // The level port's write on its own, small enough to need no frame of
  // saved registers: a stream of level writes comes here every few cycles.
  [[gnu::noinline]] bool level_port_write(uint8_t value);
  [[gnu::noinline]] bool board_write_reach_level(uint16_t addr, uint8_t value);
  // Recomputes quiet_until_ after anything that can change it.
  void plan_quiet();
  // Nothing but a plain access may happen in any cycle (no DMA, halt or
  // strobe due, or no quiet cycles at all).
  bool quiet_held() const {
    return !quiet_possible_ || apu.dmc.halt_request || apu.dmc.dma_request || oam_dma_page.has_value() ||
           strobe_written != strobe_applied;
  }
  // Boards with `irq_ahead`: the IRQ counter alone brought up to the end of
  // the cycle under way; the cycle is counted and quiet_until_ planned again
  // from the new counter, the picture and audio processors' plans standing.
  void run_board_irq_ahead();
  // Whether the cycle under way would be quiet but for the board's IRQ
  // counter, with skipped cycles before it.
  bool quiet_but_for_board_irq() const;
  // A read of a plain memory page in such a cycle, made as a quiet cycle
  // after the board's IRQ counter alone ran through it (the caller polls).
  [[gnu::noinline]] bool read_ahead_of_board(uint16_t addr, uint8_t& v);
  [[gnu::noinline]] bool irq_write_ahead();
  void map_reads();
  // The $6000-$FFFF part of map_reads, after the board switched PRG banks.
  void map_prg_reads();
  // The same for the pages Mapper::write_quietly says it moved.
  [[gnu::noinline]] void remap_reads(uint8_t moved);
  void write_dispatch(uint16_t addr, uint8_t value);
  void dmc_fetch(uint16_t cpu_addr);

  // Which per-cycle board calls can be skipped; taken from the board's
  // traits once, at construction.
  bool board_tick_ = false;
  bool board_audio_ = false;
  bool board_irq_ = false;
  // The board runs its quiet ticks in one go (and holds its level over them).
  bool board_skips_ = false;
  // Writes that reach no more than the PRG pages may be quiet cycles.
  bool board_quiet_writes_ = false;
  // Some board register reads may be quiet cycles.
  bool board_quiet_reads_ = false;
  // Board writes that move the level may be quiet cycles after a catch-up.
  bool board_level_writes_ = false;
  bool board_level_batches_ = false;
  // The board's batches take the paired copy (MapperTraits::level_ends_paired);
  // board_level_batches_ is then false, so the plain loop's code stays as is.
  bool board_level_paired_ = false;
  // Such a write is one board call (Mapper::write_level).
  bool board_level_write_calls_ = false;
  // The board's IRQ counter may run ahead of its other ticks.
  bool board_irq_ahead_ = false;
  // Boards that watch the picture processor's fetches keep it current on
  // every cycle; the others let it run behind within an instruction.
  bool lazy_ppu_ = false;
  // A board whose IRQ rises on rendering fetches while the picture
  // processor runs behind: its next possible rise is an event.
  bool board_plans_irq_ = false;
  // Reads of the NMI vector bring the picture processor up to date.
  bool vector_watch_ = false;
  bool in_lazy_ = false;
  // Master clock by which the next dot that can move the NMI line or the
  // board's IRQ line must have run (never later than the real one; 0 when
  // unknown).
  uint64_t ppu_event_clock_ = 0;
  // `cpu_cycles` up to which the audio processor has been clocked.
  uint64_t apu_cycles_done_ = 0;
  // A $4016 write made as a quiet cycle, not yet the written strobe: its
  // value and the first cycle that applies it (kNoQuietStrobe: none). A
  // full cycle would have applied it at the start of that cycle; nothing
  // but a port read (or the end of the stretch) can tell when it was.
  static constexpr uint64_t kNoQuietStrobe = ~uint64_t{0};
  uint64_t quiet_strobe_due_ = kNoQuietStrobe;
  uint8_t quiet_strobe_ = 0;
  // The write take_board_write counted, while the board makes it.
  uint16_t taken_addr_ = 0;
  uint8_t taken_value_ = 0;
  // The PRG entries of read_map_ follow the board's PRG pages one for one
  // (no cheats, no watched vector page).
  bool prg_direct_ = false;
  // The board's writable PRG RAM pages at $6000-$7FFF, and its dirty flag
  // when the RAM is battery-backed.
  std::array<uint8_t*, 4> ram_write_map_{};
  bool* ram_dirty_ = nullptr;
  // The board's bank port, taken at construction.
  Mapper::BankPort bank_port_;
  Mapper::LevelPort level_port_;
};

}  // namespace nes
