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
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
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
  base::Result<void> load_state(std::span<const uint8_t> in) override {
    if (auto loaded = BoardRecord::load(self(), in); !loaded) return loaded;
    this->map_pages();
    return {};
  }

 protected:
  explicit BoardOf(BoardBase base) : b_(std::move(base)) {
    this->uses_ = {LARKSPIRE_OVERRIDES(Self, cpu_tick), LARKSPIRE_OVERRIDES(Self, irq),
                   LARKSPIRE_OVERRIDES(Self, audio_sample), LARKSPIRE_OVERRIDES(Self, cpu_read),
                   LARKSPIRE_OVERRIDES(Self, ppu_read)};
  }

  BoardBase b_;

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
  Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace nes
