// One board type for 26 small bank-switching boards: discrete latches and
// simple custom chips. The mapper number picks the behaviour of every
// access; the registers are one fixed set shared by all of them.
#pragma once

#include <array>
#include <cstdint>

#include "mappers/board_of.h"
#include "mappers/fast_board.h"

namespace nes {

class MoreBoard final : public BoardOf<MoreBoard, FastBoard> {
 public:
  bool operator==(const MoreBoard&) const = default;
  // Use make_more_board: it refuses images this board can't map.
  explicit MoreBoard(BoardBase base);

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override;
  void cpu_write(uint16_t addr, uint8_t value) override;
  // A write that moves no more than the PRG banks is a quiet cycle: it is
  // made, and taken back (refused) when it moved the patterns, the
  // nametables or the IRQ.
  uint8_t write_quietly(uint16_t addr, uint8_t value) override;
  uint8_t ppu_read(uint16_t addr, NametableRam& nt) override;
  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override;
  void ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) override;
  void ppu_address_changed(uint16_t addr) override;
  void a12_pulse(uint64_t rise_at, uint64_t fall_at, NametableRam& nt) override;
  void cpu_tick() override;
  uint64_t irq_quiet_dots(const RenderView& view) const override;
  void map_pages() override;
  bool irq() const override { return irq_pending_; }

 private:
  friend struct BoardRecord;
  static constexpr const char* kRecordName = "multi-number";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self);
  void after_load();

  // Every register a CPU write can move.
  struct Regs {
    bool operator==(const Regs&) const = default;
    std::array<uint8_t, 4> prg;
    std::array<uint16_t, 8> chr;
    std::array<uint8_t, 2> nt;
    std::array<uint8_t, 8> misc;
    uint16_t irq_counter, irq_latch;
    bool irq_enabled, irq_reload, irq_pending;
    Mirroring mirroring;
  };
  Regs regs() const;
  void set_regs(const Regs& r);
  // Whether the registers that rendering fetches or the IRQ look at differ.
  bool moves_ppu_or_irq(const Regs& before) const;

  uint64_t prg_bank(uint16_t addr) const;
  void prg_ram_common_write(uint16_t addr, uint8_t value);
  // cpu_write before the pages follow: true when it was a register write.
  bool write_register(uint16_t addr, uint8_t value);
  void decode(uint16_t addr, uint8_t value);
  // Where a pattern-table address lands: an offset into `chr_ram` when
  // `ram` comes back set, else into the CHR memory of the common rule.
  uint64_t chr_offset(uint16_t addr, bool& ram) const;
  void set_mirroring(Mirroring m) { b_.mirroring = m; }
  void map_chr_pages();
  // Whether 185's pattern tables show CHR now (else every byte reads $FF).
  bool chr_open() const;
  void watch_a12(uint16_t addr);
  // Lets through the fetches the board still acts on.
  void watch_fetches();

  uint8_t& control() { return misc_regs_[0]; }
  uint8_t control() const { return misc_regs_[0]; }
  uint8_t& control2() { return misc_regs_[1]; }
  uint8_t control2() const { return misc_regs_[1]; }
  uint8_t chr_reads() const { return misc_regs_[2]; }

  std::array<uint8_t, 4> prg_regs_{0, 1, 0xFE, 0xFF};
  std::array<uint16_t, 8> chr_regs_{0, 1, 2, 3, 4, 5, 6, 7};
  std::array<uint8_t, 2> nt_regs_{};
  std::array<uint8_t, 8> misc_regs_{};
  uint16_t irq_counter_ = 0;
  uint16_t irq_latch_ = 0;
  bool irq_enabled_ = false;
  bool irq_reload_ = false;
  bool irq_pending_ = false;
  bool a12_high_ = false;
  uint64_t cycles_ = 0;
  uint64_t a12_low_at_ = 0;
  uint16_t mapper_ = 0;
  uint8_t submapper_ = 0;
  // The bits of the control register that patterns, nametables or the IRQ
  // depend on (none where it is a register select or an edge latch).
  uint8_t control_reach_ = 0xFF;
};

}  // namespace nes
