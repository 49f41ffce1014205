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
#include "bus/catch_up.h"
#include "bus/cheat_patches.h"
#include "bus/controllers.h"
#include "common/not_carried.h"
#include "common/region.h"
#include "common/types.h"
#include "mappers/fast_board.h"
#include "mappers/mapper.h"
#include "ppu/ppu.h"

namespace nes {

struct Cpu;
struct Bus;

// The CPU's address map. Reads, writes and the side-effect-free peek decode
// an address by its area here, and the read map serves whole 2 KB slots of
// it straight from memory:
//
//   $0000-$1FFF  work RAM, 2 KB mirrored four times    slots 0-3 (kRamSlot)
//   $2000-$3FFF  picture processor registers, mirrored every 8
//   $4000-$401F  audio processor, sprite DMA, controller ports (kIo*)
//   $4020-$5FFF  the board's registers
//   $6000-$7FFF  the board's RAM pages                 slots 12-15 (kBoardRamSlot)
//   $8000-$FFFF  the board's PRG ROM pages             slots 16-31 (kBoardRomSlot)
namespace cpu_map {

enum class Area : uint8_t { Ram, PpuRegisters, Io, BoardRegisters, BoardRam, BoardRom };

inline constexpr uint16_t kPpuRegisters = 0x2000;
inline constexpr uint16_t kIo = 0x4000;
inline constexpr uint16_t kBoardRegisters = 0x4020;
inline constexpr uint16_t kBoardRam = 0x6000;
inline constexpr uint16_t kBoardRom = 0x8000;

// Whether `addr` lies in the board's RAM area (one 8 KB eighth of the map).
constexpr bool in_board_ram(uint16_t addr) { return (addr >> 13) == (kBoardRam >> 13); }

constexpr Area area(uint16_t addr) {
  if (addr < kPpuRegisters) return Area::Ram;
  if (addr < kIo) return Area::PpuRegisters;
  if (addr < kBoardRegisters) return Area::Io;
  if (addr < kBoardRam) return Area::BoardRegisters;
  if (addr < kBoardRom) return Area::BoardRam;
  return Area::BoardRom;
}

// The I/O registers of $4000-$401F that are not the audio processor's
// channels ($4000-$4013): $4018-$401F are unused.
inline constexpr uint16_t kIoOamDma = 0x4014;
inline constexpr uint16_t kIoApuStatus = 0x4015;
inline constexpr uint16_t kIoPort1 = 0x4016;  // pad port 1; the strobe on writes
inline constexpr uint16_t kIoPort2 = 0x4017;  // pad port 2 or the light gun; the frame counter on writes
inline constexpr uint16_t kIoUnused = 0x4018;

// The read map's 2 KB slots.
constexpr unsigned slot(uint16_t addr) { return addr >> 11; }
inline constexpr unsigned kSlots = 32;
inline constexpr unsigned kRamSlot = slot(0x0000);
inline constexpr unsigned kRamSlots = 4;
inline constexpr unsigned kBoardRamSlot = slot(kBoardRam);
inline constexpr unsigned kBoardRamSlots = 4;
inline constexpr unsigned kBoardRomSlot = slot(kBoardRom);
inline constexpr unsigned kSlotsPerPrgPage = 4;  // a board's PRG page is 8 KB
// The slot of the NMI vector, which some boards watch.
inline constexpr unsigned kVectorSlot = slot(0xFFFA);

}  // namespace cpu_map

// The bus's state compares field by field (`= default`): the saved fields
// sit in BusClocks, PpuCatchUp's clock and BusCarried, and every group the
// save state leaves out is a NotCarried one, with its reason.

// The machine's clocks, saved.
struct BusClocks {
  uint64_t cpu_cycles = 0;
  uint64_t master_clock = 0;

  bool operator==(const BusClocks&) const = default;
};

// What the CPU's short paths read besides the clocks: the divider (from the
// region) and the plan of the stretch under way (0 or empty outside one).
// Never saved.
struct ShortPathPlan {
  uint64_t cpu_divider = 0;
  // The CPU's entry for reads the short path refused in a stretch with
  // quiet cycles, picked by the CPU for the stretch.
  uint8_t (*lazy_read)(Cpu&, Bus&, uint16_t) = nullptr;

