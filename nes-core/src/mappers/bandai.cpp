// Bandai FCG-1/FCG-2 and LZ93D50 boards (mappers 16, 153, 159): 1 KB CHR
// banks, a 16 KB PRG bank, a 16-bit down-counting IRQ and, on most
// variants, a serial EEPROM that is the game's save memory. The EEPROM is
// mirrored into the PRG RAM so the battery file carries it.
#include "mappers/bandai.h"

#include <algorithm>
#include <array>
#include <optional>

#include "mappers/board_of.h"
#include "mappers/boards.h"
#include "mappers/fast_banks.h"

namespace nes {

// Models a bank-switched cartridge board together with the bit-serial memory that some variants
// carry. CPU writes are decoded into registers, one of which passes clock and data levels to a
// state machine; it collects bits on rising clock edges and acts on whole bytes on falling ones.
// The chip answers with a single output level, which CPU reads of $6000-$7FFF pick up. A changed
// cell raises a dirty flag that the next tick turns into a copy in PRG RAM, while loading a
// battery image copies the other way.
void SerialEeprom::start_send() {
  state = EepromState::Send;
  shift = data[address & size_mask()];
  // Reads wrap over the whole chip, not within a page as writes do, so a long sequential read runs
  // on from the last cell to cell 0.
  address = uint8_t((address + 1) & size_mask());
  bits = 0;
  out = shift >> 7;
}

void SerialEeprom::write_lines(bool new_scl, bool new_sda) {
  // Edges are found by comparing old and new levels, so the old pair is kept first. When both
  // lines change at once only the clock edge counts, as START and STOP need the clock high before
  // and after.
  const bool old_scl = scl;
  const bool old_sda = sda;
  scl = new_scl;
  sda = new_sda;
  if (old_scl && new_scl) {
    // Accepted in every state, so it also abandons a half-finished byte. The address survives,
    // which lets a 24C02 read follow a transfer that only set the word address.
    if (old_sda && !new_sda) {  // START
      state = EepromState::Receive;
      shift = 0;
      bits = 0;
      phase = small ? EepromPhase::WordAddress : EepromPhase::DeviceByte;
      out = 1;
    } else if (!old_sda && new_sda) {  // STOP
      state = EepromState::Idle;
      out = 1;
    }
    return;
  }
  if (!old_scl && new_scl) {  // rising edge
    // A high data line in the ninth clock means the reader wants no more; a low one keeps
    // AwaitAck, and the falling edge then sends the next byte.
    if (state == EepromState::AwaitAck && new_sda) {
      state = EepromState::Idle;
    } else if (state == EepromState::Receive) {
      shift = uint8_t((shift << 1) | (new_sda ? 1 : 0));
      ++bits;
    }
    return;
  }
  if (!old_scl || new_scl) return;  // clock stayed low
  switch (state) {                  // falling edge
    case EepromState::Idle: break;
    case EepromState::Receive: {
      // The clock also falls right after START, with no bits collected yet, so only a full byte is
      // acted on.
      if (bits != 8) break;
      const uint8_t b = shift;
      switch (phase) {
        case EepromPhase::Data: {
          uint8_t& cell = data[address & size_mask()];
          if (cell != b) {
            cell = b;
            dirty = true;
          }
          const uint8_t page = small ? 3 : 7;
          // Writes wrap within a page of 4 or 8 bytes: on the larger chip 0x0F is followed by
          // 0x08, from (0x0F & ~7) | (0x10 & 7).
          address = uint8_t(((address & ~page) | ((address + 1) & page)) & size_mask());
          break;
        }
        case EepromPhase::WordAddress:
          if (small) {
            // Address and direction share one byte here: 0x0B means address 5, read.
            read_access = b & 1;
            address = (b >> 1) & size_mask();
          } else {
            address = b & size_mask();
          }
          phase = EepromPhase::Data;
          break;
        case EepromPhase::DeviceByte:
          read_access = b & 1;
          // A read skips the word address and goes on from the address left by earlier transfers.
          phase = read_access ? EepromPhase::Data : EepromPhase::WordAddress;
          break;
      }
      state = EepromState::Acknowledge;
      // The line stays low through the ninth clock, whose falling edge runs the Acknowledge case.
      out = 0;
      break;
    }
    case EepromState::Acknowledge:
      if (read_access && phase == EepromPhase::Data) {
        start_send();
      } else {
        state = EepromState::Receive;
        shift = 0;
        bits = 0;
        out = 1;
      }
      break;
    case EepromState::Send:
      ++bits;
      if (bits >= 8) {
        state = EepromState::AwaitAck;
        out = 1;
      } else {
        // start_send already put out bit 7, so bits = 1 selects bit 6 and bits = 7 selects bit 0.
        out = (shift >> (7 - bits)) & 1;
      }
      break;
    case EepromState::AwaitAck: start_send(); break;
  }
}

namespace {

class Bandai final : public BoardOf<Bandai> {
 public:
  bool operator==(const Bandai&) const = default;
  explicit Bandai(BoardBase base) : BoardOf<Bandai>(std::move(base)) {
    mapper_ = b_.header.mapper;
    const bool nes2 = b_.header.nes2;
    const uint8_t sub = b_.header.submapper;
    if (mapper_ == 153) {
      regs_high_ = true;
      latched_irq_ = true;
      if (b_.prg_ram.empty()) b_.prg_ram.assign(8192, 0);
    } else if (mapper_ == 159) {
      eeprom_.emplace(true);
      regs_high_ = true;
      latched_irq_ = true;
    } else if (nes2 && sub == 4) {
      regs_low_ = true;
    } else if (nes2 && sub == 5) {
      eeprom_.emplace(false);
      regs_high_ = true;
      latched_irq_ = true;
    } else {
      eeprom_.emplace(false);
      regs_low_ = true;
      regs_high_ = true;
    }
    if (eeprom_) {
      // From here on PRG RAM is only the image of the EEPROM, 128 or 256 bytes; the CPU cannot
      // address it.
      b_.prg_ram = eeprom_->data;
      b_.battery = true;
    }
  }

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override {
    if (addr >= 0xC000) {
      // The fixed bank is the last one of the 256 KB block that outer_bank_ picks: bank 15 or 31.
      if (mapper_ == 153) return fast_prg_read(b_, uint64_t(outer_bank_) * 16 + 15, 16384, addr);
      return fast_prg_read(b_, b_.prg_banks(16384) - 1, 16384, addr);
    }
    if (addr >= 0x8000) {
      const uint64_t bank = prg_bank_ + (mapper_ == 153 ? 16u * outer_bank_ : 0u);
      return fast_prg_read(b_, bank, 16384, addr);
    }
    if (addr >= 0x6000) {
      // Bit 4 carries the data line and the rest comes from the high address byte: $6000 reads
      // 0x70 with the line released, 0x60 with it low.
      if (eeprom_) return uint8_t(((addr >> 8) & 0x6F) | (eeprom_->out << 4));
      if (mapper_ == 153 && ram_enabled_) return b_.prg_ram_read(addr);
    }
    return std::nullopt;
  }

