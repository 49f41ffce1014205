// The part every board type shares: it holds the board's BoardBase, hands it
// out, tells the bus which operations the board implements (BoardUses: the
// ones it overrides), and saves, checks and loads the board's record. A
// board type describes its own registers once,
//
//   template <class Ar, class Self> static void record(Ar& ar, Self& self);
//
// (Self is const when saving or checking), names the record in
// `kRecordName`, and redoes in `after_load()` whatever follows from the
// registers (bank arithmetic, mix levels); `map_pages()` then brings its
// page tables up to them. A record is checked whole before the first
// register is stored, so a load is all or nothing.
//
// Each board type also declares
//
//   bool operator==(const Self&) const = default;
//
// which compares every field it has, those added later included; BoardOf
// compares the part every board shares (memories, pages by where they
// point) and gives the tests `same_state`. A pointer a board keeps among
// its fields compares by address, so two boards differ by it: a board
// keeps none, or keeps it in a `NotCarried` group (common/not_carried.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "mappers/fast_board.h"
#include "mappers/mapper.h"
#include "state/codec.h"

namespace nes {

// Reaches the board types' private record, name and after_load; they name
// it their friend.
struct BoardRecord {
  template <class Board>
  static std::vector<uint8_t> save(const Board& board) {
    std::vector<uint8_t> out;
    StateWriter w(out);
    Board::record(w, board);
    return out;
  }

  // Each float of save()'s bytes: where it begins, its name and range.
  template <class Board>
  static std::vector<FloatNote> floats(const Board& board) {
    std::vector<uint8_t> out;
    std::vector<FloatNote> notes;
    StateFloatNotes w(out, notes);
    Board::record(w, board);
    return notes;
  }

  // Input after the record's last item is ignored, as after an image's.
  template <class Board>
  static std::string check(const Board& board, std::span<const uint8_t> in) {
    StateChecker c(in);
    Board::record(c, board);
    if (c.ok()) return {};
    return std::string(Board::kRecordName) + " board record: " + c.error();
  }

  template <class Board>
  static base::Result<void> load(Board& board, std::span<const uint8_t> in) {
    if (auto fault = check(board, in); !fault.empty()) return base::fail(std::move(fault));
    StateReader r(in);
    Board::record(r, board);
    board.after_load();
    return {};
  }
};

// Whether `Board` declares the operation `op` names itself: naming one it
// inherits gives a pointer to Mapper's member.
#define LARKSPIRE_OVERRIDES(Board, op) (!std::is_same_v<decltype(&Board::op), decltype(&Mapper::op)>)

template <class Self, class Base = Mapper>
class BoardOf : public Base {
 public:
  const BoardBase& board() const final { return b_; }
  BoardBase& board_mut() final { return b_; }
  std::vector<uint8_t> save_state() const override { return BoardRecord::save(self()); }
  std::string check_state(std::span<const uint8_t> in) const override { return BoardRecord::check(self(), in); }
  std::vector<FloatNote> state_floats() const override { return BoardRecord::floats(self()); }
  base::Result<void> load_state(std::span<const uint8_t> in) override {
    if (auto loaded = BoardRecord::load(self(), in); !loaded) return loaded;
    this->map_pages();
    return {};
  }
  bool same_state(const Mapper& other) const override {
    // Without its own, the comparison would be BoardOf's alone.
    static_assert(std::is_same_v<decltype(&Self::operator==), bool (Self::*)(const Self&) const>,
                  "a board type declares bool operator==(const Self&) const = default");
    const auto* o = dynamic_cast<const Self*>(&other);
    return o != nullptr && self() == *o;
  }