 protected:
  // The short path runs cycles that start before this master clock: no
  // picture-processor catch-up, audio work, DMA, halt, strobe or board tick
  // falls in them. 0 outside a stretch.
  uint64_t quiet_until_ = 0;
  // quiet_until_ as planned, while poll_next keeps the short path shut for
  // one polled access; 0 when nothing is held.
  uint64_t held_until_ = 0;
  // Whether this stretch can have such cycles at all (not with a board
  // tick or board audio that cannot be skipped).
  bool quiet_possible_ = false;
};

// The fields of the CPU's inline short paths come first in the Bus: below
// offset 128 each of their hundreds of uses in the step loop takes a
// one-byte displacement in place of a four-byte one (a smaller loop in the
// instruction cache). The layout alone: the saved state lists its fields.
class BusShortPaths : public BusClocks, public NotCarried<ShortPathPlan> {
 public:
  bool operator==(const BusShortPaths&) const = default;

 protected:
  // The picture processor's catch-up: its `due` is read on every busy cycle.
  PpuCatchUp ppu_sync_;
  // Only inside a stretch; its end runs the skipped cycles.
  NotCarried<ApuCatchUp> apu_sync_;
  // CPU reads served straight from memory, per 2 KB: RAM and the board's
  // mapped PRG RAM and PRG ROM pages (none where cheats patch reads). Made
  // again from the pages at every stretch.
  NotCarried<std::array<const uint8_t*, cpu_map::kSlots>> read_map_{};
};

// The rest of the bus's part of a save state: work RAM, the latches, the
// ports' last reads and the sprite DMA waiting to run (the DMC's requests
// are the audio processor's).
struct BusCarried {
  // A port read cycle that no real read can be one cycle after.
  static constexpr uint64_t kNoPortRead = ~uint64_t{0} - 1;

  std::array<uint8_t, 2048> ram{};
  std::array<uint64_t, 2> port_read_cycle{kNoPortRead, kNoPortRead};
  std::optional<uint8_t> oam_dma_page;
  uint8_t open_bus = 0;
  uint8_t data_bus = 0;
  uint8_t strobe_written = 0;
  uint8_t strobe_applied = 0;

  bool operator==(const BusCarried&) const = default;
};

// What the region fixes, what the bus takes from the board once (its uses,
// caps and ports, pointers into it), and marks of the stretch under way.
// Never saved: the same game on the same region rebuilds all of it.
struct BusWiring {
  uint64_t master_clock_hz = 0;
  uint64_t ppu_divider = 0;
  uint64_t read_part = 0;
  uint64_t write_part = 0;
  // A DMA cycle came inside the instruction under way (an unstable store
  // looks); a load, made between instructions, clears it.
  bool dma_occurred = false;
  Region region = Region::Ntsc;

