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
#include <utility>
#include <vector>

#include "base/error.h"
#include "cart/cartridge.h"
#include "common/types.h"
#include "state/codec.h"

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

// Which of the board operations do anything, so the bus and the picture
// processor call no more than they must: boards built on BoardOf get them
// from the operations they override (a board type serving several chips
// may clear some per chip); a board built on Mapper alone is called for
// everything.
struct BoardUses {
  bool cpu_tick = true;
  bool irq = true;
  bool audio = true;
  bool cpu_read_watch = true;  // cpu_read differs from cpu_peek
  bool ppu_watch = true;       // ppu_read differs from ppu_peek

  bool operator==(const BoardUses&) const = default;
};

// The pages the picture processor reads: PPU $0000-$1FFF per 1 KB, and per
// nametable quarter of PPU $2000-$2FFF the offset into the console's
// nametable RAM (-1: ask the board).
struct PicturePages {
  std::array<const uint8_t*, 8> chr{};
  std::array<int16_t, 4> nametable{-1, -1, -1, -1};
};

// Where the bus and the picture processor read a board's memory straight,
// without a call: each entry a plain, side-effect-free memory page, or null
// to ask the board.
struct BoardPages {
  // CPU $8000-$FFFF per 8 KB.
  std::array<const uint8_t*, 4> prg{};
  // CPU $6000-$7FFF per 2 KB of plain PRG RAM, for reads and for writes
  // (stored by the compare-and-mark rule).
  std::array<uint8_t*, 4> ram_read{};
  std::array<uint8_t*, 4> ram_write{};
  PicturePages picture;
};

class FastBoard;

// How far from 0 a board's sound level (audio_sample, and the levels of
// FastBoard's runs) may lie: the loudest, the MMC5 with both pulses and
// its PCM at their top, reaches 0.679. The state loader refuses an image
// whose board level lies beyond.
inline constexpr float kBoardLevelReach = 0.7f;

