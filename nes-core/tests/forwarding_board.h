// The comparison tests' reference: a board passed through to another one,
// every operation forwarded, with some of what the fast paths need hidden
// (`hide` edits the uses and the fast part's caps the bus and the picture
// processor see), so that they take their exact paths for it. A board
// whose ticks only count cycles is ticked on every cycle when `hide`
// claims a tick. The bank and level ports are never passed on: the
// reference makes those writes through the board's calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mappers/fast_board.h"
#include "mappers/mapper.h"

namespace nes::testing {

using HideFastPaths = std::function<void(BoardUses&, FastBoard::Caps&)>;

class ForwardingBoard final : public FastBoard {
 private:
  // The bus and the picture processor stamp the forwarder's fetch clock;
  // the board may move its watch, its pages and its quiet bytes on any
  // call.
  template <class F>
  decltype(auto) call(F&& f) {
    inner_->fetch_clock = fetch_clock;
    if constexpr (std::is_void_v<decltype(f(*inner_))>) {
      f(*inner_);
      follow();
    } else {
      decltype(auto) r = f(*inner_);
      follow();
      return r;
    }
  }
  template <class F>
  decltype(auto) fast_call(F&& f) {
    return call([&](Mapper&) -> decltype(auto) { return f(*inner_fast_); });
  }
  void follow() {
    watch_mask = inner_->watch_mask;
    watch_xor = inner_->watch_xor;
    still_mask = inner_->still_mask;
    still_xor = inner_->still_xor;
    const BoardPages& p = inner_->pages();
    for (unsigned i = 0; i < 4; ++i) {
      set_prg_page(i, p.prg[i]);
      set_ram_page(i, p.ram_read[i], p.ram_write[i]);
    }
    for (unsigned i = 0; i < 8; ++i) set_chr_page(i, p.picture.chr[i]);
    set_nametable_pages(p.picture.nametable);
    inner_->take_moved();
    if (inner_fast_ != nullptr) quiet_bytes_ = inner_fast_->quiet_bytes();
  }

 public:
  ForwardingBoard(std::unique_ptr<Mapper> inner, const HideFastPaths& hide)
      : inner_(std::move(inner)), inner_fast_(inner_->fast()) {
    uses_ = inner_->uses();
    if (inner_fast_ != nullptr) caps_ = inner_fast_->caps();
    hide(uses_, caps_);
    if (inner_fast_ == nullptr) fast_ = nullptr;
    if (!uses_.cpu_tick && inner_->cycle_count() != nullptr) count_cycles_in(*inner_->cycle_count());
    follow();
    take_moved();
  }

  std::optional<uint8_t> cpu_read(uint16_t a) override {
    return call([&](Mapper& m) { return m.cpu_read(a); });
  }
  std::optional<uint8_t> cpu_peek(uint16_t a) const override { return inner_->cpu_peek(a); }
  void cpu_write(uint16_t a, uint8_t v) override {
    call([&](Mapper& m) { m.cpu_write(a, v); });
  }
  uint8_t ppu_read(uint16_t a, NametableRam& nt) override {
    return call([&](Mapper& m) { return m.ppu_read(a, nt); });
  }
  // Through the pages the bus may have lent the picture processor, as a
  // plain board reads them.
  uint8_t ppu_peek(uint16_t a, const NametableRam& nt) const override {
    if (a < 0x2000) {
      if (const uint8_t* page = chr_pages()[a >> 10]) return page[a & 0x3FF];
    } else if (const int offset = nametable_pages()[(a >> 10) & 3]; offset >= 0) {
      return nt[offset + (a & 0x3FF)];
    }
    return inner_->ppu_peek(a, nt);
  }
  void ppu_write(uint16_t a, uint8_t v, NametableRam& nt) override {
    call([&](Mapper& m) { m.ppu_write(a, v, nt); });
  }
  void ppu_address_changed(uint16_t a) override {
    call([&](Mapper& m) { m.ppu_address_changed(a); });
  }
  void ppu_register_written(uint8_t r, uint8_t v) override {
    call([&](Mapper& m) { m.ppu_register_written(r, v); });
  }
  float audio_sample() override {
    return call([&](Mapper& m) { return m.audio_sample(); });
  }
  void cpu_tick() override {
    call([&](Mapper& m) { m.cpu_tick(); });
  }
  bool irq() const override {
    inner_->fetch_clock = fetch_clock;
    return inner_->irq();
  }
  void battery_loaded() override {
    call([&](Mapper& m) { m.battery_loaded(); });
  }
  const BoardBase& board() const override { return inner_->board(); }
  BoardBase& board_mut() override { return inner_->board_mut(); }
  std::vector<uint8_t> save_state() const override { return inner_->save_state(); }
  std::vector<FloatNote> state_floats() const override { return inner_->state_floats(); }
  base::Result<void> load_state(std::span<const uint8_t> bytes) override {
    return call([&](Mapper& m) { return m.load_state(bytes); });
  }
  std::string check_state(std::span<const uint8_t> bytes) const override { return inner_->check_state(bytes); }
  void map_pages() override {
    call([&](Mapper& m) { m.map_pages(); });
  }

