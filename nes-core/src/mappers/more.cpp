/*
 * One class stands for some two dozen small cartridge boards, telling them apart by mapper number
 * at each step. A CPU write goes through write_register to decode, which only updates small
 * register arrays; map_pages then rebuilds the page tables from prg_bank and chr_offset. The peek
 * and write paths use the same two functions, so paged and unpaged accesses agree on the banks.
 * Interrupts come from per-cycle counters in cpu_tick for 18, 65 and 67, and from filtered A12
 * rises in watch_a12 for 48. State derived from registers, such as the page tables and the fetch
 * watch, has to be redone whenever its registers change.
 */
#include "mappers/more.h"

#include "mappers/a12_plan.h"
#include "mappers/boards.h"
#include "mappers/fast_banks.h"

namespace nes {

namespace {

// Mapper 18 fills its 8-bit registers four bits at a time, and the other half must survive each
// write. With reg 0x3A, a high write of 5 gives 0x5A and a low write of 5 gives 0x35; bits above
// the low four of value are dropped.
uint8_t set_nibble(uint8_t reg, bool high, uint8_t value) {
  return high ? static_cast<uint8_t>((reg & 0x0F) | (value << 4)) : static_cast<uint8_t>((reg & 0xF0) | (value & 0x0F));
}

Mirroring mirroring_hv(bool horizontal) { return horizontal ? Mirroring::Horizontal : Mirroring::Vertical; }

// Value & 3 in the order vertical, horizontal, one-screen lower, upper.
Mirroring mirroring_vh1(uint8_t v) {
  constexpr Mirroring kTable[4] = {Mirroring::Vertical, Mirroring::Horizontal, Mirroring::SingleScreenLower,
                                   Mirroring::SingleScreenUpper};
  return kTable[v & 3];
}

Mirroring mirroring_1(bool upper) { return upper ? Mirroring::SingleScreenUpper : Mirroring::SingleScreenLower; }

// These four share the select and data pair at $8000 and $8001. decode and after_load both ask
// here, so a number added to the list gets the shared decoder and the bound on its loaded register
// index together.
bool uses_namco108_decode(uint16_t m) { return m == 76 || m == 88 || m == 95 || m == 154; }

// What a disabled pattern table of 185 reads as, one page of it.
constexpr std::array<uint8_t, 1024> kAllOnes = [] {
  std::array<uint8_t, 1024> a{};
  a.fill(0xFF);
  return a;
}();

}  // namespace

// The mapper number is stored first because nearly everything below branches on it. Memory gets
// its size before map_pages runs at the end, since the page tables are built over those buffers.
MoreBoard::MoreBoard(BoardBase base) : BoardOf<MoreBoard, FastBoard>(std::move(base)) {
  mapper_ = b_.header.mapper;
  submapper_ = b_.header.submapper;
  switch (mapper_) {
    case 13:
      // chr_offset picks one of four 4 KB banks for the upper pattern table, so 16 KB must exist
      // whatever the header declared.
      if (b_.chr_ram.size() < 16384) b_.chr_ram.assign(16384, 0);
      break;
    case 77: b_.chr_ram.assign(8192, 0); break;
    case 80:
      // A header that gives no RAM size at all still gets the 128 bytes that cpu_peek serves at
      // $7F00.
      if (b_.header.prg_ram_size + b_.header.prg_nvram_size == 0) b_.prg_ram.assign(128, 0);
      break;
    case 82:
      // 5120 bytes is exactly the span $6000-$73FF that cpu_peek and write_register accept for 82.
      if (b_.header.prg_ram_size + b_.header.prg_nvram_size == 0) b_.prg_ram.assign(5120, 0);
      break;
    default: break;
  }
  const bool counter = mapper_ == 18 || mapper_ == 48 || mapper_ == 65 || mapper_ == 67;
  uses_.cpu_tick = counter;
  uses_.irq = counter;
  uses_.ppu_watch = mapper_ == 48 || mapper_ == 185;
  // 48's ticks only count cycles for its A12 filter.
  if (mapper_ == 48) count_cycles_in(cycles_);
  // 48 times its A12 watch by the fetch clock and predicts its IRQ; 185
  // only counts its first pattern reads, which order alone decides. Both
  // let the picture processor run behind the CPU.
  caps_.lazy_watch = uses_.ppu_watch;
  caps_.a12_filter = mapper_ == 48;
  caps_.quiet_writes = true;
  // A register select, an edge latch, or bits kept elsewhere too.
  switch (mapper_) {
    // moves_ppu_or_irq masks a change of control() with this value. For these numbers zero is
    // right because the picture side never reads control() directly: 32 uses it to swap PRG
    // windows, and the mirroring or CHR bits that 32 and 75 take from it are compared in their own
    // registers.
    case 32:
    case 72:
    case 75:
    case 76:
    case 88:
    case 92:
    case 95:
    case 154: control_reach_ = 0; break;
    default: break;
  }
  // Both calls derive their results from the registers and mapper_, so they come after all the
  // setup above.
  watch_fetches();
  map_pages();
}

// Every number reads $8000-$FFFF as plain 8 KB banks, so the slots take
// their bank from prg_bank. Work RAM is plain except where registers or
// short RAM share the window.
void MoreBoard::map_pages() {
  for (unsigned slot = 0; slot < 4; ++slot)
    map_prg_page(slot, b_.prg_rom, prg_bank(static_cast<uint16_t>(0x8000 + slot * 0x2000)), 8192);
  map_chr_pages();
  if (mapper_ == 68 && (control() & 0x10)) {
    set_nametable_pages({-1, -1, -1, -1});  // nametables from CHR ROM
  } else if (mapper_ == 95) {
    // The register bit becomes a byte offset, 0 or 1024, into nametable RAM. nt_regs_[0] serves
    // $2000 and $2400, nt_regs_[1] serves $2800 and $2C00, the same split ppu_peek makes with
    // address bit 11.
    const int16_t left = static_cast<int16_t>((nt_regs_[0] & 1) * 1024);
    const int16_t right = static_cast<int16_t>((nt_regs_[1] & 1) * 1024);
    set_nametable_pages({left, left, right, right});
  } else {
    map_nametable_pages(b_.mirroring);
  }
  switch (mapper_) {
    case 80:
    // No page is offered for reads or writes here, so accesses to $6000-$7FFF reach cpu_peek and
    // write_register, which separate the registers, the short RAM and the open bus.
    case 82: map_ram_pages(b_.prg_ram, 0, 0, 0); break;
    case 184: map_ram_pages(b_.prg_ram, 0, 0xF, 0); break;  // writes set CHR banks
    default: map_ram_pages(b_.prg_ram, 0, 0xF, 0xF); break;
  }
}

// With submappers 4 to 7 the low two bits of the last write must equal the submapper less 4:
// submapper 6 opens on a value ending in binary 10. Otherwise CHR opens once two pattern reads
// have been counted.
bool MoreBoard::chr_open() const {
  if (mapper_ != 185) return true;
  return submapper_ >= 4 && submapper_ <= 7 ? (control() & 3) == submapper_ - 4 : chr_reads() >= 2;
}

void MoreBoard::map_chr_pages() {
  const bool open = chr_open();
  for (unsigned slot = 0; slot < 8; ++slot) {
    if (!open) {
      // The same page of ones fills all eight slots. The table keeps a pointer to it, so the array
      // needs static lifetime.
      set_chr_page(slot, kAllOnes.data());
      continue;
    }
    bool ram = false;
    // Each slot starts on a 1 KB boundary and bank sizes are multiples of 1 KB, so the division
    // below is exact. On mapper 33, slot 3 with chr_regs_[1] = 5 gives 5 * 2048 + 1024 = 11264,
    // which is page 11.
    const uint64_t off = chr_offset(static_cast<uint16_t>(slot * 1024), ram);
    const std::vector<uint8_t>& mem = ram ? b_.chr_ram : b_.chr_mem();
    map_chr_page(slot, mem, off / 1024);
  }
}

void MoreBoard::watch_fetches() {
  if (mapper_ == 48) {
    // Only fetches that move A12 matter to the counter.
    watch_mask = 0x1000;
    // The pair is set so that an address of the opposite A12 level gives zero for (address ^
    // watch_xor) & watch_mask. It goes stale as soon as a12_high_ changes, which is why watch_a12
    // calls back here after each move.
    watch_xor = a12_high_ ? 0 : 0x1000;
  } else if (mapper_ == 185) {
    // Pattern fetches until two are counted, then none (no fetch address
    // has bit 14 set).
    watch_mask = chr_reads() < 2 ? 0x2000 : 0x4000;
    watch_xor = chr_reads() < 2 ? 0 : 0x4000;
  }
}

// ---------------------------------------------------------------- CPU side

uint64_t MoreBoard::prg_bank(uint16_t addr) const {
  // Address bits 13 and 14 number the 8 KB window: $8000 is 0, $A000 is 1, $C000 is 2, $E000 is 3.
  // The result is a bank number in 8 KB units, and a register value larger than the ROM is passed
  // on as it is.
  const unsigned w = (addr >> 13) & 3;
  const uint64_t b8 = b_.prg_banks(8192);
  const uint64_t last = b8 - 1;
  const uint64_t second_last = b8 - 2;
  const uint64_t last16 = b_.prg_banks(16384) - 1;
  switch (mapper_) {
    case 18:
    case 65:
    case 75:
    case 80:
    case 82:
    case 210: return w == 3 ? last : prg_regs_[w];
    case 33:
    case 48:
    case 76:
    case 88:
    case 95:
    case 154: return w == 0 ? prg_regs_[0] : w == 1 ? prg_regs_[1] : w == 2 ? second_last : last;
    case 32:
      // Control bit 1 swaps the windows at $8000 and $C000: the second-last bank moves to the
      // front and register 0 takes its place. $A000 and $E000 stay as they are.
      if (control() & 2) return w == 0 ? second_last : w == 1 ? prg_regs_[1] : w == 2 ? prg_regs_[0] : last;
      return w == 0 ? prg_regs_[0] : w == 1 ? prg_regs_[1] : w == 2 ? second_last : last;
    case 67:
    case 68:
    case 70:
    case 72:
    case 78:
    case 89:
    case 93:
    // These registers count 16 KB banks, so they are doubled and the window's low bit picks the
    // half. Register 5 seen at $A000 gives 5 * 2 + 1 = bank 11. The upper 16 KB are fixed to the
    // last bank.
    case 152: return (w < 2 ? uint64_t{prg_regs_[0]} : last16) * 2 + (w & 1);
    // The reverse of the group above: the first 16 KB stay fixed at $8000 and the register moves
    // the half at $C000.
    case 92: return (w < 2 ? 0 : uint64_t{prg_regs_[0]}) * 2 + (w & 1);
    case 77: return 4 * uint64_t{prg_regs_[0]} + w;
    default:  // 13, 184, 185: the first 32 KB; the constructor guarantees b8 > 0
      // A 16 KB ROM has two banks, so windows 0 to 3 read banks 0, 1, 0, 1.
      return w % b8;
  }
}

std::optional<uint8_t> MoreBoard::cpu_peek(uint16_t addr) const {
  if (addr >= 0x8000) return fast_prg_read(b_, prg_bank(addr), 8192, addr);
  if (addr < 0x6000) return std::nullopt;
  if (mapper_ == 80) {
    // Seven address bits index the 128 bytes, so they appear twice in $7F00-$7FFF: $7F05 and $7F85
    // are the same byte. The write path must use the same mask.
    const size_t i = addr & 0x7F;
    if (addr >= 0x7F00 && i < b_.prg_ram.size()) return b_.prg_ram[i];
    return std::nullopt;
  }
  if (mapper_ == 82) {
    const size_t i = addr - 0x6000u;
    if (addr < 0x7400 && i < b_.prg_ram.size()) return b_.prg_ram[i];
    return std::nullopt;
  }
  return b_.prg_ram_read(addr);
}

void MoreBoard::prg_ram_common_write(uint16_t addr, uint8_t value) { b_.prg_ram_write(addr, value); }

void MoreBoard::cpu_write(uint16_t addr, uint8_t value) {
  // A true result means a register may have changed and the pages must be rebuilt. RAM writes
  // return false and skip that work.
  if (write_register(addr, value)) map_pages();
}

bool MoreBoard::write_register(uint16_t addr, uint8_t value) {
  if (addr < 0x6000) return false;
  if (mapper_ == 80) {
    if (addr >= 0x7EF0 && addr <= 0x7EFF) {
      decode(addr, value);
      return true;
    }
    if (addr >= 0x7F00 && addr <= 0x7FFF) {
      const size_t i = addr & 0x7F;
      if (i < b_.prg_ram.size()) {
        b_.prg_ram[i] = value;
        if (b_.battery) b_.dirty = true;
      }
    }
    // The rest of $6000-$7FFF reads as open bus: a write there must not
    // land in the battery RAM behind $7F00.
    return false;
  }
  if (mapper_ == 82) {
    if (addr < 0x7400) {
      const size_t i = addr - 0x6000u;
      if (i < b_.prg_ram.size()) {
        b_.prg_ram[i] = value;
        if (b_.battery) b_.dirty = true;
      }
    } else if (addr >= 0x7EF0 && addr <= 0x7EFF) {
      decode(addr, value);
      return true;
    }
    // $7400-$7EEF and $7F00-$7FFF read as open bus; writes there are dropped
    // rather than wrapped into the battery RAM.
    return false;
  }
  if (mapper_ == 184) {
    // For 184 the whole range from $6000 up is the register, so this must come before the RAM test
    // below, which would store the value instead.
    decode(addr, value);
    return true;
  }
  if (addr < 0x8000) {
    prg_ram_common_write(addr, value);
    return false;
  }
  // On boards with bus conflicts the ROM drives the data lines during the write, so the register
  // receives the AND of both bytes: 0x3F written over a ROM byte of 0x13 stores 0x13. Mapper 185
  // is treated this way whatever its submapper, the others listed only as submapper 2.
  bool conflict = mapper_ == 185;
  if (submapper_ == 2) {
    switch (mapper_) {
      case 13:
      case 70:
      case 72:
      case 78:
      case 89:
      case 92:
      case 93:
      case 152: conflict = true; break;
      default: break;
    }
  }
  if (conflict) {
    // The byte has to be read before decode runs, while the banks in force during the write are
    // still mapped.
    if (const auto rom = cpu_peek(addr)) value &= *rom;
  }
  decode(addr, value);
  return true;
}

MoreBoard::Regs MoreBoard::regs() const {
  // A snapshot of what decode can change. The A12 level and cycle counts are absent because decode
  // never touches them, and so is work RAM: a write that lands there changes no register and is
  // therefore never undone. A register added to decode must be added here, in set_regs and, if the
  // picture or IRQ depends on it, in moves_ppu_or_irq.
  return {prg_regs_,  chr_regs_,    nt_regs_,    misc_regs_,   irq_counter_,
          irq_latch_, irq_enabled_, irq_reload_, irq_pending_, b_.mirroring};
}

void MoreBoard::set_regs(const Regs& r) {
  prg_regs_ = r.prg;
  chr_regs_ = r.chr;
  nt_regs_ = r.nt;
  misc_regs_ = r.misc;
  irq_counter_ = r.irq_counter;
  irq_latch_ = r.irq_latch;
  irq_enabled_ = r.irq_enabled;
  irq_reload_ = r.irq_reload;
  irq_pending_ = r.irq_pending;
  b_.mirroring = r.mirroring;
}

bool MoreBoard::moves_ppu_or_irq(const Regs& r) const {
  // The PRG registers are left out on purpose: they are read by prg_bank alone, so a change in
  // them affects what the CPU sees and not the picture or the IRQ.
  return chr_regs_ != r.chr || nt_regs_ != r.nt || ((control() ^ r.misc[0]) & control_reach_) != 0 ||
         control2() != r.misc[1] || irq_counter_ != r.irq_counter || irq_latch_ != r.irq_latch ||
         irq_enabled_ != r.irq_enabled || irq_reload_ != r.irq_reload || irq_pending_ != r.irq_pending ||
         b_.mirroring != r.mirroring;
}

// Register writes are few and small: making one and undoing it is simpler
// than a second decoder telling what each would reach. 48's IRQ registers
// are also moved by the fetches the picture processor has yet to make, so
// a write there that changes nothing now (a second reload) may still
// change what those fetches leave: it waits for them.
uint8_t MoreBoard::write_quietly(uint16_t addr, uint8_t value) {
  if (mapper_ == 48 && (addr & 0xE000) == 0xC000) return kWriteRefused;
  const Regs before = regs();
  take_moved();
  cpu_write(addr, value);
  if (moves_ppu_or_irq(before)) {
    // cpu_write has already rebuilt the pages from the new registers, so restoring the registers
    // is not enough; map_pages must run again. A refused write leaves the registers as if it had
    // not been made.
    set_regs(before);
    map_pages();
    return kWriteRefused;
  }
  return take_moved() & 0x1F;
}

void MoreBoard::decode(uint16_t addr, uint8_t value) {
  if (uses_namco108_decode(mapper_)) {
    // This sits outside the address switch, so on 154 a write anywhere in $8000-$FFFF sets the
    // mirroring, including one that selects a register.
    if (mapper_ == 154) set_mirroring(mirroring_1(value & 0x40));
    // The mask keeps address bit 0 and the top three bits, so the pair repeats through
    // $8000-$9FFF: $9FFE selects and $9FFF writes data.
    switch (addr & 0xE001) {
      case 0x8000: control() = value & 7; break;
      case 0x8001: {
        const unsigned r = control() & 7;
        if (r >= 6) {
          // Indices 6 and 7 are the two switchable PRG banks, stored as prg_regs_[0] and [1];
          // lower ones are CHR banks.
          prg_regs_[r - 6] = value & 0x1F;
        } else if (mapper_ == 76) {
          if (r < 2) {
            chr_regs_[r] = value & 0x3F;
          } else {
            chr_regs_[r - 2] = value;
          }
        } else {
          chr_regs_[r] = value & 0x3F;
          // On 95, bit 5 of the first two CHR registers also chooses the nametable page: 0x25
          // stores bank 0x25 and page 1.
          if (mapper_ == 95 && r < 2) nt_regs_[r] = (value >> 5) & 1;
        }
        break;
      }
      default: break;
    }
    return;
  }
  switch (mapper_) {
    case 13: chr_regs_[0] = value; break;
    case 18: {
      const uint16_t a = addr & 0xF003;
      const bool high = a & 1;
      if (a >= 0x8000 && a <= 0x8003) {
        // Address bit 1 picks the register and bit 0 the half of it, so $8003 writes the high half
        // of prg_regs_[1].
        prg_regs_[(a >> 1) & 1] = set_nibble(prg_regs_[(a >> 1) & 1], high, value);
      } else if (a == 0x9000 || a == 0x9001) {
        prg_regs_[2] = set_nibble(prg_regs_[2], high, value);
      } else if (a >= 0xA000 && a <= 0xD003) {
        // Four addresses cover two registers, and each step of $1000 moves on by two: $C002 gives
        // 2 * (0xC - 0xA) + 1 = 5.
        const unsigned n = 2 * ((a >> 12) - 0xA) + ((a >> 1) & 1);
        chr_regs_[n] = set_nibble(static_cast<uint8_t>(chr_regs_[n]), high, value);
      } else if (a >= 0xE000 && a <= 0xE003) {
        const unsigned shift = 4 * (a & 3);
        // The 16-bit latch arrives in four pieces, lowest first: $E002 has shift 8 and replaces
        // bits 8 to 11. The counter does not see it until a write to $F000.
        irq_latch_ = static_cast<uint16_t>((irq_latch_ & ~(0xF << shift)) | ((value & 0xF) << shift));
      } else if (a == 0xF000) {
        irq_counter_ = irq_latch_;
        irq_pending_ = false;
      } else if (a == 0xF001) {
        irq_enabled_ = value & 1;
        // The rest of the value is kept because cpu_tick takes the counter's width from bits 1 to
        // 3.
        control() = value;
        irq_pending_ = false;
      } else if (a == 0xF002) {
        constexpr Mirroring kTable[4] = {Mirroring::Horizontal, Mirroring::Vertical, Mirroring::SingleScreenLower,
                                         Mirroring::SingleScreenUpper};
        set_mirroring(kTable[value & 3]);
      }
      break;
    }
    case 32:
      switch (addr & 0xF000) {
        case 0x8000: prg_regs_[0] = value & 0x1F; break;
        case 0x9000:
          control() = value;
          if (submapper_ != 1) set_mirroring(mirroring_hv(value & 1));
          break;
        case 0xA000: prg_regs_[1] = value & 0x1F; break;
        case 0xB000: chr_regs_[addr & 7] = value; break;
        default: break;
      }
      break;
    case 33:
    case 48:
      switch (addr & 0xE003) {
        case 0x8000:
          prg_regs_[0] = value & 0x3F;
          if (mapper_ == 33) set_mirroring(mirroring_hv(value & 0x40));
          break;
        case 0x8001: prg_regs_[1] = value & 0x3F; break;
        case 0x8002: chr_regs_[0] = value; break;
        case 0x8003: chr_regs_[1] = value; break;
        case 0xA000:
        case 0xA001:
        case 0xA002:
        case 0xA003: chr_regs_[2 + (addr & 3)] = value; break;
        // The value is stored inverted because watch_a12 counts down to zero: 0xF0 written here
        // becomes a latch of 15.
        case 0xC000: irq_latch_ = value ^ 0xFF; break;
        case 0xC001:
          // The counter is not loaded at once. The flag makes the next counted A12 rise copy the
          // latch, so a latch written in between still takes effect.
          irq_counter_ = 0;
          irq_reload_ = true;
          break;
        case 0xC002: irq_enabled_ = true; break;
        case 0xC003:
          irq_enabled_ = false;
          irq_pending_ = false;
          break;
        case 0xE000:
          if (mapper_ == 48) set_mirroring(mirroring_hv(value & 0x40));
          break;
        default: break;
      }
      break;
    case 65:
      switch (addr) {
        case 0x8000: prg_regs_[0] = value; break;
        case 0xA000: prg_regs_[1] = value; break;
        case 0xC000: prg_regs_[2] = value; break;
        case 0x9001: set_mirroring(mirroring_hv(value & 0x80)); break;
        case 0x9003:
          irq_enabled_ = value & 0x80;
          irq_pending_ = false;
          break;
        case 0x9004:
          irq_counter_ = irq_latch_;
          irq_pending_ = false;
          break;
        case 0x9005: irq_latch_ = static_cast<uint16_t>((irq_latch_ & 0x00FF) | (value << 8)); break;
        case 0x9006: irq_latch_ = static_cast<uint16_t>((irq_latch_ & 0xFF00) | value); break;
        default:
          if (addr >= 0xB000 && addr <= 0xB007) chr_regs_[addr & 7] = value;
          break;
      }
      break;
    case 67:
      if (!(addr & 0x0800)) break;
      switch (addr & 0xF800) {
        case 0x8800: chr_regs_[0] = value; break;
        case 0x9800: chr_regs_[1] = value; break;
        case 0xA800: chr_regs_[2] = value; break;
        case 0xB800: chr_regs_[3] = value; break;
        case 0xC800:
          // One address takes both bytes, high first, with control2() remembering which is due:
          // 0x12 then 0x34 leaves 0x1234. A write to $D800 resets the order, so code that starts
          // there knows its next byte is the high one.
          if (control2() == 0) {
            irq_counter_ = static_cast<uint16_t>((irq_counter_ & 0x00FF) | (value << 8));
            control2() = 1;
          } else {
            irq_counter_ = static_cast<uint16_t>((irq_counter_ & 0xFF00) | value);
            control2() = 0;
          }
          break;
        case 0xD800:
          irq_enabled_ = value & 0x10;
          control2() = 0;
          irq_pending_ = false;
          break;
        case 0xE800: set_mirroring(mirroring_vh1(value)); break;
        case 0xF800: prg_regs_[0] = value & 0x0F; break;
        default: break;
      }
      break;
    case 68:
      switch (addr & 0xF000) {
        case 0x8000: chr_regs_[0] = value; break;
        case 0x9000: chr_regs_[1] = value; break;
        case 0xA000: chr_regs_[2] = value; break;
        case 0xB000: chr_regs_[3] = value; break;
        // Setting bit 7 confines nametables to 1 KB CHR banks 128 to 255: a value of 5 selects
        // bank 133, at offset 136192.
        case 0xC000: nt_regs_[0] = value | 0x80; break;
        case 0xD000: nt_regs_[1] = value | 0x80; break;
        case 0xE000:
          control() = value;
          set_mirroring(mirroring_vh1(value));
          break;
        case 0xF000: prg_regs_[0] = value & 0x0F; break;
        default: break;
      }
      break;
    case 70:
      prg_regs_[0] = value >> 4;
      chr_regs_[0] = value & 0x0F;
      break;
    case 72:
    case 92:
      // Only a rising bit loads its register.
      if ((value & 0x80) && !(control() & 0x80)) prg_regs_[0] = value & 0x0F;
      if ((value & 0x40) && !(control() & 0x40)) chr_regs_[0] = value & 0x0F;
      // Stored after both tests, so they compare against the previous write. Holding a bit high
      // does not load again; it must first be written as 0.
      control() = value;
      break;
    case 75:
      switch (addr & 0xF000) {
        case 0x8000: prg_regs_[0] = value & 0x0F; break;
        case 0xA000: prg_regs_[1] = value & 0x0F; break;
        case 0xC000: prg_regs_[2] = value & 0x0F; break;
        case 0x9000:
          control() = value;
          set_mirroring(mirroring_hv(value & 1));
          // Bits 1 and 2 supply bit 4 of the two CHR banks, while $E000 and $F000 supply the low
          // four. Each write masks in the part it does not own, so the order of writes does not
          // matter.
          chr_regs_[0] = static_cast<uint16_t>((chr_regs_[0] & 0x0F) | ((value & 2) << 3));
          chr_regs_[1] = static_cast<uint16_t>((chr_regs_[1] & 0x0F) | ((value & 4) << 2));
          break;
        case 0xE000: chr_regs_[0] = static_cast<uint16_t>((chr_regs_[0] & 0x10) | (value & 0x0F)); break;
        case 0xF000: chr_regs_[1] = static_cast<uint16_t>((chr_regs_[1] & 0x10) | (value & 0x0F)); break;
        default: break;
      }
      break;
    case 77:
      prg_regs_[0] = value & 0x0F;
      chr_regs_[0] = value >> 4;
      break;
    case 78:
      prg_regs_[0] = value & 7;
      chr_regs_[0] = value >> 4;
      if (submapper_ == 3) {
        set_mirroring(mirroring_hv(!(value & 8)));
      } else {
        set_mirroring(mirroring_1(value & 8));
      }
      break;
    case 80: {
      const unsigned r = addr & 0xF;
      if (r < 2) {
        // The first two registers count in 1 KB units but chr_offset maps them as 2 KB banks, so
        // bit 0 is dropped here: 6 becomes bank 3. Mapper 82 keeps the full value and shifts in
        // chr_offset instead.
        chr_regs_[r] = value >> 1;
      } else if (r < 6) {
        chr_regs_[r] = value;
      } else if (r < 8) {
        set_mirroring(mirroring_hv(!(value & 1)));
      } else if (r == 0xA || r == 0xB) {
        prg_regs_[0] = value;
      } else if (r == 0xC || r == 0xD) {
        prg_regs_[1] = value;
      } else if (r >= 0xE) {
        prg_regs_[2] = value;
      }
      break;
    }
    case 82: {
      const unsigned r = addr & 0xF;
      if (r < 6) {
        chr_regs_[r] = value;
      } else if (r == 6) {
        control2() = value;
        set_mirroring(mirroring_hv(!(value & 1)));
      } else if (r >= 0xA && r <= 0xC) {
        // The bank number sits from bit 2 up, so 0x0C selects bank 3.
        prg_regs_[r - 0xA] = value >> 2;
      }
      break;
    }
    case 89:
      prg_regs_[0] = (value >> 4) & 7;
      // Bank bit 3 comes from bit 7 of the value: 0x85 gives 5 | 8 = bank 13.
      chr_regs_[0] = static_cast<uint16_t>((value & 7) | ((value >> 4) & 8));
      set_mirroring(mirroring_1(value & 8));
      break;
    case 93: prg_regs_[0] = (value >> 4) & 7; break;
    case 152:
      prg_regs_[0] = (value >> 4) & 7;
      chr_regs_[0] = value & 0x0F;
      set_mirroring(mirroring_1(value & 0x80));
      break;
    case 184:
      chr_regs_[0] = value & 7;
      // Bit 2 is fixed, so the upper pattern table can show 4 KB banks 4 to 7 only: 0x21 puts bank
      // 1 in the lower half and bank 6 in the upper.
      chr_regs_[1] = static_cast<uint16_t>(4 | ((value >> 4) & 3));
      break;
    case 185: control() = value; break;
    case 210:
      if (addr >= 0x8000 && addr < 0xC000) {
        // Each register answers to 2 KB of addresses: $9800 >> 11 is 0x13, which leaves index 3.
        chr_regs_[(addr >> 11) & 7] = value;
      } else if (addr >= 0xE000 && addr < 0xE800) {
        prg_regs_[0] = value & 0x3F;
        if (submapper_ != 1) {
          constexpr Mirroring kTable[4] = {Mirroring::SingleScreenLower, Mirroring::Vertical,
                                           Mirroring::SingleScreenUpper, Mirroring::Horizontal};
          set_mirroring(kTable[value >> 6]);
        }
      } else if (addr >= 0xE800 && addr < 0xF000) {
        prg_regs_[1] = value & 0x3F;
      } else if (addr >= 0xF000 && addr < 0xF800) {
        prg_regs_[2] = value & 0x3F;
      }
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- PPU side

uint64_t MoreBoard::chr_offset(uint16_t addr, bool& ram) const {
  // Each case gives a bank and its size, and the last line turns them into a byte offset that
  // callers must still wrap to the memory's length. `ram` tells them to use CHR RAM even on a
  // board that has CHR ROM.
  const unsigned s = (addr >> 10) & 7;
  ram = false;
  uint64_t bank = 0;
  uint64_t size = 1024;
  switch (mapper_) {
    case 13:
      ram = true;
      bank = addr < 0x1000 ? 0 : (chr_regs_[0] & 3);
      size = 4096;
      break;
    case 18:
    case 32:
    case 65:
    case 210: bank = chr_regs_[s]; break;
    case 33:
    case 48:
    case 80:
      // Two 2 KB banks fill the lower pattern table and four 1 KB banks the upper, so slots 4 to 7
      // use registers 2 to 5.
      if (s < 4) {
        bank = chr_regs_[s >> 1];
        size = 2048;
      } else {
        bank = chr_regs_[s - 2];
      }
      break;
    case 67:
    case 68:
    case 76:
      bank = chr_regs_[s >> 1];
      size = 2048;
      break;
    case 70:
    case 72:
    case 78:
    case 89:
    case 92:
    case 152:
    case 185:
      bank = chr_regs_[0];
      size = 8192;
      break;
    case 75:
    case 184:
      bank = chr_regs_[s >> 2];
      size = 4096;
      break;
    case 77:
      // Only the first 2 KB are banked ROM. The remaining 6 KB go straight to RAM, starting from
      // its first byte, and no register moves them.
      if (addr >= 0x0800) {
        ram = true;
        return addr - 0x0800u;
      }
      bank = chr_regs_[0];
      size = 2048;
      break;
    case 82: {
      // Control bit 1 exchanges the two pattern tables by flipping the slot's top bit: slot 1 is
      // then treated as slot 5 and uses register 3 as a 1 KB bank.
      const unsigned sw = (control2() & 2) ? (s ^ 4) : s;
      if (sw < 4) {
        bank = chr_regs_[sw >> 1] >> 1;
        size = 2048;
      } else {
        bank = chr_regs_[sw - 2];
      }
      break;
    }
    case 88:
    case 95:
    case 154:
      if (s < 4) {
        // The register counts 1 KB banks with its low bit ignored, and the slot's own low bit
        // fills it: register 0x0B gives bank 10 for slot 0 and 11 for slot 1.
        bank = (chr_regs_[s >> 1] & 0x3E) | (s & 1);
      } else {
        // On 88 and 154 the added 0x40 puts the upper pattern table in the second 64 KB of CHR,
        // while the lower table's mask keeps it in the first.
        bank = chr_regs_[s - 2] | (mapper_ == 95 ? 0 : 0x40);
      }
      break;
    default:  // 93
      bank = 0;
      size = 8192;
      break;
  }
  return bank * size + (addr % size);
}

uint8_t MoreBoard::ppu_peek(uint16_t addr, const NametableRam& nt) const {
  if (addr < 0x2000) {
    if (!chr_open()) return 0xFF;
    bool ram = false;
    const uint64_t off = chr_offset(addr, ram);
    const auto& mem = ram ? b_.chr_ram : b_.chr_mem();
    // A board with no CHR memory reads 0 here, which also avoids wrapping to a length of zero.
    return mem.empty() ? 0 : mem[wrap_to(off, mem.size())];
  }
  if (mapper_ == 68 && (control() & 0x10)) {
    unsigned i = 0;
    // Since the nametables come from CHR here, the mirroring chooses between the two bank
    // registers instead of between console RAM pages.
    switch (b_.mirroring) {
      case Mirroring::Horizontal: i = (addr >> 11) & 1; break;
      case Mirroring::SingleScreenLower: i = 0; break;
      case Mirroring::SingleScreenUpper: i = 1; break;
      default: i = (addr >> 10) & 1; break;
    }
    const auto& mem = b_.chr_mem();
    return mem.empty() ? 0 : mem[(uint64_t{nt_regs_[i]} * 1024 + (addr & 0x3FF)) % mem.size()];
  }
  if (mapper_ == 95) return nt[(nt_regs_[(addr >> 11) & 1] & 1) * 1024 + (addr & 0x3FF)];
  return b_.nametable_read(addr, nt);
}

uint8_t MoreBoard::ppu_read(uint16_t addr, NametableRam& nt) {
  if (mapper_ == 48) watch_a12(addr);
  const uint8_t v = ppu_peek(addr, nt);
  // The byte was fetched before the count moves, so the first two pattern reads both see the
  // closed table and the third is the first to see CHR. At two the count stops, and the pages and
  // the watch are redone once.
  if (mapper_ == 185 && addr < 0x2000 && misc_regs_[2] < 2 && ++misc_regs_[2] == 2) {
    watch_fetches();
    map_chr_pages();
  }
  return v;
}

void MoreBoard::ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) {
  if (addr < 0x2000) {
    bool ram = false;
    const uint64_t off = chr_offset(addr, ram);
    // Writes to CHR ROM are dropped. The `ram` test lets through the boards whose RAM stands
    // beside ROM or is chosen by chr_offset.
    if ((ram || b_.chr_is_ram()) && !b_.chr_ram.empty()) b_.chr_ram[off % b_.chr_ram.size()] = value;
    return;
  }
  if (mapper_ == 68 && (control() & 0x10)) return;  // ROM nametables
  if (mapper_ == 95) {
    nt[(nt_regs_[(addr >> 11) & 1] & 1) * 1024 + (addr & 0x3FF)] = value;
    return;
  }
  b_.nametable(addr, nt) = value;
}

void MoreBoard::ppu_address_changed(uint16_t addr) {
  // The address can move A12 without a fetch, and the counter must see those edges too.
  if (mapper_ == 48) watch_a12(addr);
}

void MoreBoard::a12_pulse(uint64_t rise_at, uint64_t fall_at, NametableRam& nt) {
  if (mapper_ != 48) return FastBoard::a12_pulse(rise_at, fall_at, nt);
  // The rise and the fall are replayed at their own times, so the clock has to be set before each
  // call: watch_a12 works out the CPU cycle from it. 0x1000 has A12 set and 0x2000 has it clear.
  fetch_clock.at = rise_at;
  watch_a12(0x1000);
  fetch_clock.at = fall_at;
  watch_a12(0x2000);
}

// ---------------------------------------------------------------- IRQs

// The filter counts CPU cycles at the accesses themselves, which the
// picture processor may make behind the CPU.
void MoreBoard::watch_a12(uint16_t addr) {
  const bool high = addr & 0x1000;
  if (high == a12_high_) return;
  const uint64_t at = cycles_ - fetch_clock.lag();
  if (!high) a12_low_at_ = at;
  // A rise counts only after A12 has been low for at least 4 CPU cycles, which ignores the quick
  // toggles within a line. After a fall at cycle 100, a rise at 103 is ignored and one at 104
  // counts. With a latch of 2 and a reload due, counted rises leave 2, 1, 0, and the third raises
  // the IRQ.
  if (high && at - a12_low_at_ >= 4) {
    if (irq_counter_ != 0 && !irq_reload_) {
      --irq_counter_;
    } else {
      irq_counter_ = irq_latch_;
      irq_reload_ = false;
    }
    if (irq_counter_ == 0 && irq_enabled_) irq_pending_ = true;
  }
  a12_high_ = high;
  watch_fetches();
}

uint64_t MoreBoard::irq_quiet_dots(const RenderView& view) const {
  if (mapper_ != 48) return 0;
  // With the IRQ off no rise can raise it, and once pending a further rise changes nothing, so no
  // dot limit is needed until a register write.
  if (!irq_enabled_ || irq_pending_) return UINT64_MAX;
  return a12_quiet_dots(view, a12_clocks_to_irq(irq_counter_, irq_latch_, irq_reload_));
}

void MoreBoard::cpu_tick() {
  ++cycles_;
  switch (mapper_) {
    case 18: {
      if (!irq_enabled_) break;
      const uint8_t c = control();
      // Control narrows the counter to 4, 8 or 12 bits, the narrowest winning; the bits above keep
      // their value. With control 8 and a counter of 0x1203, three ticks leave 0x1200 and raise
      // the IRQ. A counted part that is already zero stays there and does not fire again.
      const uint16_t mask = (c & 8) ? 0x000F : (c & 4) ? 0x00FF : (c & 2) ? 0x0FFF : 0xFFFF;
      uint16_t low = irq_counter_ & mask;
      if (low == 0) break;
      --low;
      irq_counter_ = static_cast<uint16_t>((irq_counter_ & ~mask) | low);
      if (low == 0) irq_pending_ = true;
      break;
    }
    case 65:
      // This counter stops at zero and fires once on reaching it; it needs a new load to run
      // again.
      if (irq_enabled_ && irq_counter_ != 0 && --irq_counter_ == 0) irq_pending_ = true;
      break;
    case 67:
      if (!irq_enabled_) break;
      // The test looks at the value before the decrement, so a count of 2 fires on the third tick.
      // The counter then wraps to 0xFFFF, but clearing the enable stops it there.
      if (irq_counter_-- == 0) {
        irq_pending_ = true;
        irq_enabled_ = false;
      }
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- state

template <class Ar, class Self>
void MoreBoard::record(Ar& ar, Self& self) {
  // The order and widths here are the layout of the saved state, so a change to either makes older
  // states unreadable. cycles_ and a12_low_at_ belong together, because the A12 filter uses their
  // difference.
  ar.raw(self.prg_regs_);
  for (auto& c : self.chr_regs_) ar.u16(c);
  ar.raw(self.nt_regs_);
  ar.raw(self.misc_regs_);
  ar.u16(self.irq_counter_);
  ar.u16(self.irq_latch_);
  ar.flag(self.irq_enabled_);
  ar.flag(self.irq_reload_);
  ar.flag(self.irq_pending_);
  ar.flag(self.a12_high_);
  ar.u64(self.cycles_);
  ar.u64(self.a12_low_at_);
}

void MoreBoard::after_load() {
  // Bound what register writes could never produce: the register index of
  // the 108-family decode, 95's nametable pages, 185's read count.
  if (uses_namco108_decode(mapper_)) control() &= 7;
  if (mapper_ == 95) {
    nt_regs_[0] &= 1;
    nt_regs_[1] &= 1;
  }
  if (misc_regs_[2] > 2) misc_regs_[2] = 2;
  for (size_t i = 3; i < 8; ++i) misc_regs_[i] = 0;
  // The watch masks are not in the record; they follow from the loaded A12 level and read count.
  watch_fetches();
}

// The size check covers the numbers whose prg_bank takes the window modulo the bank count, which
// would divide by zero with no whole bank. It runs before the base is moved into the board.
BoardResult make_more_board(BoardBase base) {
  const uint16_t m = base.header.mapper;
  // These numbers show the first 32 KB in 8 KB banks: less than one bank
  // leaves nothing to map.
  if ((m == 13 || m == 184 || m == 185) && base.prg_rom.size() < 8192) {
    return std::unexpected(LoadError::bad_header("PRG ROM smaller than 8 KB for mapper " + std::to_string(m)));
  }
  return std::make_unique<MoreBoard>(std::move(base));
}

}  // namespace nes
