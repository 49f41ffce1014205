// The MMC5: four PRG modes mixing ROM and RAM, four CHR modes with separate
// sprite and background sets for 8x16 sprites, 1 KB of extra RAM, fill
// nametable, multiplier, a scanline IRQ found by watching the PPU's
// fetches, and the expansion sound unit.
#pragma once

#include <array>
#include <cstdint>

#include "common/not_carried.h"
#include "mappers/board_of.h"
#include "mappers/fast_board.h"
#include "mappers/mmc5_sound.h"

namespace nes {

class Mmc5 final : public BoardOf<Mmc5, FastBoard> {
 public:
  bool operator==(const Mmc5&) const = default;
  explicit Mmc5(BoardBase base);

  std::optional<uint8_t> cpu_read(uint16_t addr) override;
  std::optional<uint8_t> cpu_peek(uint16_t addr) const override;
  void cpu_write(uint16_t addr, uint8_t value) override;
  uint8_t ppu_read(uint16_t addr, NametableRam& nt) override;
  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override;
  void ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) override;
  void ppu_register_written(uint8_t reg, uint8_t value) override;
  float audio_sample() override { return sound_.output(pcm_level_); }
  void cpu_tick() override;
  // The ticks only count cycles and step the sound: nothing the CPU or the
  // picture processor sees moves (the IRQ comes from the fetches, the frame
  // end by idle fetches is kept as a cycle). The level holds until a pulse
  // or the sequencer can move it, worked out once per change; the sound unit
  // is left behind by the ticks that keep it and run over them when it is
  // next looked at.
  uint64_t quiet_ticks() const override { return ~uint64_t{0}; }
  uint64_t level_ticks() const override { return level_quiet(); }
  void skip_ticks(uint64_t n) override { clock_.cycles += n; }
  uint64_t run_level(uint64_t n, float& level) override;
  size_t run_levels(uint64_t n, LevelMove* moves, size_t max) override;
  bool irq() const override { return irq_enabled_ && irq_pending_; }
  uint64_t irq_quiet_dots(const RenderView& at) const override;
  const FetchTables* fetch_tables(uint32_t dot) override;
  const FetchTables* line_start_tables(uint16_t name) override;
  void tables_read(uint32_t count, uint16_t last_addr, uint8_t latch, uint8_t repeats) override;
  void map_pages() override;
  uint8_t write_reach(uint16_t addr, uint8_t value) const override;
  uint8_t write_level(uint16_t addr, uint8_t value, uint64_t n, float& level) override;
  uint8_t read_reach(uint16_t addr) const override { return addr == 0x5204 ? kReachesPpu : 0; }
  std::vector<uint8_t> save_state() const override;
  base::Result<void> load_state(std::span<const uint8_t> in) override;