// A cartridge board. The order of the operations is part of the interface.
// These operations alone make any board exact, IRQ and sound included: the
// bus calls those a board uses on every cycle; FastBoard only adds speed.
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
  virtual void ppu_register_written(uint8_t /*reg*/, uint8_t /*value*/) {}
  // The level within +-kBoardLevelReach (below).
  virtual float audio_sample() { return 0.0f; }
  // A board whose ticks only count CPU cycles need not override this: it
  // names its count (count_cycles_in) and the bus adds the cycles there.
  virtual void cpu_tick() {
    if (cycle_count_ != nullptr) ++*cycle_count_;
  }
  virtual bool irq() const { return false; }
  virtual void battery_loaded() {}
  virtual const BoardBase& board() const = 0;
  virtual BoardBase& board_mut() = 0;
  virtual std::vector<uint8_t> save_state() const = 0;
  // All or nothing: a record that check_state refuses leaves the board as it
  // was and comes back as the error.
  virtual base::Result<void> load_state(std::span<const uint8_t> /*bytes*/) { return {}; }
  // The first fault that keeps `bytes` from loading, naming the board's
  // record, or an empty text. Changes nothing.
  virtual std::string check_state(std::span<const uint8_t> /*bytes*/) const { return {}; }
  // Each float item of save_state()'s bytes (where it begins, its name and
  // range), for the tests that damage floats or drive them to their reach.
  virtual std::vector<FloatNote> state_floats() const { return {}; }
  // Brings the page tables up to the registers and the arrangement in
  // force: after load_state, and after the machine's state loader has put
  // back the arrangement that was in force when the state was saved.
  virtual void map_pages() {}
  // Whether `other`, a board built from the same image, is in the same
  // state as this one: field by field, memories, page tables and the fast
  // part's wiring by where they point. Not through the record, so a field
  // the record leaves out differs here. For the tests; boards built on
  // BoardOf derive it from their fields.
  virtual bool same_state(const Mapper& /*other*/) const { return false; }

  // ---- What the bus and the picture processor take without a call ----

  const BoardUses& uses() const { return uses_; }
  // The fast paths' part of the board, for boards that offer one (null
  // for plain boards); the bus asks once, when it is built.
  FastBoard* fast() const { return fast_; }
  // The CPU cycle count a board keeps in place of ticking (null: none).
  uint64_t* cycle_count() const { return cycle_count_; }

  // The page tables, kept current by the board whenever its banks,
  // arrangement or RAM permissions change (register writes, state loads).
  const BoardPages& pages() const { return pages_; }
  const std::array<const uint8_t*, 4>& prg_pages() const { return pages_.prg; }
  const std::array<uint8_t*, 4>& ram_read_pages() const { return pages_.ram_read; }
  const std::array<uint8_t*, 4>& ram_write_pages() const { return pages_.ram_write; }
  const std::array<const uint8_t*, 8>& chr_pages() const { return pages_.picture.chr; }
  const std::array<int16_t, 4>& nametable_pages() const { return pages_.picture.nametable; }
  // Which pages moved since the last call: bit i the PRG page at $8000 +
  // i * 8 KB, kMovedRam the RAM pages, kMovedPicture the pattern or
  // nametable pages.
  static constexpr uint8_t kMovedRam = 0x10;
  static constexpr uint8_t kMovedPicture = 0x20;
  uint8_t take_moved() { return std::exchange(moved_, 0); }
  const PicturePages& picture_pages() const { return pages_.picture; }
  // The bus lends the picture processor the pages as they were while it
  // catches up to a write that moved them, and takes them back after.
  void swap_picture_pages(PicturePages& other) { std::swap(pages_.picture, other); }

  // Kept by the picture processor and the bus for boards whose fetch watch
  // holds while the picture processor runs behind (FastBoard::Caps).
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

 protected:
  BoardUses uses_;
  FastBoard* fast_ = nullptr;

  // The board's ticks only count CPU cycles, in `count`.
  void count_cycles_in(uint64_t& count) {
    cycle_count_ = &count;
    uses_.cpu_tick = false;
  }

  // Page setters: they note what moved.
  void set_prg_page(unsigned slot, const uint8_t* page) {
    if (pages_.prg[slot] == page) return;
    pages_.prg[slot] = page;
    moved_ |= static_cast<uint8_t>(1u << slot);
  }
  void set_chr_page(unsigned slot, const uint8_t* page) {
    if (pages_.picture.chr[slot] == page) return;
    pages_.picture.chr[slot] = page;
    moved_ |= kMovedPicture;
  }
  void set_nametable_pages(const std::array<int16_t, 4>& offsets) {
    if (pages_.picture.nametable == offsets) return;
    pages_.picture.nametable = offsets;
    moved_ |= kMovedPicture;
  }
  void set_ram_page(unsigned slot, uint8_t* read, uint8_t* write) {
    if (pages_.ram_read[slot] == read && pages_.ram_write[slot] == write) return;
    pages_.ram_read[slot] = read;
    pages_.ram_write[slot] = write;
    moved_ |= kMovedRam;
  }
  // A PRG page set where the bus reads it itself (a quiet write that moves
  // the bus's entries too): nothing is noted.
  void put_prg_page(unsigned slot, const uint8_t* page) { pages_.prg[slot] = page; }
  const uint8_t** prg_page_table() { return pages_.prg.data(); }

  // Page `slot` as the usual bank rule reads it (`window` of 8, 16 or
  // 32 KB); left to cpu_read unless the ROM is a power-of-two size, where
  // a page never wraps.
  void map_prg_page(unsigned slot, const std::vector<uint8_t>& rom, uint64_t bank, uint64_t window) {
    const uint64_t size = rom.size();
    if (size < 8192 || (size & (size - 1)) != 0) return set_prg_page(slot, nullptr);
    const uint64_t start = (0x8000u + slot * 8192u) & (window - 1);
    set_prg_page(slot, rom.data() + ((bank * window + start) & (size - 1)));
  }

  // Pattern page `slot` (1 KB) as bank `bank` of 1 KB reads it; left to
  // ppu_peek unless the memory is a power-of-two size of at least 1 KB.
  void map_chr_page(unsigned slot, const std::vector<uint8_t>& mem, uint64_t bank) {
    const uint64_t size = mem.size();
    if (size < 1024 || (size & (size - 1)) != 0) return set_chr_page(slot, nullptr);
    set_chr_page(slot, mem.data() + ((bank * 1024) & (size - 1)));
  }

  // The PRG RAM window read from byte `offset` of `ram` on (a multiple of
  // 2 KB), readable and writable per page as the board's bits say (bit i of
  // the masks for $6000 + i * 2 KB); left to cpu_read/cpu_write unless the
  // RAM is a whole number of pages. A clear bit sends the page's reads or
  // writes to the board: a register there needs its write bit clear.
  void map_ram_pages(std::vector<uint8_t>& ram, uint64_t offset, unsigned readable, unsigned writable) {
    const uint64_t size = ram.size();
    const bool direct = size != 0 && size % 2048 == 0 && offset % 2048 == 0;
    for (unsigned i = 0; i < 4; ++i) {
      uint8_t* page = direct ? ram.data() + (offset + i * 2048) % size : nullptr;
      set_ram_page(i, (readable >> i) & 1 ? page : nullptr, (writable >> i) & 1 ? page : nullptr);
    }
  }

  // Nametable quarters by an arrangement of the console's own memory.
  void map_nametable_pages(Mirroring m) {
    switch (m) {
      case Mirroring::Horizontal: return set_nametable_pages({0, 0, 0x400, 0x400});
      case Mirroring::Vertical: return set_nametable_pages({0, 0x400, 0, 0x400});
      case Mirroring::SingleScreenLower: return set_nametable_pages({0, 0, 0, 0});
      case Mirroring::SingleScreenUpper: return set_nametable_pages({0x400, 0x400, 0x400, 0x400});
      default: return set_nametable_pages({-1, -1, -1, -1});
    }
  }

 private:
  BoardPages pages_;
  uint8_t moved_ = 0;
  uint64_t* cycle_count_ = nullptr;
};

// Builds the board for the cartridge's mapper number.
std::expected<std::unique_ptr<Mapper>, LoadError> create_mapper(Cartridge cart);

}  // namespace nes