  // Written comparison: pointers compare by where they point (which
  // memory, how far in), not by address. This is the part every board
  // shares: what the machine's state loader puts back (CHR RAM, PRG RAM,
  // the board's own nametable RAM, the arrangement) and what the board
  // sets up from its registers (uses, watch masks, pages, the fast part's
  // caps, quiet bytes and ports). The ROMs and the header come from the
  // image. The bus's own entries (the fetch clock, its PRG read table) are
  // left out.
  bool operator==(const BoardOf& o) const {
    const BoardBase& x = b_;
    const BoardBase& y = o.b_;
    if (x.chr_ram != y.chr_ram || x.prg_ram != y.prg_ram || x.vram != y.vram || x.mirroring != y.mirroring)
      return false;
    if (!(this->uses_ == o.uses_) || this->watch_mask != o.watch_mask || this->watch_xor != o.watch_xor ||
        this->still_mask != o.still_mask || this->still_xor != o.still_xor)
      return false;
    const auto same = [&](const void* p, const void* q) { return place(p) == o.place(q); };
    const BoardPages& a = this->pages();
    const BoardPages& b = o.pages();
    for (size_t i = 0; i < 4; ++i) {
      if (!same(a.prg[i], b.prg[i]) || !same(a.ram_read[i], b.ram_read[i]) || !same(a.ram_write[i], b.ram_write[i]))
        return false;
    }
    for (size_t i = 0; i < 8; ++i) {
      if (!same(a.picture.chr[i], b.picture.chr[i])) return false;
    }
    if (a.picture.nametable != b.picture.nametable || !same(this->cycle_count(), o.cycle_count())) return false;
    if constexpr (std::is_base_of_v<FastBoard, Base>) {
      if (!(this->caps_ == o.caps_)) return false;
      for (size_t i = 0; i < this->quiet_bytes_.size(); ++i) {
        const auto& p = this->quiet_bytes_[i];
        const auto& q = o.quiet_bytes_[i];
        if (p.base != q.base || p.len != q.len || !same(p.bytes, q.bytes)) return false;
      }
      const auto& p = this->bank_port;
      const auto& q = o.bank_port;
      if (p.select_mask != q.select_mask || p.select_match != q.select_match || p.data_mask != q.data_mask ||
          p.data_match != q.data_match || p.select_keep != q.select_keep || p.reg_mask != q.reg_mask ||
          p.slot_mask != q.slot_mask || p.bank_mask != q.bank_mask || p.prg_mask != q.prg_mask || p.slots != q.slots ||
          !same(p.select, q.select) || !same(p.regs, q.regs) || !same(p.prg_base, q.prg_base) ||
          !same(p.pages, q.pages))
        return false;
      const auto& l = this->level_port;
      const auto& m = o.level_port;
      if (l.addr != m.addr || l.ignored != m.ignored || l.step != m.step || !same(l.byte, m.byte) ||
          !same(l.ticks, m.ticks) || !same(l.hold_end, m.hold_end) || !same(l.stale, m.stale) || !same(l.base, m.base))
        return false;
    }
    return true;
  }

 protected:
  explicit BoardOf(BoardBase base) : b_(std::move(base)) {
    this->uses_ = {LARKSPIRE_OVERRIDES(Self, cpu_tick), LARKSPIRE_OVERRIDES(Self, irq),
                   LARKSPIRE_OVERRIDES(Self, audio_sample), LARKSPIRE_OVERRIDES(Self, cpu_read),
                   LARKSPIRE_OVERRIDES(Self, ppu_read)};
  }

  BoardBase b_;

 private:
  // Where a pointer of the board's points, the same for two boards in the
  // same state: which of its memories (or the board itself) and how far
  // in; a pointer elsewhere (a read-only table) as it is.
  std::pair<int, uintptr_t> place(const void* p) const {
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (p == nullptr) return {0, 0};
    const auto in = [&](const void* start, size_t size) {
      const auto from = reinterpret_cast<uintptr_t>(start);
      return start != nullptr && at >= from && at - from <= size;
    };
    const std::pair<const void*, size_t> areas[] = {
        {b_.prg_rom.data(), b_.prg_rom.size()}, {b_.chr_rom.data(), b_.chr_rom.size()},
        {b_.chr_ram.data(), b_.chr_ram.size()}, {b_.prg_ram.data(), b_.prg_ram.size()},
        {b_.vram.data(), b_.vram.size()},       {&self(), sizeof(Self)}};
    for (int i = 0; i < static_cast<int>(std::size(areas)); ++i) {
      if (in(areas[i].first, areas[i].second)) return {i + 1, at - reinterpret_cast<uintptr_t>(areas[i].first)};
    }
    return {-1, at};
  }
  const Self& self() const { return static_cast<const Self&>(*this); }
  Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace nes