  uint64_t quiet_ticks() const override { return inner_fast_->quiet_ticks(); }
  void skip_ticks(uint64_t n) override {
    fast_call([&](FastBoard& f) { f.skip_ticks(n); });
  }
  void irq_ticks_ahead(uint64_t n) override {
    fast_call([&](FastBoard& f) { f.irq_ticks_ahead(n); });
  }
  uint64_t level_ticks() const override { return inner_fast_->level_ticks(); }
  uint64_t run_level(uint64_t n, float& level) override {
    return fast_call([&](FastBoard& f) { return f.run_level(n, level); });
  }
  size_t run_levels(uint64_t n, LevelMove* moves, size_t max) override {
    return fast_call([&](FastBoard& f) { return f.run_levels(n, moves, max); });
  }
  uint8_t write_reach(uint16_t a, uint8_t v) const override { return inner_fast_->write_reach(a, v); }
  uint8_t write_quietly(uint16_t a, uint8_t v) override {
    return fast_call([&](FastBoard& f) {
      f.prg_read_entries = prg_read_entries;
      return f.write_quietly(a, v);
    });
  }
  uint8_t write_level(uint16_t a, uint8_t v, uint64_t n, float& level) override {
    return fast_call([&](FastBoard& f) { return f.write_level(a, v, n, level); });
  }
  uint8_t read_reach(uint16_t a) const override { return inner_fast_->read_reach(a); }
  void a12_pulse(uint64_t rise_at, uint64_t fall_at, NametableRam& nt) override {
    fast_call([&](FastBoard& f) { f.a12_pulse(rise_at, fall_at, nt); });
  }
  uint64_t irq_quiet_dots(const RenderView& view) const override {
    inner_->fetch_clock = fetch_clock;
    return inner_fast_->irq_quiet_dots(view);
  }
  uint64_t irq_write_slack(uint16_t a, const RenderView& view) const override {
    inner_->fetch_clock = fetch_clock;
    return inner_fast_->irq_write_slack(a, view);
  }
  const FetchTables* fetch_tables(uint32_t dot) override {
    return fast_call([&](FastBoard& f) { return f.fetch_tables(dot); });
  }
  const FetchTables* line_start_tables(uint16_t name) override {
    return fast_call([&](FastBoard& f) { return f.line_start_tables(name); });
  }
  void tables_read(uint32_t count, uint16_t last_addr, uint8_t latch, uint8_t repeats) override {
    fast_call([&](FastBoard& f) { f.tables_read(count, last_addr, latch, repeats); });
  }

 private:
  std::unique_ptr<Mapper> inner_;
  FastBoard* inner_fast_;
};

}  // namespace nes::testing
