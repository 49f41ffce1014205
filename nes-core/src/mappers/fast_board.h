// The part of a board the bus's fast paths use, beyond the Mapper
// operations: what lets it skip the board's ticks, make register writes and
// reads as quiet cycles, leave the picture processor behind while the board
// watches its fetches, and read those fetches through tables. A board offers
// it by deriving from FastBoard; a plain board (no IRQ, no sound, no fetch
// watch) needs none: the bus reads its memory through its page tables and
// follows what its writes move from them. No board needs it to be exact:
// without it an IRQ or sound board is ticked and asked on every cycle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mappers/mapper.h"

namespace nes {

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

class FastBoard : public Mapper {
 public:
  // What the board lets the bus and the picture processor do; set once by
  // its constructor.
  struct Caps {
    // The board's watch of the fetches still holds when the picture
    // processor runs behind the CPU: it times them by `fetch_clock` and
    // tells through irq_quiet_dots how long its IRQ line cannot rise. Its
    // CPU reads below $6000 see the picture processor brought up to date
    // first.
    bool lazy_watch = false;
    // quiet_ticks/skip_ticks (and level_ticks with audio) are the board's
    // own: the bus may run quiet ticks without the rest of their cycles.
    bool skips_ticks = false;
    // With `skips_ticks`: the IRQ counter may run ahead of the board's
    // other ticks (irq_ticks_ahead), so the bus may make a cycle the line
    // rises in or an IRQ register write (refused with kWriteIrq) quiet for
    // the rest.
    bool irq_ahead = false;
    // Reads of the NMI vector ($FFFA, $FFFB) change what later fetches do:
    // the bus brings the picture processor up to date before them and asks
    // cpu_read for them whatever the page tables say.
    bool vector_watch = false;
    // The watch counts only rises of PPU A12 (watch_mask 0x1000) that follow
    // its fall by 3 CPU cycles or more, and a fall only stamps its time. A
    // fall and a rise 4 dots apart then only move that stamp, so the
    // picture processor may leave such a pair out when a later fall is
    // shown to the board before its next rise.
    bool a12_filter = false;
    // The watch can follow rendering fetches in their usual order from
    // their count alone: the picture processor may read them through the
    // board's `fetch_tables` and tell it afterwards with `tables_read`.
    bool fetch_tables = false;
    // The bus offers the board's register writes in a quiet stretch to
    // write_quietly, which makes as quiet cycles (no poll after them, ahead
    // of the ticks the bus has not run yet) only those whose write_reach is
    // at most kReachesPrg: nothing the board's ticks, level or IRQ line
    // depend on. Leaving out kReachesPpu is not enough: a write that reaches
    // kReachesIrq is refused, and made quietly, as a cycle the CPU polls
    // after, only where the board refuses it with kWriteIrq (see
    // write_quietly); one that reaches kReachesLevel goes to the level path
    // (`level_writes`). The rest are busy cycles.
    bool quiet_writes = false;
    // A CPU write whose write_reach leaves out kReachesPpu and kReachesIrq
    // moves at most the PRG pages, the level and what the coming ticks do
    // (kReachesLevel), never the IRQ line: the bus may make it a quiet
    // cycle once the ticks it skipped have run at the level before it.
    bool level_writes = false;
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

    bool operator==(const Caps&) const = default;
  };
  const Caps& caps() const { return caps_; }

  // ---- Ticks ----
  // How many coming cpu_tick calls change nothing but the board's own
  // counters and its level (no IRQ, nothing the CPU or PPU sees); the bus
  // may then run them without the rest of their cycles. A lower bound is
  // fine, but with nothing due (the IRQ counter stopped, or its line
  // already raised) the answer is exactly ~uint64_t{0}: that value alone
  // tells an idle counter from one running to a far rise. Asked of boards
  // with `skips_ticks`.
  virtual uint64_t quiet_ticks() const { return 0; }
  // `n` cpu_tick calls at once; n <= quiet_ticks(), and for boards with
  // audio n <= level_ticks().
  virtual void skip_ticks(uint64_t /*n*/) {}
  // Boards with `irq_ahead`: the IRQ counter alone takes the ticks up to
  // the `n`th from the board's last tick; the next skip_ticks or run_level
  // calls give it only the ticks past those. quiet_ticks counts from it.
  virtual void irq_ticks_ahead(uint64_t /*n*/) {}

  // ---- The level (boards with audio and `skips_ticks`) ----
  // Of the quiet ticks, how many coming ticks keep audio_sample() as it is;
  // the bus runs them in one skip_ticks call and the tick after them with
  // cpu_tick.
  virtual uint64_t level_ticks() const { return quiet_ticks(); }
  // Up to `n` quiet ticks (n <= quiet_ticks()): runs those that keep the
  // level in one go and returns how many; when that is fewer than `n`, it
  // also runs the tick after them, which moves the level, and puts the new
  // level in `level`. Callers go on until a call returns its `n` before
  // asking the board anything else: the board may leave work of the earlier
  // calls to that one.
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