 protected:
  // The board's fast part, null for a plain board.
  FastBoard* fast_ = nullptr;
  // The CPU cycle count the board keeps in place of ticking.
  uint64_t* board_count_ = nullptr;
  // Which per-cycle board calls can be skipped; taken from the board's uses
  // and fast part once, at construction.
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
  // The board's batches take the paired copy (FastBoard::Caps::level_ends_paired);
  // board_level_batches_ is then false, so the plain loop's code stays as is.
  bool board_level_paired_ = false;
  // Such a write is one board call (FastBoard::write_level).
  bool board_level_write_calls_ = false;
  // The board's IRQ counter may run ahead of its other ticks.
  bool board_irq_ahead_ = false;
  // Reads of the NMI vector bring the picture processor up to date.
  bool vector_watch_ = false;
  // A plain board's reads of $4020-$5FFF have side effects: the picture
  // processor comes up to date before them.
  bool plain_reads_watch_ = false;
  // A plain board's writes may be quiet cycles (it has no tick, count, IRQ
  // or sound they could meet).
  bool plain_quiet_writes_ = false;
  // The pattern and nametable pages of a plain board as the picture
  // processor has seen them so far, and whether they are all set (else it
  // reads the board's registers through calls).
  PicturePages picture_seen_;
  bool picture_paged_ = false;
  // A $4016 write made as a quiet cycle, not yet the written strobe: its
  // value and the first cycle that applies it (kNoQuietStrobe: none). A
  // full cycle would have applied it at the start of that cycle; nothing
  // but a port read (or the end of the stretch) can tell when it was.
  static constexpr uint64_t kNoQuietStrobe = ~uint64_t{0};
  uint64_t quiet_strobe_due_ = kNoQuietStrobe;
  uint8_t quiet_strobe_ = 0;
  // The board write being made quietly, kept while the board makes it.
  uint16_t taken_addr_ = 0;
  uint8_t taken_value_ = 0;
  // The PRG entries of read_map_ follow the board's PRG pages one for one
  // (no cheats, no watched vector page).
  bool prg_direct_ = false;
  // The board's writable PRG RAM pages at $6000-$7FFF, and its dirty flag
  // when the RAM is battery-backed.
  std::array<uint8_t*, cpu_map::kBoardRamSlots> ram_write_map_{};
  bool* ram_dirty_ = nullptr;
  // The board's bank port, taken at construction.
  FastBoard::BankPort bank_port_;
  FastBoard::LevelPort level_port_;
};

// The board, compared by its state rather than by where it lives.
struct BoardSlot : std::unique_ptr<Mapper> {
  using std::unique_ptr<Mapper>::unique_ptr;
  BoardSlot(std::unique_ptr<Mapper> board)
      : std::unique_ptr<Mapper>(std::move(board)) {}  // NOLINT(google-explicit-constructor)

  // Written comparison: a board is compared field by field through its
  // type's defaulted comparison (Mapper::same_state), not by address.
  bool operator==(const BoardSlot& other) const { return (*this)->same_state(*other); }
};

struct Bus : BusShortPaths, BusCarried, NotCarried<BusWiring> {
  Apu apu;
  // Not in a save state: the cheat list stays active across a load.
  NotCarried<CheatPatches> cheats;
  Ppu ppu;
  BoardSlot board;
  Controllers controllers;

  // Power-on state for the region, with the board plugged in.
  Bus(Region region, std::unique_ptr<Mapper> board);

  // The saved fields compare, the audio processor's as brought up to date;
  // the NotCarried groups do not.
  bool operator==(const Bus&) const = default;

  // Master clock up to which the picture processor has run.
  uint64_t ppu_clock() const { return ppu_sync_.clock; }

  // ---- Cycles -------------------------------------------------------------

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
  // Address decoding and side effects of a read, without clocking: the
  // plain memory of the map in line, the rest in read_slow.
  uint8_t read(uint16_t addr) {
    using namespace cpu_map;
    if (addr < kPpuRegisters) {
      uint8_t v = ram[addr & 0x7FF];
      if (cheats.patches_ram()) v = cheats.ram(addr, v);
      return open_bus = v;
    }
    if (addr >= kBoardRom) {
      if ((addr | 1) == 0xFFFB && vector_watch_) [[unlikely]]
        return open_bus = vector_read(addr);
      if (const uint8_t* page = board->prg_pages()[(addr >> 13) & 3]) [[likely]] {
        uint8_t v = page[addr & 0x1FFF];
        if (cheats.patches_cart()) v = cheats.cart(addr, v);
        return open_bus = v;
      }
    }
    if (addr >= kBoardRam) {
      const std::optional<uint8_t> r = board->cpu_read(addr);
      uint8_t v = r ? *r : open_bus;
      if (cheats.patches_cart()) v = cheats.cart(addr, v);
      return open_bus = v;
    }
    return read_slow(addr);
  }
  // Runs the pending OAM DMA and DMC fetches while the CPU is halted on
  // `cpu_addr`. Kept out of line so the CPU's access path stays small.
  [[gnu::noinline, gnu::cold]] void run_dma(uint16_t cpu_addr);
  // A read cycle made by a DMA unit while the CPU keeps `cpu_addr` on the bus.
  uint8_t dma_read_cycle(uint16_t dma_addr, uint16_t cpu_addr);
  // Side-effect-free read for the debugger lines and test-ROM results.
  uint8_t peek(uint16_t addr) const;

