// The cartridge-board interface, the part common to every board, and the
// bank-mapping rules that every board type uses.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "cart/cartridge.h"
#include "common/types.h"

namespace nes {

// The console's 2 KB of nametable memory, owned by the picture processor and
// passed with every PPU-side board access.
using NametableRam = std::array<uint8_t, 2048>;

// First part of every board: memories, header facts, battery flags and the
// nametable arrangement in force.
struct BoardBase {
  std::vector<uint8_t> prg_rom;
  std::vector<uint8_t> chr_rom;
  std::vector<uint8_t> chr_ram;
  std::vector<uint8_t> prg_ram;
  std::vector<uint8_t> vram;
  RomHeader header;
  bool battery = false;
  bool dirty = false;
  Mirroring mirroring = Mirroring::Horizontal;

  // --- Bank-mapping rules -------------------------------------------------
  // PRG mapping: bank of a window of `window` bytes (8, 16 or 32 KB).
  uint8_t prg_read(uint64_t bank, uint64_t window, uint16_t addr) const {
    return prg_rom[(bank * window + (addr % window)) % prg_rom.size()];
  }
  // Number of banks of the given window size (at least 1 is not guaranteed:
  // a ROM smaller than the window gives 0, and bank arithmetic wraps).
  uint64_t prg_banks(uint64_t window) const { return prg_rom.size() / window; }

  std::vector<uint8_t>& chr_mem() { return chr_rom.empty() ? chr_ram : chr_rom; }
  const std::vector<uint8_t>& chr_mem() const { return chr_rom.empty() ? chr_ram : chr_rom; }
  bool chr_is_ram() const { return chr_rom.empty(); }

  // CHR mapping: bank of a window of 1, 2, 4 or 8 KB.
  uint8_t chr_read(uint64_t bank, uint64_t window, uint16_t addr) const {
    const auto& m = chr_mem();
    return m[(bank * window + (addr % window)) % m.size()];
  }
  void chr_write(uint64_t bank, uint64_t window, uint16_t addr, uint8_t v) {
    if (!chr_rom.empty()) return;  // writes to CHR ROM are dropped
    chr_ram[(bank * window + (addr % window)) % chr_ram.size()] = v;
  }

  // PRG RAM window at $6000-$7FFF (none when there is no RAM).
  std::optional<uint8_t> prg_ram_read(uint16_t addr) const {
    if (prg_ram.empty()) return std::nullopt;
    return prg_ram[(addr - 0x6000u) % prg_ram.size()];
  }
  void prg_ram_write(uint16_t addr, uint8_t v) {
    if (prg_ram.empty()) return;
    prg_ram_store((addr - 0x6000u) % prg_ram.size(), v);
  }
  // Compare-and-mark store at an offset the board computed itself.
  void prg_ram_store(uint64_t offset, uint8_t v) {
    uint8_t& cell = prg_ram[offset % prg_ram.size()];
    if (cell != v) {
      cell = v;
      if (battery) dirty = true;
    }
  }