  void cpu_write(uint16_t addr, uint8_t v) override {
    if (addr >= 0x8000) {
      if (regs_high_) write_register(addr, v);
    } else if (addr >= 0x6000) {
      if (regs_low_) {
        write_register(addr, v);
      } else if (mapper_ == 153 && ram_enabled_) {
        b_.prg_ram_write(addr, v);
      }
    }
  }

  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override {
    if (addr >= 0x2000) return b_.nametable_read(addr, nt);
    // On mapper 153 registers 0-3 pick the PRG block instead, so its CHR stays one flat 8 KB bank.
    if (!b_.chr_rom.empty() && mapper_ != 153) return fast_chr_read(b_, chr_[addr >> 10], 1024, addr);
    return fast_chr_read(b_, 0, 8192, addr);
  }
  void ppu_write(uint16_t addr, uint8_t v, NametableRam& nt) override {
    if (addr >= 0x2000) {
      b_.nametable(addr, nt) = v;
    } else {
      fast_chr_write(b_, 0, 8192, addr, v);
    }
  }

  void cpu_tick() override {
    if (irq_enabled_) {
      // A counter of 1 raises the IRQ on this tick, and so does 0, which also wraps to 0xFFFF. The
      // pending flag then stays up until register 0xA is written.
      if (irq_counter_ == 0) {
        irq_pending_ = true;
        irq_counter_ = 0xFFFF;
      } else if (--irq_counter_ == 0) {
        irq_pending_ = true;
      }
    }
    if (eeprom_ && eeprom_->dirty) {
      eeprom_->dirty = false;
      // assign() also restores the equal lengths should a loaded state have
      // brought a PRG RAM of another size.
      b_.prg_ram.assign(eeprom_->data.begin(), eeprom_->data.end());
      b_.dirty = true;
    }
  }
  bool irq() const override { return irq_pending_; }