 private:
  friend struct BoardRecord;
  static constexpr const char* kRecordName = "MMC5";
  // The registers, then the sound unit's state, so a state restores the
  // notes playing when it was saved.
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self);
  void after_load();

  struct PrgTarget {
    bool operator==(const PrgTarget&) const = default;
    bool ram;
    uint64_t offset;  // unreduced: taken modulo the memory's length
  };
  PrgTarget prg_target(uint16_t addr) const;
  // The bank arithmetic of every 8 KB CPU window and 1 KB pattern slot,
  // redone when a register changes so a fetch is an add and a compare.
  void update_prg_map();
  void update_chr_map();
  uint8_t prg_byte(uint16_t addr) const;
  uint8_t chr_byte(uint16_t addr, bool set_b) const;
  uint64_t chr_offset(uint16_t addr, bool set_b) const;
  uint8_t nametable_byte(uint16_t addr, const NametableRam& nt) const;
  // The frame ends when the picture processor stops fetching for three CPU
  // cycles. Fetches may be seen after the CPU moved on, so the end is kept
  // as the cycle count at which it falls and applied when someone looks:
  // at a fetch with that fetch's cycle, elsewhere with the present one.
  // Only where the picture processor is current.
  static constexpr uint64_t kIdleCycles = 3;
  void settle_idle(uint64_t cycle) const {
    if (clock_.idle_end_pending && cycle >= clock_.idle_end_at) {
      in_frame_ = false;
      clock_.idle_end_pending = false;
    }
  }
  // The tables of a line detected at its dot 1: background fetches from
  // set B with 8x16 sprites (or the extended attributes), sprites from set
  // A, both from the set last written otherwise.
  void build_tables();
  void fill_page();
  // The product and, in modes 2 and 3, the extra RAM as the bus reads them
  // quietly: redone on writes of the factors and the mode.
  void update_quiet_bytes();
  bool in_frame_now() const { return in_frame_ && !(clock_.idle_end_pending && clock_.cycles >= clock_.idle_end_at); }

  // The sound unit brought up to `clock_.cycles`: the ticks it is behind keep its
  // level and status, so only its timers and sequencer have to catch up.
  void sync_sound() const {
    if (clock_.sound != clock_.cycles) {
      sound_.skip(clock_.cycles - clock_.sound);
      clock_.sound = clock_.cycles;
    }
  }
  // A $5015 write of `value` changes nothing: each channel keeps its
  // enable, and a disabled one already has no length (no tick gives it one,
  // so this holds however far the sound unit is behind).
  bool sound_enables_kept(uint8_t value) const {
    for (unsigned i = 0; i < 2; ++i) {
      const Mmc5Pulse& p = sound_.pulse[i];
      if (p.enabled != ((value >> i) & 1) || (!p.enabled && p.length != 0)) return false;
    }
    return true;
  }
  // Ticks from now that keep the level.
  uint64_t level_quiet() const {
    if (clock_.level_stale) plan_level();
    return clock_.level_end - clock_.cycles;
  }
  // The sound unit brought up to now and the level's hold worked out again,
  // with the cadence that may follow it.
  void plan_level() const;
  void cadence_move();

  mutable Mmc5Sound sound_;
  // The CPU cycles ticked and what is timed by them. Only distances from
  // the count matter (a load leaves it where the board stands), so two
  // clocks compare by them, and by the level's plan only where it holds on
  // both sides (a field added here is added to the comparison too).
  struct Clock {
    uint64_t cycles = 0;     // CPU cycles ticked
    uint64_t sound = 0;      // `cycles` the sound unit has run to
    uint64_t level_end = 0;  // `cycles` after the last tick keeping the level
    bool level_stale = true;
    // The move after level_end is a cadence's (Mmc5Sound::Cadence): the
    // pulse part of the mix and the next hold come from here and the sound
    // unit is left behind. Good while `cycles` stays at most cadence_last.
    bool cadence_next = false;
    uint8_t cadence_phase = 0;
    uint64_t cadence_last = 0;
    std::array<uint64_t, 2> cadence_hold{};
    std::array<float, 2> cadence_level{};
    bool idle_end_pending = true;
    uint64_t idle_end_at = kIdleCycles;  // `cycles` at which in_frame_ falls without a fetch

    // Written comparison: by distances from the count, by the plan only
    // where neither side must work it out again, and by the cadence only
    // where it is to follow (otherwise nothing reads it before a new plan).
    bool operator==(const Clock& o) const {
      if (sound - cycles != o.sound - o.cycles || idle_end_pending != o.idle_end_pending) return false;
      if (idle_end_pending && idle_end_at - cycles != o.idle_end_at - o.cycles) return false;
      if (level_stale || o.level_stale) return true;
      if (level_end - cycles != o.level_end - o.cycles || cadence_next != o.cadence_next) return false;
      return !cadence_next || (cadence_phase == o.cadence_phase && cadence_last - cycles == o.cadence_last - o.cycles &&
                               cadence_hold == o.cadence_hold && cadence_level == o.cadence_level);
    }
  };
  mutable Clock clock_;
  std::array<PrgTarget, 5> prg_map_{};                // $6000, $8000, $A000, $C000, $E000; offsets reduced
  std::array<std::array<uint64_t, 8>, 2> chr_map_{};  // [set B][slot], reduced
  std::array<uint8_t, 1024> exram_{};
  std::array<uint8_t, 1024> fill_page_{};  // the fill nametable
  // The fetch tables, rebuilt from the registers wherever `stale` says: a
  // loaded board builds its own when it first needs them.
  struct FetchCache {
    FetchTables tables;
    bool stale = true;
    bool ok = false;  // CHR memory of a size the tables can page
  };
  NotCarried<FetchCache> tables_;
  std::array<uint16_t, 8> chr_banks_a_{};
  std::array<uint16_t, 4> chr_banks_b_{};
  uint8_t ram_protect_1_ = 0;
  uint8_t ram_protect_2_ = 0;
  uint8_t multiplicand_ = 0xFF;
  uint8_t multiplier_ = 0xFF;
  std::array<uint8_t, 2> product_{};  // low, high
  uint16_t last_ppu_addr_ = 0;
  uint16_t fetch_count_ = 0;
  bool chr_set_b_ = false;
  bool irq_enabled_ = false;
  bool irq_pending_ = false;
  mutable bool in_frame_ = false;
  bool tall_sprites_ = false;
  bool rendering_ = false;
  uint8_t prg_mode_ = 3;
  uint8_t chr_mode_ = 0;
  uint8_t exram_mode_ = 0;
  uint8_t nametable_map_ = 0;
  uint8_t fill_tile_ = 0;
  uint8_t fill_attr_ = 0;
  std::array<uint8_t, 5> prg_banks_{0, 0, 0, 0, 0xFF};
  uint8_t chr_upper_ = 0;
  uint8_t irq_compare_ = 0;
  uint8_t scanline_ = 0;
  uint8_t same_addr_reads_ = 0;
  uint8_t exram_latch_ = 0;
  uint8_t pcm_level_ = 0;
};

}  // namespace nes