  // Nametable mapping for PPU $2000-$3EFF by the arrangement in force.
  template <class Self, class Nt>
  static auto& nametable_ref(Self& self, uint16_t addr, Nt& nt) {
    switch (self.mirroring) {
      case Mirroring::FourScreen: return (addr & 0x800) ? self.vram[addr & 0x7FF] : nt[addr & 0x7FF];
      case Mirroring::Horizontal: return nt[(addr & 0x3FF) | ((addr >> 1) & 0x400)];
      case Mirroring::SingleScreenLower: return nt[addr & 0x3FF];
      case Mirroring::SingleScreenUpper: return nt[0x400 | (addr & 0x3FF)];
      case Mirroring::Vertical: break;
    }
    return nt[addr & 0x7FF];
  }
  uint8_t& nametable(uint16_t addr, NametableRam& nt) { return nametable_ref(*this, addr, nt); }
  uint8_t nametable_read(uint16_t addr, const NametableRam& nt) const { return nametable_ref(*this, addr, nt); }
};

// What the bus may skip for a board: per-cycle ticks and audio cost a call
// each, and most boards need neither. Set once by the board's constructor.
struct MapperTraits {
  bool cpu_tick = false;        // cpu_tick() does something
  bool irq = false;             // irq() can return true
  bool audio = false;           // audio_sample() can be non-zero
  bool ppu_watch = false;       // ppu_read() differs from ppu_peek()
  bool cpu_read_watch = false;  // cpu_read() differs from cpu_peek()
  // The board's watch of the fetches still holds when the picture processor
  // runs behind the CPU: it times them by `FetchClock` and tells through
  // `irq_quiet_dots` how long its IRQ line cannot rise. Its CPU reads
  // below $6000 see the picture processor brought up to date first.
  bool lazy_watch = false;
  // quiet_ticks/skip_ticks (and level_ticks with audio) are the board's
  // own: the bus may run quiet ticks without the rest of their cycles.
  bool skips_ticks = false;
  // Reads of the NMI vector ($FFFA, $FFFB) change what later fetches do:
  // the bus brings the picture processor up to date before them and asks
  // cpu_read for them whatever the page tables say.
  bool vector_watch = false;
  // The watch counts only rises of PPU A12 (watch_mask 0x1000) that follow
  // its fall by 3 CPU cycles or more, and a fall only stamps its time. A
  // fall and a rise 4 dots apart then only move that stamp, so the picture
  // processor may leave such a pair out when a later fall is shown to the
  // board before its next rise.
  bool a12_filter = false;
  // A CPU write whose write_reach leaves out kReachesPpu touches nothing
  // that the board's ticks, level or IRQ line depend on: the bus may make
  // it as a quiet cycle, ahead of the ticks it has not run yet.
  bool quiet_writes = false;
  // Some CPU reads at $4020-$5FFF have no side effect and an answer that
  // no tick or fetch moves (`quiet_bytes`): the bus may make them quiet.
  bool quiet_reads = false;
  // A CPU write whose write_reach leaves out kReachesPpu moves at most the
  // PRG pages, the level and what the coming ticks do (kReachesLevel),
  // never the IRQ line: the bus may make it a quiet cycle once the ticks
  // it skipped have run at the level before it.
  bool level_writes = false;
  // The watch can follow rendering fetches in their usual order from their
  // count alone: the picture processor may read them through the board's
  // `fetch_tables` and tell it afterwards with `tables_read`.
  bool fetch_tables = false;
  // run_levels is the board's own, cheaper than run_level's calls one by
  // one: the bus takes the level's moves from it in batches.
  bool level_batches = false;
  // With `level_batches`: a sample ends about every move, so the bus runs
  // the moves with each end's adds paired with the next sample's first.
  bool level_ends_paired = false;
  // write_level is the board's own: a quiet write of a board with
  // `level_writes` is one call in place of the reach, the ticks, the
  // write and the level one by one.
  bool level_write_calls = false;
  // With `skips_ticks`: the IRQ counter may run ahead of the board's other
  // ticks (irq_ticks_ahead), so the bus may make a cycle the line rises in
  // or an IRQ register write (refused with kWriteIrq) quiet for the rest.
  bool irq_ahead = false;
};

// The memory rendering fetches read while a board with `fetch_tables` lets
// them go by its watch. Every pointer is to 1 KB of memory.
struct FetchTables {
  // Pattern pages of background fetches and of sprite fetches (they differ
  // where a board keeps a set of banks for each).
  std::array<const uint8_t*, 8> background{};
  std::array<const uint8_t*, 8> sprites{};
  // Per nametable quarter: the board's own memory, or (null) the console's
  // nametable RAM from `nametable_offset`.
  std::array<const uint8_t*, 4> nametable{};
  std::array<uint16_t, 4> nametable_offset{};
  // Extended attributes (null when off): the byte of `ext` at a tile's
  // nametable position, taken with the tile's name fetch (positions of
  // attribute bytes take none and keep the last), gives the tile its
  // palette (bits 6-7) and, by `ext_banks`, its 4 KB pattern bank.
  const uint8_t* ext = nullptr;
  std::array<const uint8_t*, 256> ext_banks{};
  uint8_t ext_latch = 0;  // the byte taken with the last name fetch
};

// When a PPU-side access of the board really happened on the CPU clock. The
// picture processor may run behind the CPU; it stamps each access with the
// PPU clock at the end of the dot making it, and the bus keeps the rest.
struct FetchClock {
  uint64_t at = 0;            // PPU clock at the end of the accessing dot
  uint64_t now_cycle = 0;     // the bus's CPU cycle count at the catch-up
  int64_t cycle_origin = 0;   // master clock at which CPU cycle 0 began
  uint64_t cpu_divider = 12;  // master ticks per CPU cycle
  // 2^32 / cpu_divider rounded up: (n * reciprocal) >> 32 is n / cpu_divider
  // for every n below 2^28 when the divider is at most 16 (checked for all).
  uint64_t reciprocal = ((uint64_t{1} << 32) + 11) / 12;
  void set_divider(uint64_t divider) {
    cpu_divider = divider;
    reciprocal = ((uint64_t{1} << 32) + divider - 1) / divider;
  }
  // CPU cycles from the access to the present: counted back from the start
  // of the present cycle, a short way by the multiply (a 64-bit divide per
  // watched fetch cost more than the rest of the watch).
  uint64_t lag() const {
    const int64_t since = static_cast<int64_t>(at) - cycle_origin;
    if (since < 0) return now_cycle + 1;
    const uint64_t start = now_cycle * cpu_divider;
    const auto ticks = static_cast<uint64_t>(since);
    if (ticks >= start) return 0;
    const uint64_t back = start - ticks + cpu_divider - 1;
    if (back < (uint64_t{1} << 28) && cpu_divider <= 16) [[likely]]
      return (back * reciprocal) >> 32;
    return back / cpu_divider;
  }
};

// Where the picture processor stands and how it fetches, for a board that
// works out from the fetch pattern how soon its IRQ can rise.
struct RenderView {
  uint32_t scanline = 0;
  uint32_t dot = 0;  // the next dot to run
  uint32_t prerender_line = 261;
  uint8_t ctrl = 0;  // PPUCTRL: pattern tables and sprite size
  // A PPUDATA read lands within a few dots, with an address of its own.
  bool cpu_fetch = false;
};

// A cartridge board. The order of the operations is part of the interface.
class Mapper {
 public:
  virtual ~Mapper() = default;

