// MMC2 (mapper 9) and MMC4 (mapper 10): two 4 KB CHR banks per pattern
// table, chosen by latches that flip when tiles $FD and $FE are fetched.
#pragma once

#include <array>
#include <cstdint>

#include "mappers/board_of.h"
#include "mappers/fast_board.h"

namespace nes {

class Mmc2 final : public BoardOf<Mmc2, FastBoard> {
 public:
  bool operator==(const Mmc2&) const = default;
  explicit Mmc2(BoardBase base);

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override;
  void cpu_write(uint16_t addr, uint8_t value) override;
  uint8_t ppu_read(uint16_t addr, NametableRam& nt) override;
  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override;
  void ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) override;
  uint8_t write_reach(uint16_t addr, uint8_t value) const override;
  void map_pages() override;

 private:
  friend struct BoardRecord;
  static constexpr const char* kRecordName = "MMC2/MMC4";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self);
  void after_load();

  uint8_t chr_bank(uint16_t addr) const { return chr_banks_[2 * (addr >> 12) + latches_[addr >> 12]]; }
  // The four 1 KB pattern pages of table `t` as its latch chooses.
  void map_chr_table(unsigned t);

  std::array<uint8_t, 2> latches_{1, 1};
  std::array<uint8_t, 4> chr_banks_{};
  bool is_mmc4_ = false;
  uint8_t prg_bank_ = 0;
};

}  // namespace nes