  // ---- The CPU's accesses --------------------------------------------------
  // A plain memory access in a quiet cycle is the whole common case: the
  // clocks move and the byte is read or stored. Everything else is a busy
  // cycle (the skipped work first) or a quiet one the board or the ports
  // make; after a busy cycle the CPU polls its interrupt lines, after a
  // quiet one it need not: no line can move in it.

  // The CPU's read access: serves a halt request and pending DMA first.
  [[gnu::always_inline]] uint8_t cpu_read(uint16_t addr) {
    uint8_t v;
    if (quiet_read(addr, v)) [[likely]]
      return v;
    return busy_read(addr);
  }
  // The CPU's write access; a halt request pending at a write is dropped.
  [[gnu::always_inline]] void cpu_write(uint16_t addr, uint8_t value) {
    if (quiet_write(addr, value)) [[likely]]
      return;
    busy_write(addr, value);
  }
  // The short path alone: true when the cycle was quiet and `v` holds the
  // byte.
  [[gnu::always_inline]] bool quiet_read(uint16_t addr, uint8_t& v) {
    // The clock first: boards kept exact on every cycle fail there at once.
    if (master_clock >= quiet_until_) return false;
    const uint8_t* page = read_map_[cpu_map::slot(addr)];
    if (page == nullptr) return false;
    count_cycle();
    v = page[addr & 0x7FF];
    apu_sync_.bus = v;
    return true;
  }
  [[gnu::always_inline]] bool quiet_write(uint16_t addr, uint8_t value) {
    if (master_clock >= quiet_until_ || addr >= cpu_map::kPpuRegisters) return false;
    count_cycle();
    ram[addr & 0x7FF] = value;
    apu_sync_.bus = value;
    return true;
  }
  // Whether this stretch has quiet cycles at all; without them every cycle
  // is a busy one and nothing holds them back.
  bool quiet_possible() const { return quiet_possible_; }
  // A read cycle that is not quiet.
  [[gnu::always_inline]] uint8_t busy_read(uint16_t addr) {
    if (quiet_possible_) return cpu_read_slow(addr);
    // Boards that keep every cycle exact: the whole cycle in line.
    if (apu.dmc.halt_request | oam_dma_page.has_value() | apu.dmc.dma_request) [[unlikely]]
      serve_halt_and_dma(addr);
    return read_cycle(addr);
  }
  [[gnu::always_inline]] void busy_write(uint16_t addr, uint8_t value) {
    if (quiet_possible_) return cpu_write_slow(addr, value);
    apu.dmc.halt_request = false;
    write(addr, value);
  }
  // A read of a stretch with quiet cycles that the short path refused: a
  // held access that is otherwise quiet, or a busy cycle. The CPU polls
  // after it.
  [[gnu::always_inline]] uint8_t stretch_read(uint16_t addr) {
    uint8_t v;
    if (polled_quiet_read(addr, v)) return v;
    return cpu_read_slow(addr);
  }
  // Whether board register reads may be quiet cycles in this stretch.
  bool quiet_board_reads() const { return quiet_possible_ && board_quiet_reads_; }
  // Such a read on the short path: the plan stands (no hold) and the board
  // answers without a tick. Nothing a poll looks at moves in it.
  [[gnu::always_inline]] bool quiet_board_read(uint16_t addr, uint8_t& v) {
    return master_clock < quiet_until_ && board_read_quietly(addr, v);
  }
  // A write of a stretch with quiet cycles that the short path refused,
  // made quietly where it is plain: the board's writable RAM pages and its
  // bank port, in line.
  [[gnu::always_inline]] bool stretch_write(uint16_t addr, uint8_t value) {
    return quiet_ram_write(addr, value) || quiet_port_write(addr, value);
  }
  // Any other write of such a stretch: a board register write (thousands of
  // bank switches a frame on some games) made as a quiet cycle with one
  // board call where the board lets it, else a busy cycle. True when the
  // CPU must poll after it.
  [[gnu::always_inline]] bool board_write(uint16_t addr, uint8_t value) {
    switch (quiet_board_write<true>(addr, value)) {
      case Made::Quiet: return false;
      case Made::Polled: return true;
      case Made::Refused: polled_write(taken_addr_, taken_value_); return true;
      case Made::No: break;
    }
    polled_write(addr, value);
    return true;
  }
  // The CPU's interrupt latches are moving, or its I flag changed: its next
  // access must poll. The quiet plan stands; it is set aside so the short
  // path misses and the access goes through the held (polled) paths.
  void poll_next() {
    held_until_ = std::max(held_until_, quiet_until_);
    quiet_until_ = 0;
  }
  // The lines the CPU polls.
  bool nmi_line() const { return ppu.nmi_output; }
  bool irq_line() const { return apu.irq_line || board_irq(); }
  // The board's IRQ line, asked only of boards that can raise it.
  bool board_irq() const { return board_irq_ && board->irq(); }