  virtual std::optional<uint8_t> cpu_read(uint16_t addr) { return cpu_peek(addr); }
  virtual std::optional<uint8_t> cpu_peek(uint16_t addr) const = 0;
  virtual void cpu_write(uint16_t addr, uint8_t value) = 0;
  virtual uint8_t ppu_read(uint16_t addr, NametableRam& nt) { return ppu_peek(addr, nt); }
  virtual uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const = 0;
  virtual void ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) = 0;
  virtual void ppu_address_changed(uint16_t /*addr*/) {}
  // Boards with `a12_filter`, A12 low: a rise at PPU clock `rise_at` and
  // the fall at `fall_at` after it, told as ppu_read of fetches there would
  // tell them (the bytes come through the pages).
  virtual void a12_pulse(uint64_t rise_at, uint64_t fall_at, NametableRam& nt) {
    fetch_clock.at = rise_at;
    (void)ppu_read(0x1000, nt);
    fetch_clock.at = fall_at;
    (void)ppu_read(0x2000, nt);
  }
  virtual void ppu_register_written(uint8_t /*reg*/, uint8_t /*value*/) {}
  virtual float audio_sample() { return 0.0f; }
  virtual void cpu_tick() {}
  // How many coming cpu_tick calls change nothing but the board's own
  // counters and its level (no IRQ, nothing the CPU or PPU sees); the bus
  // may then run them without the rest of their cycles. A lower bound is
  // fine. Asked of boards with `skips_ticks`.
  virtual uint64_t quiet_ticks() const { return 0; }
  // Of those, how many coming ticks keep audio_sample() as it is (asked of
  // boards with `skips_ticks` and `audio`); the bus runs them in one
  // skip_ticks call and the tick after them with cpu_tick.
  virtual uint64_t level_ticks() const { return quiet_ticks(); }
  // `n` cpu_tick calls at once; n <= quiet_ticks(), and for boards with
  // audio n <= level_ticks().
  virtual void skip_ticks(uint64_t /*n*/) {}
  // Boards with `irq_ahead`: the IRQ counter alone takes the ticks up to
  // the `n`th from the board's last tick; the next skip_ticks or run_level
  // calls give it only the ticks past those. quiet_ticks counts from it.
  virtual void irq_ticks_ahead(uint64_t /*n*/) {}
  // Up to `n` quiet ticks (n <= quiet_ticks()) of a board with `skips_ticks`
  // and `audio`: runs those that keep the level in one go and returns how
  // many; when that is fewer than `n`, it also runs the tick after them,
  // which moves the level, and puts the new level in `level`. Callers go on
  // until a call returns its `n` before asking the board anything else: the
  // board may leave work of the earlier calls to that one.
  virtual uint64_t run_level(uint64_t n, float& level) {
    const uint64_t hold = n < level_ticks() ? n : level_ticks();
    skip_ticks(hold);
    if (hold < n) {
      cpu_tick();
      level = audio_sample();
    }
    return hold;
  }
  // A move of the level: `hold` ticks keep it, the tick after them sets
  // `level`.
  struct LevelMove {
    uint64_t hold;
    float level;
  };
  // run_level's calls over `n` quiet ticks in one: the moves they make go in
  // `moves` (at most `max`, max > 0) and the result says how many. Fewer
  // than `max` means the ticks after the last move kept the level and the
  // run is done; else the caller goes on with the ticks the moves left
  // (n less each move's hold + 1).
  virtual size_t run_levels(uint64_t n, LevelMove* moves, size_t max) {
    size_t k = 0;
    while (k < max) {
      float level;
      const uint64_t hold = run_level(n, level);
      if (hold == n) break;
      moves[k++] = {hold, level};
      n -= hold + 1;
    }
    return k;
  }
  virtual bool irq() const { return false; }
  // Dots, from the next one the picture processor runs, in which no
  // rendering fetch can raise the IRQ line (a lower bound; asked of boards
  // with `lazy_watch` and `irq`, after every access that may change it,
  // while rendering is on or about to be).
  virtual uint64_t irq_quiet_dots(const RenderView& /*view*/) const { return 0; }
  // For a write at `addr` that reaches kReachesIrq: dots, from the next one
  // the picture processor runs, whose rendering fetches leave the board as
  // they would had they run before the write (a lower bound).
  virtual uint64_t irq_write_slack(uint16_t /*addr*/, const RenderView& /*view*/) const { return 0; }
  // Boards with `fetch_tables`: the tables through which the rendering
  // fetches of a visible line from dot `dot` (odd, the next fetch; its time
  // in `fetch_clock.at`) may be read in place of ppu_read, as long as they
  // come in the usual order and nothing else happens in between; null when
  // they must go to ppu_read.
  virtual const FetchTables* fetch_tables(uint32_t /*dot*/) { return nullptr; }
  // The same from dot 3 of a visible line whose name fetch at dot 1, at
  // `name` (its time in `fetch_clock.at`), the board takes as ppu_read would
  // and then counts as read through the tables; null (nothing done) when
  // that fetch must go to ppu_read.
  virtual const FetchTables* line_start_tables(uint16_t /*name*/) { return nullptr; }
  // Those fetches were made: `count` of them, the last at `last_addr` (its
  // time in `fetch_clock.at`), leaving the extended-attribute byte `latch`;
  // `repeats` of the fetches right before the last were at its address too
  // (the name fetched twice at a line's end).
  virtual void tables_read(uint32_t /*count*/, uint16_t /*last_addr*/, uint8_t /*latch*/, uint8_t /*repeats*/) {}
  // What a CPU write of `value` at `addr` ($4020-$FFFF) can reach, asked
  // before the write: kReachesPrg when it may switch the PRG pages,
  // kReachesPpu when it may change what rendering fetches read or when the
  // board's IRQ may rise (the picture processor is then brought up to date
  // first). A write that reaches neither is only stored.
  static constexpr uint8_t kReachesPrg = 1;
  static constexpr uint8_t kReachesPpu = 2;
  // For boards with `level_writes`: the write may move audio_sample() or
  // what the coming ticks do.
  static constexpr uint8_t kReachesLevel = 4;
  // The write moves only the IRQ line or the counter's registers: a full
  // cycle (the CPU polls after it, the bus plans its quiet cycles again)
  // that leaves the picture processor behind unless the board watches
  // fetches for its IRQ (`lazy_watch`); such a board has it brought up to
  // date first when it lags by more dots than irq_write_slack allows, and
  // its IRQ planned again after the write.
  static constexpr uint8_t kReachesIrq = 8;
  virtual uint8_t write_reach(uint16_t /*addr*/, uint8_t /*value*/) const { return kReachesPrg | kReachesPpu; }
  // A write that write_reach would let the bus make as a quiet cycle
  // (boards with `quiet_writes`), made in one call: kWriteRefused when it
  // may reach kReachesPpu (nothing is changed; the bus makes it a full
  // cycle), else the write is done, the page tables are brought up to date
  // and the result says which moved: bit i for the PRG page at $8000 +
  // i * 8 KB, kMovedRam for the work RAM pages. A write that reaches
  // kReachesLevel is refused too, with kWriteLevel: the bus may make it
  // quietly once it has run the skipped ticks.
  static constexpr uint8_t kMovedRam = 0x10;
  // A write that reaches kReachesIrq alone may be refused with kWriteIrq
  // by a board whose ticks never touch the IRQ registers and whose IRQ
  // cannot rise, whatever the write, within irq_write_slack dots: the bus
  // may then make it with cpu_write as a quiet cycle (polled after).
  // A board with `irq_ahead` has every write that reaches kReachesIrq alone
  // refused so, here: its write_reach gives that only for writes that move
  // nothing but the IRQ counter's registers. The bus makes them as quiet
  // cycles once the counter alone is up to date.
  static constexpr uint8_t kWriteIrq = 0x20;
  static constexpr uint8_t kWriteLevel = 0x40;
  static constexpr uint8_t kWriteRefused = 0x80;
  virtual uint8_t write_quietly(uint16_t addr, uint8_t value) {
    const uint8_t reach = write_reach(addr, value);
    if (reach & (kReachesPpu | kReachesIrq)) {
      return reach == kReachesIrq && traits_.irq_ahead ? kWriteRefused | kWriteIrq : kWriteRefused;
    }
    if (reach & kReachesLevel) return kWriteRefused | kWriteLevel;
    if (reach == 0) {
      cpu_write(addr, value);
      return 0;
    }
    // Taken before the write: some boards move their pages inside it.
    const std::array<const uint8_t*, 4> prg = prg_pages_;
    const std::array<uint8_t*, 4> ram_read = ram_read_pages_;
    const std::array<uint8_t*, 4> ram_write = ram_write_pages_;
    cpu_write(addr, value);
    map_pages();
    uint8_t moved = (ram_read != ram_read_pages_ || ram_write != ram_write_pages_) ? kMovedRam : 0;
    for (unsigned slot = 0; slot < 4; ++slot) {
      if (prg[slot] != prg_pages_[slot]) moved |= static_cast<uint8_t>(1u << slot);
    }
    return moved;
  }
  // Boards with `level_write_calls`: a write that write_reach lets the bus
  // make quietly, made in one call together with the `n` quiet ticks the bus
  // skipped before it, when the level holds over them. kWriteRefused when
  // it reaches kReachesPpu or kReachesIrq, kWriteRefused | kWriteLevel when
  // it reaches kReachesLevel and the level moves within the `n` ticks (the
  // bus runs them first and asks again with n = 0); nothing is changed then.
  // Else the ticks (when it reaches kReachesLevel) and the write are made,
  // and the result has kReachesPrg when the PRG pages may have moved (the
  // board has mapped them again) and kReachesLevel when `level` holds the
  // level after the write, the ticks having kept the one before it.
  virtual uint8_t write_level(uint16_t /*addr*/, uint8_t /*value*/, uint64_t /*n*/, float& /*level*/) {
    return kWriteRefused;
  }
  // The same for a CPU read at `addr` ($4020-$5FFF): kReachesPpu when its
  // answer or its side effect depends on the rendering fetches so far.
  virtual uint8_t read_reach(uint16_t /*addr*/) const { return kReachesPpu; }
  // Boards with `quiet_reads`: CPU reads at $4020-$5FFF without a side
  // effect, whose byte no tick, fetch or cycle moves, served from memory
  // the board keeps current: `len` bytes from `base` (none while 0). The
  // bus indexes them on its own, so such a read costs no board call.
  struct QuietBytes {
    uint16_t base = 0;
    uint16_t len = 0;
    const uint8_t* bytes = nullptr;
  };
  static constexpr size_t kQuietWindows = 2;
  const std::array<QuietBytes, kQuietWindows>& quiet_bytes() const { return quiet_bytes_; }
  virtual void battery_loaded() {}
  virtual const BoardBase& board() const = 0;
  virtual BoardBase& board_mut() = 0;
  virtual std::vector<uint8_t> save_state() const = 0;
  // The first fault that keeps `bytes` from loading, naming the board's
  // record, or an empty text. Changes nothing.
  virtual std::string check_state(std::span<const uint8_t> /*bytes*/) const { return {}; }
  // All or nothing: a record that check_state refuses leaves the board as it
  // was and comes back as the error.
  virtual base::Result<void> load_state(std::span<const uint8_t> /*bytes*/) { return {}; }

