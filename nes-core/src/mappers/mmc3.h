// The MMC3 bank-switching chip with its A12-clocked scanline counter, and the
// three relatives that differ in a few wires (mappers 4, 118, 119, 206).
#pragma once

#include <array>
#include <cstdint>

#include "mappers/board_of.h"
#include "mappers/fast_board.h"

namespace nes {

enum class Mmc3Variant : uint8_t { Plain = 0, DxRom = 1, TxSRom = 2, TQRom = 3 };

class Mmc3 final : public BoardOf<Mmc3, FastBoard> {
 public:
  bool operator==(const Mmc3&) const = default;
  // Takes the finished common part; the variant follows the mapper number.
  explicit Mmc3(BoardBase base);

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override;
  void cpu_write(uint16_t addr, uint8_t value) override;
  uint8_t ppu_read(uint16_t addr, NametableRam& nt) override;
  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override;
  void ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) override;
  void ppu_address_changed(uint16_t addr) override { watch_a12(addr); }
  void a12_pulse(uint64_t rise_at, uint64_t fall_at, NametableRam& nt) override;
  uint8_t write_reach(uint16_t addr, uint8_t value) const override;
  uint8_t write_quietly(uint16_t addr, uint8_t value) override;
  void map_pages() override;
  bool irq() const override { return irq_pending_; }
  uint64_t irq_quiet_dots(const RenderView& view) const override;
  uint64_t irq_write_slack(uint16_t addr, const RenderView& view) const override;

 private:
  friend struct BoardRecord;
  static constexpr const char* kRecordName = "MMC3";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self);
  void after_load();

  // What cpu_write does before the pages follow.
  void write_register(uint16_t addr, uint8_t value);
  uint64_t prg_bank(uint16_t addr) const;
  void map_prg_pages();
  // The PRG page of bank `bank`; prg_paged_ only.
  const uint8_t* prg_page_of(uint64_t bank) const { return b_.prg_rom.data() + ((bank * 8192) & prg_mask_); }
  [[gnu::noinline]] uint8_t write_quietly_other(uint16_t addr, uint8_t value);
  void open_bank_port();
  void map_ram_pages();
  void map_chr_pages();
  uint8_t prg_byte(uint16_t addr) const;
  // Offset into the pattern memory for a PPU address; sets `ram` when the
  // byte lives in TQROM's CHR RAM rather than the usual CHR memory.
  uint64_t chr_offset(uint16_t addr, bool& ram) const;
  uint16_t txsrom_nametable(uint16_t addr) const;
  // In line: a watched fetch is one call from the picture processor.
  [[gnu::always_inline]] void watch_a12(uint16_t addr);
  // Lets through the fetches that would move A12 from where it stands.
  void watch_a12_edges();
  void clock_counter();

  // Fixed by the image: the last two 8 KB banks, and whether PRG ROM and
  // the pattern memory are read through page tables (power-of-two sizes).
  uint64_t prg_last_ = 0;
  uint64_t prg_second_last_ = 0;
  bool prg_paged_ = false;
  // PRG ROM's size - 1 (the size is fixed).
  uint64_t prg_mask_ = 0;
  bool chr_paged_ = false;
  // Bank writes at $8000-$9FFF take write_quietly's own short path.
  bool quiet_banks_ = false;
  // What the next map_pages brings up to date: the last register write
  // moved only these (everything after construction and state loads).
  static constexpr uint8_t kRemapPrg = 1;
  static constexpr uint8_t kRemapRam = 2;
  static constexpr uint8_t kRemapPpu = 4;
  static constexpr uint8_t kRemapAll = 7;
  uint8_t remap_ = kRemapAll;
  std::array<uint8_t, 8> bank_regs_{0, 2, 4, 5, 6, 7, 0, 1};
  uint64_t a12_low_at_ = 0;
  uint64_t cycles_ = 0;
  bool prg_ram_enabled_ = true;
  bool prg_ram_protected_ = false;
  bool irq_reload_ = false;
  bool irq_enabled_ = false;
  bool irq_pending_ = false;
  bool alt_irq_ = false;
  bool a12_high_ = false;
  Mmc3Variant variant_ = Mmc3Variant::Plain;
  uint8_t bank_select_ = 0;
  uint8_t irq_latch_ = 0;
  uint8_t irq_counter_ = 0;
};

}  // namespace nes