  // ---- Stretches -----------------------------------------------------------
  // Between these two calls (CPU steps with nobody looking in between) the
  // picture processor may fall behind the clock: it is brought up to date
  // before any access that can see or change it and before it can move the
  // NMI line. Outside them it is always current.
  // Inside them, cycles where only the clocks move run on the short path of
  // the CPU's accesses, and the audio processor counts them up in one go
  // before anything else happens. Neither the NMI output nor an IRQ line can
  // move in such a cycle, so the CPU polls only after busy ones and after
  // accesses poll_next marks.
  void begin_stretch();
  void end_stretch();
  // The machine's timeline was replaced (a loaded state, its picture
  // processor run to `ppu_clock`): forget the planned NMI event.
  void timeline_changed(uint64_t ppu_clock);

 private:
  // One more CPU cycle on a short path. Without the barrier the compiler
  // packs the two counters into one 16-byte load and store, and that load
  // waits for the two 8-byte stores of the access before it to retire.
  [[gnu::always_inline]] void count_cycle() {
    uint64_t clock = master_clock + cpu_divider;
    asm("" : "+r"(clock));
    master_clock = clock;
    ++cpu_cycles;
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
    if (board_tick_) {
      board->cpu_tick();
    } else if (board_count_ != nullptr) {
      ++*board_count_;
    }
    if (board_audio_) apu.board_audio = board->audio_sample();
    apu.clock();
    ++cpu_cycles;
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
  void dmc_fetch(uint16_t cpu_addr);

  // ---- Decoding (bus.cpp) ----
  uint8_t read_slow(uint16_t addr);
  uint8_t read_io(uint16_t addr);
  // A read of the NMI vector by a board that acts on it: the fetches before
  // it happen first, and the board's IRQ may rise again after it.
  [[gnu::noinline, gnu::cold]] uint8_t vector_read(uint16_t addr);
  void write_dispatch(uint16_t addr, uint8_t value);
  void write_io(uint16_t addr, uint8_t value);
  void write_board(uint16_t addr, uint8_t value);
  // A plain board's write, made at master clock `at`: the picture
  // processor, when the write moves its pages, first runs up to the write
  // with the pages it had.
  void plain_write(uint16_t addr, uint8_t value, uint64_t at);
  [[gnu::noinline]] void plain_quiet_write(uint16_t addr, uint8_t value);
  [[gnu::noinline]] void follow_picture_pages(uint64_t at);
  // Takes the plain board's picture pages as the picture processor's.
  void see_picture_pages();
  // The read map's entries from the board's pages, where cheats leave them.
  void map_reads();
  // The $6000-$FFFF part of map_reads, after the board switched PRG banks.
  void map_prg_reads();
  // The same for the pages a board write moved (Mapper::take_moved).
  [[gnu::noinline]] void remap_reads(uint8_t moved);
  // The four entries of the 8 KB PRG page `page` at $8000 + slot * 8 KB.
  [[gnu::always_inline]] void map_prg_page(unsigned slot, const uint8_t* page) {
    FastBoard::fill_prg_entries(&read_map_[cpu_map::kBoardRomSlot + slot * cpu_map::kSlotsPerPrgPage], page);
  }

  // ---- The picture processor's catch-up (bus.cpp) ----
  [[gnu::always_inline]] void catch_up_ppu() {
    const uint64_t limit = master_clock - 1;
    if (ppu_sync_.behind(limit)) run_ppu(limit);
  }
  [[gnu::always_inline]] void keep_ppu_due() {
    if (master_clock >= ppu_sync_.due) catch_up_ppu();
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
    board->fetch_clock.at = ppu_sync_.clock;
    board->fetch_clock.now_cycle = cpu_cycles;
  }
  // Register accesses can change when the board's IRQ may rise.
  void replan_board_irq() {
    if (ppu_sync_.plans_irq) plan_ppu_event();
  }

  // ---- Quiet cycles (stretch.cpp) ----
  // A busy cycle of a stretch that has quiet ones: the skipped work first.
  // A read of a board register whose answer no tick moves (a multiplier,
  // memory only the CPU writes) is still a quiet cycle there, and so is a
  // board write that moves only its sound (after the skipped cycles ran).
  [[gnu::noinline]] uint8_t cpu_read_slow(uint16_t addr);
  [[gnu::noinline]] void cpu_write_slow(uint16_t addr, uint8_t value);
  // Recomputes quiet_until_ after anything that can change it.
  void plan_quiet();
  // Nothing but a plain access may happen in any cycle (no DMA, halt or
  // strobe due, or no quiet cycles at all).
  bool quiet_held() const {
    return !quiet_possible_ || apu.dmc.halt_request || apu.dmc.dma_request || oam_dma_page.has_value() ||
           strobe_written != strobe_applied;
  }
  // A held access that is otherwise quiet: the short path under the plan
  // set aside by poll_next. The caller polls after it, as after a busy
  // cycle; the poll sees what the full cycle would have shown it, since no
  // line can move inside the plan.
  [[gnu::always_inline]] bool polled_quiet_read(uint16_t addr, uint8_t& v) {
    quiet_until_ = std::max(quiet_until_, std::exchange(held_until_, 0));
    return quiet_read(addr, v);
  }
  // Writes to the board's plain PRG RAM and its registers take this path
  // too, off the hot one; polling after a quiet cycle changes nothing.
  [[gnu::always_inline]] bool polled_quiet_write(uint16_t addr, uint8_t value) {
    quiet_until_ = std::max(quiet_until_, std::exchange(held_until_, 0));
    if (quiet_write(addr, value) || quiet_ram_write(addr, value)) return true;
    const Made made = quiet_board_write<false>(addr, value);
    return made == Made::Quiet;
  }
  // A quiet write to a writable page of the board's PRG RAM, stored by the
  // compare-and-mark rule.
  [[gnu::always_inline]] bool quiet_ram_write(uint16_t addr, uint8_t value) {
    if (master_clock >= quiet_until_ || !cpu_map::in_board_ram(addr)) return false;
    uint8_t* page = ram_write_map_[cpu_map::slot(addr) % cpu_map::kBoardRamSlots];
    if (page == nullptr) return false;
    count_cycle();
    uint8_t& cell = page[addr & 0x7FF];
    if (cell != value) {
      cell = value;
      if (ram_dirty_ != nullptr) *ram_dirty_ = true;
    }
    apu_sync_.bus = value;
    return true;
  }
  // A quiet write that the board's bank port makes a plain store or a PRG
  // bank switch; the bus makes it without a board call.
  [[gnu::always_inline]] bool quiet_port_write(uint16_t addr, uint8_t value) {
    if (master_clock >= quiet_until_ || addr < cpu_map::kBoardRegisters) return false;
    const FastBoard::BankPort& p = bank_port_;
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
      map_prg_page(slot, page);
    }
    count_cycle();
    apu_sync_.bus = value;
    return true;
  }
  // A write that must poll: a held quiet cycle, or a busy one.
  [[gnu::noinline]] void polled_write(uint16_t addr, uint8_t value) {
    if (!polled_quiet_write(addr, value)) cpu_write_slow(addr, value);
  }
  // How quiet_board_write went: made as a quiet cycle (one the CPU polls
  // after, for an IRQ register), refused by the board after it was taken
  // (the write is in taken_addr/value), or not for it at all.
  enum class Made : uint8_t { Quiet, Polled, Refused, No };
  // A board register write as a quiet cycle where the board lets it: one
  // board call (FastBoard::write_quietly) for writes that reach no more
  // than the PRG pages, the level path for the sound's; with `IrqToo` also
  // the IRQ registers' writes the board refuses with kWriteIrq (polled
  // after). The cycle is counted and the write kept before the board call,
  // so the caller keeps nothing across it. A plain board's write is made
  // and followed by its pages.
  template <bool IrqToo>
  [[gnu::always_inline]] Made quiet_board_write(uint16_t addr, uint8_t value) {
    if (board_quiet_writes_ && master_clock < quiet_until_ && addr >= cpu_map::kBoardRegisters) {
      count_cycle();
      taken_addr_ = addr;
      taken_value_ = value;
      const uint8_t moved = fast_->write_quietly(addr, value);
      if (moved == 0) [[likely]] {
        apu_sync_.bus = taken_value_;
        return Made::Quiet;
      }
      if (settle_board_write(moved)) return Made::Quiet;
      if (IrqToo && (moved & FastBoard::kWriteIrq) && irq_write_quietly()) return Made::Polled;
      return Made::Refused;
    }
    if (plain_quiet_writes_ && master_clock < quiet_until_ && addr >= cpu_map::kBoardRegisters) {
      plain_quiet_write(addr, value);
      return Made::Quiet;
    }
    if (!board_level_writes_ || board_quiet_writes_ || master_clock >= quiet_until_ || addr < cpu_map::kBoardRegisters)
      return Made::No;
    taken_addr_ = addr;
    taken_value_ = value;
    return board_write_level_quietly(addr, value) ? Made::Quiet : Made::Refused;
  }
  // The board answered `moved` (not 0): the moved pages are mapped again,
  // or a refused write gives its cycle back and may still be made on the
  // level path. False when it must be a busy cycle (taken_addr/value).
  [[gnu::noinline]] bool settle_board_write(uint8_t moved);
  // A taken write the board refused with kWriteIrq (its cycle given back),
  // made as a quiet cycle where it may be; the caller polls after it.
  [[gnu::noinline]] bool irq_write_quietly();
  [[gnu::noinline]] bool irq_write_ahead();
  bool board_write_level_quietly(uint16_t addr, uint8_t value);
  bool board_writes_level(uint16_t addr, uint8_t value);
  // The level port's write on its own, small enough to need no frame of
  // saved registers: a stream of level writes comes here every few cycles.
  [[gnu::noinline]] bool level_port_write(uint8_t value);
  [[gnu::noinline]] bool board_write_reach_level(uint16_t addr, uint8_t value);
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
      map_prg_page(slot, page);
      bits &= bits - 1;
    } while (bits != 0);
  }
  // A board register read whose answer no tick moves, as a quiet cycle.
  // The board's bytes are indexed here: no board call.
  [[gnu::always_inline]] bool board_read_quietly(uint16_t addr, uint8_t& v) {
    const std::array<FastBoard::QuietBytes, FastBoard::kQuietWindows>& windows = fast_->quiet_bytes();
    for (const FastBoard::QuietBytes& w : windows) {
      const unsigned at = static_cast<uint16_t>(addr - w.base);
      if (at >= w.len) continue;
      count_cycle();
      v = w.bytes[at];
      apu_sync_.bus = v;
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

  // ---- The audio processor's catch-up (stretch.cpp) ----
  // The audio and board cycles the short path skipped, run now, and the
  // byte its last cycle left on the buses.
  void catch_up_apu() {
    if (quiet_possible_ && cpu_cycles != apu_sync_.done) {
      open_bus = data_bus = apu_sync_.bus;
      const uint64_t n = apu_sync_.behind(cpu_cycles);
      if (board_audio_) {
        catch_up_board_audio(n);
      } else {
        if (board_skips_) fast_->skip_ticks(n);
        if (board_count_ != nullptr) *board_count_ += n;
        apu.run_quiet(n);
      }
    }
    apu_sync_.done = cpu_cycles;
  }
  // The same with the board's level moving inside the skipped cycles: the
  // runs where it holds go in one piece, each tick that moves it on its
  // own, so every cycle adds the level of its own tick.
  void catch_up_board_audio(uint64_t n);
  template <bool Paired>
  [[gnu::always_inline]] inline void run_level_batches(uint64_t n);
  [[gnu::noinline]] void run_paired_level_batches(uint64_t n);
};

}  // namespace nes