  const MapperTraits& traits() const { return traits_; }
  // Kept by the picture processor and the bus for boards with `lazy_watch`.
  FetchClock fetch_clock;
  // The rendering fetches a watching board must see: those with
  // ((addr ^ watch_xor) & watch_mask) == 0; it gets the others through its
  // page tables. The default shows it every fetch.
  uint16_t watch_mask = 0;
  uint16_t watch_xor = 0;
  // Watched fetches with ((addr ^ still_xor) & still_mask) == 0 leave the
  // board as it was, whenever they come, and read what its page tables
  // hold: the picture processor may skip them where their byte is not
  // used, or read them through the pages. The default marks none.
  uint16_t still_mask = 0x8000;
  uint16_t still_xor = 0x8000;
  // $8000-$FFFF in 8 KB pages that the bus reads directly, bypassing
  // cpu_read; a null page is asked of the board. A board fills a page only
  // where its read is a plain, side-effect-free ROM byte, and keeps the
  // table current whenever its banks change (register writes, state loads).
  const std::array<const uint8_t*, 4>& prg_pages() const { return prg_pages_; }
  // Handed out by the bus inside a lazy stretch where its read map follows
  // prg_pages one for one: its entries for $8000-$FFFF, 2 KB each. A
  // write_quietly that moves a page may fill them itself (move_prg_page)
  // and leave the page out of its result, which spares the bus the remap.
  const uint8_t** prg_read_entries = nullptr;
  // A select/data pair of bank registers whose common writes the bus makes
  // itself in a quiet cycle, without a call: a select write that keeps the
  // `select_keep` bits is only stored, and a data write whose register
  // (select & slot_mask) names a PRG slot in `slots` is stored at
  // regs[select & reg_mask] and maps 8 KB bank (value & bank_mask) there.
  // The rest goes to write_quietly. Set up by the board's constructor for
  // the life of the board; the default matches no address.
  struct BankPort {
    static constexpr uint8_t kNoSlot = 0xFF;
    uint16_t select_mask = 0;
    uint16_t select_match = 1;
    uint16_t data_mask = 0;
    uint16_t data_match = 1;
    uint8_t select_keep = 0;
    uint8_t reg_mask = 0;
    uint8_t slot_mask = 0;
    uint8_t bank_mask = 0;
    uint8_t* select = nullptr;
    uint8_t* regs = nullptr;
    // PRG ROM (a power-of-two size) and its size - 1; the board's PRG pages.
    const uint8_t* prg_base = nullptr;
    uint64_t prg_mask = 0;
    const uint8_t** pages = nullptr;
    std::array<uint8_t, 128> slots{};
  };
  BankPort bank_port;
  // A register that only sets a level byte, which the bus writes itself in
  // a quiet cycle, without a call: writing `ignored` or the byte in force
  // changes nothing; another byte, while the level holds over the n ticks
  // skipped so far (*stale clear and *ticks + n <= *hold_end), adds n to
  // *ticks and stores the byte, and the level becomes *base + byte * step
  // (as audio_sample() has it). The rest goes to write_level. Set up by the
  // board's constructor for the life of the board; the default matches no
  // address.
  struct LevelPort {
    uint16_t addr = 0;
    uint8_t ignored = 0;
    uint8_t* byte = nullptr;
    uint64_t* ticks = nullptr;
    const uint64_t* hold_end = nullptr;
    const bool* stale = nullptr;
    const float* base = nullptr;
    float step = 0.0f;
  };
  LevelPort level_port;
  // The same for rendering fetches that the board does not watch: PPU
  // $0000-$1FFF in 1 KB pages, and per nametable quarter of $2000-$2FFF the
  // offset into the console's nametable RAM (-1: ask ppu_peek).
  const std::array<const uint8_t*, 8>& chr_pages() const { return chr_pages_; }
  const std::array<int16_t, 4>& nametable_pages() const { return nametable_pages_; }
  // $6000-$7FFF in 2 KB pages of plain PRG RAM: reads the bus serves
  // directly, and writes it stores with the compare-and-mark rule where the
  // page is writable; a null page is left to cpu_read or cpu_write. Kept
  // current like prg_pages (the board's enable, protect and bank bits).
  const std::array<uint8_t*, 4>& ram_read_pages() const { return ram_read_pages_; }
  const std::array<uint8_t*, 4>& ram_write_pages() const { return ram_write_pages_; }
  // Brings the page tables up to the registers; the bus calls it at start,
  // after every CPU write to the board that reaches anything (write_reach)
  // and after a state load.
  virtual void map_pages() {}
  // The bus's four 2 KB read entries of the 8 KB PRG page `page`.
  [[gnu::always_inline]] static void fill_prg_entries(const uint8_t** entry, const uint8_t* page) {
    entry[0] = page;
    entry[1] = page + 0x800;
    entry[2] = page + 0x1000;
    entry[3] = page + 0x1800;
  }