  void battery_loaded() override {
    if (!eeprom_) return;
    // An image shorter than the chip leaves the remaining cells as they were.
    const size_t n = std::min(b_.prg_ram.size(), eeprom_->data.size());
    std::copy_n(b_.prg_ram.begin(), n, eeprom_->data.begin());
  }

 private:
  friend struct ::nes::BoardRecord;
  static constexpr const char* kRecordName = "Bandai FCG";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self) {
    ar.raw(self.chr_);
    ar.u8(self.prg_bank_);
    ar.flag(self.irq_enabled_);
    ar.flag(self.irq_pending_);
    // Two flags share this byte. Loading overwrites it and unpacks it below, so the bit positions
    // must agree in both directions.
    uint8_t bits = static_cast<uint8_t>((self.ram_enabled_ ? 1 : 0) | (self.outer_bank_ ? 2 : 0));
    ar.u8(bits);
    if constexpr (Ar::kLoading) {
      self.ram_enabled_ = bits & 1;
      self.outer_bank_ = (bits >> 1) & 1;
    }
    ar.u16(self.irq_counter_);
    ar.u16(self.irq_latch_);
    if (!self.eeprom_) return;
    auto& e = *self.eeprom_;
    ar.raw(std::span(e.data));
    // Images written before the record carried the EEPROM's place in its
    // protocol end here; a transfer under way then goes on from where the
    // loading machine had it.
    ar.later_items([&] {
      ar.flag(e.scl);
      ar.flag(e.sda);
      ar.u8(e.out);
      ar.flag(e.read_access);
      ar.flag(e.dirty);
      ar.enumeration(e.phase, 3);
      ar.enumeration(e.state, 5);
      ar.u8(e.shift);
      ar.u8(e.bits);
      ar.u8(e.address);
    });
  }
  void after_load() {
    prg_bank_ &= 0x0F;
    // cpu_peek shifts this level into bit 4; a larger loaded value would spill into the address
    // bits.
    if (eeprom_) eeprom_->out &= 1;
  }

  static constexpr Mirroring kMirroring[4] = {Mirroring::Vertical, Mirroring::Horizontal, Mirroring::SingleScreenLower,
                                              Mirroring::SingleScreenUpper};

  void write_register(uint16_t addr, uint8_t v) {
    const unsigned r = addr & 0x0F;
    if (r < 8) {
      chr_[r] = v;
      if (r < 4) outer_bank_ = v & 1;
      return;
    }
    switch (r) {
      case 8: prg_bank_ = v & 0x0F; break;
      case 9: b_.mirroring = kMirroring[v & 3]; break;
      case 0xA:
        irq_enabled_ = v & 1;
        // Any write here acknowledges the IRQ, even one that leaves counting enabled.
        irq_pending_ = false;
        if (latched_irq_) irq_counter_ = irq_latch_;
        break;
      case 0xB:
        // With a latch, both bytes can be written without disturbing a running count; register 0xA
        // then loads them together.
        if (latched_irq_) {
          irq_latch_ = uint16_t((irq_latch_ & 0xFF00) | v);
        } else {
          irq_counter_ = uint16_t((irq_counter_ & 0xFF00) | v);
        }
        break;
      case 0xC:
        if (latched_irq_) {
          irq_latch_ = uint16_t((irq_latch_ & 0x00FF) | (v << 8));
        } else {
          irq_counter_ = uint16_t((irq_counter_ & 0x00FF) | (v << 8));
        }
        break;
      case 0xD:
        if (eeprom_) {
          eeprom_->write_lines(v & 0x20, v & 0x40);
        } else {
          ram_enabled_ = v & 0x20;
        }
        break;
      default: break;
    }
  }

  std::optional<SerialEeprom> eeprom_;
  std::array<uint8_t, 8> chr_{};
  uint16_t mapper_ = 0;
  uint16_t irq_counter_ = 0;
  uint16_t irq_latch_ = 0;
  bool regs_low_ = false;
  bool regs_high_ = false;
  bool latched_irq_ = false;
  bool irq_enabled_ = false;
  bool irq_pending_ = false;
  bool ram_enabled_ = false;
  uint8_t prg_bank_ = 0;
  uint8_t outer_bank_ = 0;
};

}  // namespace

BoardResult make_bandai(BoardBase base) { return std::make_unique<Bandai>(std::move(base)); }

}  // namespace nes