  // ---- Register writes and reads ----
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
  // The write moves only the IRQ line or the counter's registers: a busy
  // cycle (the CPU polls after it, the bus plans its quiet cycles again)
  // that leaves the picture processor behind unless the board watches
  // fetches for its IRQ (`lazy_watch`); such a board has it brought up to
  // date first when it lags by more dots than irq_write_slack allows, and
  // its IRQ planned again after the write.
  static constexpr uint8_t kReachesIrq = 8;
  virtual uint8_t write_reach(uint16_t /*addr*/, uint8_t /*value*/) const { return kReachesPrg | kReachesPpu; }
  // In short: kWriteRefused (nothing done; kWriteIrq or kWriteLevel may say
  // how the bus can still make it quietly), else the write is made and the
  // result is the pages it moved (0: none).
  // A write that write_reach would let the bus make as a quiet cycle
  // (boards with `quiet_writes`), made in one call: kWriteRefused when it
  // may reach kReachesPpu (nothing is changed; the bus makes it a busy
  // cycle), else the write is done and the result says which pages moved
  // (as take_moved has them, bits 0-4). A write that reaches kReachesLevel
  // is refused too, with kWriteLevel: the bus may make it quietly once it
  // has run the skipped ticks.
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
      return reach == kReachesIrq && caps_.irq_ahead ? kWriteRefused | kWriteIrq : kWriteRefused;
    }
    if (reach & kReachesLevel) return kWriteRefused | kWriteLevel;
    take_moved();
    cpu_write(addr, value);
    return take_moved() & 0x1F;
  }
  // Boards with `level_write_calls`: a write that write_reach lets the bus
  // make quietly, made in one call together with the `n` quiet ticks the bus
  // skipped before it, when the level holds over them. kWriteRefused when
  // it reaches kReachesPpu or kReachesIrq, kWriteRefused | kWriteLevel when
  // it reaches kReachesLevel and the level moves within the `n` ticks (the
  // bus runs them first and asks again with n = 0); nothing is changed then.
  // Else the ticks (when it reaches kReachesLevel) and the write are made,
  // and the result has kReachesPrg when the PRG pages may have moved and
  // kReachesLevel when `level` holds the level after the write, the ticks
  // having kept the one before it.
  virtual uint8_t write_level(uint16_t /*addr*/, uint8_t /*value*/, uint64_t /*n*/, float& /*level*/) {
    return kWriteRefused;
  }
  // The same for a CPU read at `addr` ($4020-$5FFF): kReachesPpu when its
  // answer or its side effect depends on the rendering fetches so far.
  virtual uint8_t read_reach(uint16_t /*addr*/) const { return kReachesPpu; }
  // CPU reads at $4020-$5FFF without a side effect, whose byte no tick,
  // fetch or cycle moves, served from memory the board keeps current: `len`
  // bytes from `base` (none while 0). The bus indexes them on its own, so
  // such a read costs no board call.
  struct QuietBytes {
    uint16_t base = 0;
    uint16_t len = 0;
    const uint8_t* bytes = nullptr;
  };
  static constexpr size_t kQuietWindows = 2;
  const std::array<QuietBytes, kQuietWindows>& quiet_bytes() const { return quiet_bytes_; }
  bool has_quiet_bytes() const { return quiet_bytes_[0].bytes != nullptr || quiet_bytes_[1].bytes != nullptr; }
  // Handed out by the bus inside a stretch where its read map follows the
  // PRG pages one for one: its entries for $8000-$FFFF, 2 KB each. A
  // write_quietly that moves a page may fill them itself (move_prg_page)
  // and leave the page out of its result, which spares the bus the remap.
  const uint8_t** prg_read_entries = nullptr;
  // The bus's four 2 KB read entries of the 8 KB PRG page `page`.
  [[gnu::always_inline]] static void fill_prg_entries(const uint8_t** entry, const uint8_t* page) {
    entry[0] = page;
    entry[1] = page + 0x800;
    entry[2] = page + 0x1000;
    entry[3] = page + 0x1800;
  }
  // A select/data pair of bank registers (the MMC3's $8000/$8001 today)
  // whose common writes the bus makes itself in a quiet cycle, without a
  // call: a select write that keeps the `select_keep` bits is only stored,
  // and a data write whose register (select & slot_mask) names a PRG slot
  // in `slots` is stored at regs[select & reg_mask] and maps 8 KB bank
  // (value & bank_mask) there. The rest goes to write_quietly. Set up by the board's constructor for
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
  // A register that only sets a level byte (the MMC5's PCM at $5011
  // today), which the bus writes itself in a quiet cycle, without a call:
  // writing `ignored` or the byte in force changes nothing; another byte,
  // while the level holds over the n ticks skipped so far (*stale clear and
  // *ticks + n <= *hold_end), adds n to *ticks and stores the byte, and the
  // level becomes *base + byte * step (as audio_sample() has it). The rest
  // goes to write_level. Set up by the board's constructor for the life of
  // the board; the default matches no address.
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

  // ---- The fetch watch (boards with `lazy_watch`) ----
  // Boards with `a12_filter`, A12 low: a rise at PPU clock `rise_at` and
  // the fall at `fall_at` after it, told as ppu_read of fetches there would
  // tell them (the bytes come through the pages).
  virtual void a12_pulse(uint64_t rise_at, uint64_t fall_at, NametableRam& nt) {
    fetch_clock.at = rise_at;
    (void)ppu_read(0x1000, nt);
    fetch_clock.at = fall_at;
    (void)ppu_read(0x2000, nt);
  }
  // Dots, from the next one the picture processor runs, in which no
  // rendering fetch can raise the IRQ line (a lower bound; asked of boards
  // with `lazy_watch` and an IRQ, after every access that may change it,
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

 protected:
  FastBoard() { fast_ = this; }

  // A quiet write's new PRG page `slot` (never null): the bit of
  // write_quietly's result it still needs, none when the bus's read
  // entries were filled here.
  [[gnu::always_inline]] uint8_t move_prg_page(unsigned slot, const uint8_t* page) {
    put_prg_page(slot, page);
    if (prg_read_entries == nullptr) return static_cast<uint8_t>(1u << slot);
    fill_prg_entries(prg_read_entries + slot * 4, page);
    return 0;
  }

  Caps caps_;
  std::array<QuietBytes, kQuietWindows> quiet_bytes_{};
};

}  // namespace nes