 protected:
  // A quiet write's new PRG page `slot` (never null): the bit of
  // write_quietly's result it still needs, none when the bus's read
  // entries were filled here.
  [[gnu::always_inline]] uint8_t move_prg_page(unsigned slot, const uint8_t* page) {
    prg_pages_[slot] = page;
    if (prg_read_entries == nullptr) return static_cast<uint8_t>(1u << slot);
    fill_prg_entries(prg_read_entries + slot * 4, page);
    return 0;
  }

  // Page `slot` as the usual bank rule reads it (`window` of 8, 16 or
  // 32 KB); left to cpu_read unless the ROM is a power-of-two size, where
  // a page never wraps.
  void map_prg_page(unsigned slot, const std::vector<uint8_t>& rom, uint64_t bank, uint64_t window) {
    const uint64_t size = rom.size();
    if (size < 8192 || (size & (size - 1)) != 0) {
      prg_pages_[slot] = nullptr;
      return;
    }
    const uint64_t start = (0x8000u + slot * 8192u) & (window - 1);
    prg_pages_[slot] = rom.data() + ((bank * window + start) & (size - 1));
  }

  // Pattern page `slot` (1 KB) as bank `bank` of 1 KB reads it; left to
  // ppu_peek unless the memory is a power-of-two size of at least 1 KB.
  void map_chr_page(unsigned slot, const std::vector<uint8_t>& mem, uint64_t bank) {
    const uint64_t size = mem.size();
    if (size < 1024 || (size & (size - 1)) != 0) {
      chr_pages_[slot] = nullptr;
      return;
    }
    chr_pages_[slot] = mem.data() + ((bank * 1024) & (size - 1));
  }

  // The PRG RAM window read from byte `offset` of `ram` on (a multiple of
  // 2 KB), readable and writable per page as the board's bits say (bit i of
  // the masks for $6000 + i * 2 KB); left to cpu_read/cpu_write unless the
  // RAM is a whole number of pages.
  void map_ram_pages(std::vector<uint8_t>& ram, uint64_t offset, unsigned readable, unsigned writable) {
    const uint64_t size = ram.size();
    const bool direct = size != 0 && size % 2048 == 0 && offset % 2048 == 0;
    for (unsigned i = 0; i < 4; ++i) {
      uint8_t* page = direct ? ram.data() + (offset + i * 2048) % size : nullptr;
      ram_read_pages_[i] = (readable >> i) & 1 ? page : nullptr;
      ram_write_pages_[i] = (writable >> i) & 1 ? page : nullptr;
    }
  }

  // Nametable quarters by an arrangement of the console's own memory.
  void map_nametable_pages(Mirroring m) {
    switch (m) {
      case Mirroring::Horizontal: nametable_pages_ = {0, 0, 0x400, 0x400}; break;
      case Mirroring::Vertical: nametable_pages_ = {0, 0x400, 0, 0x400}; break;
      case Mirroring::SingleScreenLower: nametable_pages_ = {0, 0, 0, 0}; break;
      case Mirroring::SingleScreenUpper: nametable_pages_ = {0x400, 0x400, 0x400, 0x400}; break;
      default: nametable_pages_ = {-1, -1, -1, -1}; break;
    }
  }

  MapperTraits traits_;
  std::array<const uint8_t*, 4> prg_pages_{};
  std::array<const uint8_t*, 8> chr_pages_{};
  std::array<int16_t, 4> nametable_pages_{-1, -1, -1, -1};
  std::array<uint8_t*, 4> ram_read_pages_{};
  std::array<uint8_t*, 4> ram_write_pages_{};
  std::array<QuietBytes, kQuietWindows> quiet_bytes_{};
};

// Builds the board for the cartridge's mapper number.
std::expected<std::unique_ptr<Mapper>, LoadError> create_mapper(Cartridge cart);

}  // namespace nes
