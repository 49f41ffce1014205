#include "mappers/mmc5.h"

#include <algorithm>

#include "mappers/boards.h"

namespace nes {

namespace {

constexpr size_t kPrgRamDefault = 65536;
// What the extra RAM reads as a nametable in modes 2 and 3.
constexpr std::array<uint8_t, 1024> kZeroPage{};

}  // namespace

Mmc5::Mmc5(BoardBase base) : BoardOf<Mmc5, FastBoard>(std::move(base)) {
  if (b_.prg_ram.empty()) b_.prg_ram.assign(kPrgRamDefault, 0);
  update_prg_map();
  update_chr_map();
  caps_.lazy_watch = true;
  caps_.vector_watch = true;
  caps_.skips_ticks = true;
  caps_.fetch_tables = true;
  caps_.level_writes = true;
  caps_.level_write_calls = true;
  caps_.level_batches = true;
  level_port = {0x5011,
                0,
                &pcm_level_,
                &clock_.cycles,
                &clock_.level_end,
                &clock_.level_stale,
                &sound_.pulse_level_,
                Mmc5Sound::kPcmStep};
  fill_page();
  update_quiet_bytes();
  map_pages();
}

// $8000-$FFFF where a window maps ROM; the bus leaves the NMI vector to
// cpu_read, which watches its reads. $6000-$7FFF is always RAM, writable
// while both protect registers say so.
void Mmc5::map_pages() {
  const bool writable = ram_protect_1_ == 2 && ram_protect_2_ == 1;
  map_ram_pages(b_.prg_ram, prg_map_[0].offset, 0xF, writable ? 0xF : 0);
  for (unsigned slot = 0; slot < 4; ++slot) {
    const PrgTarget& t = prg_map_[slot + 1];
    const uint64_t size = b_.prg_rom.size();
    const bool pages = !t.ram && size >= 8192 && (size & (size - 1)) == 0;
    set_prg_page(slot, pages ? b_.prg_rom.data() + (t.offset & (size - 1) & ~uint64_t{0x1FFF}) : nullptr);
  }
}

// ---------------------------------------------------------------- CPU side

Mmc5::PrgTarget Mmc5::prg_target(uint16_t addr) const {
  if (addr < 0x8000) return {true, uint64_t{prg_banks_[0] & 7u} * 8192 + (addr & 0x1FFF)};
  const unsigned w = (addr >> 13) & 3;
  unsigned reg = 4;  // index into prg_banks_: $5113 + reg
  unsigned n = 1;    // window size in 8 KB units
  switch (prg_mode_ & 3) {
    case 0: n = 4; break;
    case 1:
      reg = w < 2 ? 2 : 4;
      n = 2;
      break;
    case 2:
      reg = w < 2 ? 2 : w == 2 ? 3 : 4;
      n = w < 2 ? 2 : 1;
      break;
    default: reg = w + 1; break;
  }
  const uint8_t value = prg_banks_[reg];
  const uint64_t bank = (value & 0x7Fu & ~(n - 1)) + (w & (n - 1));
  // $5117 always maps ROM; the others map RAM while bit 7 is clear.
  const bool ram = reg != 4 && !(value & 0x80);
  return {ram, bank * 8192 + (addr & 0x1FFF)};
}

void Mmc5::update_prg_map() {
  for (size_t i = 0; i < prg_map_.size(); ++i) {
    PrgTarget t = prg_target(static_cast<uint16_t>(0x6000 + i * 0x2000));
    const size_t size = (t.ram ? b_.prg_ram : b_.prg_rom).size();
    if (size != 0) t.offset %= size;
    prg_map_[i] = t;
  }
}

uint8_t Mmc5::prg_byte(uint16_t addr) const {
  const PrgTarget& t = prg_map_[(addr >> 13) - 3];
  const auto& mem = t.ram ? b_.prg_ram : b_.prg_rom;
  if (mem.empty()) return 0;
  uint64_t i = t.offset + (addr & 0x1FFF);
  if (i >= mem.size()) i %= mem.size();
  return mem[i];
}

// Sound, multiplier and PRG RAM never meet the picture processor; the sound
// and the multiplier are written all the time. The PRG modes, banks and
// RAM protection move the CPU's pages.
uint8_t Mmc5::write_reach(uint16_t addr, uint8_t value) const {
  if (addr >= 0x6000) return 0;
  // A PCM byte of 0 is ignored, and one equal to the level in force keeps
  // it; a game streaming samples writes many of those.
  if (addr == 0x5011) return value == 0 || value == pcm_level_ ? 0 : kReachesLevel;
  if (addr == 0x5015) return sound_enables_kept(value) ? 0 : kReachesLevel;
  if (addr >= 0x5000 && addr <= 0x5007) return kReachesLevel;
  if (addr >= 0x5C00) return kReachesPpu;
  if (addr == 0x5100 || (addr >= 0x5102 && addr <= 0x5103) || (addr >= 0x5113 && addr <= 0x5117)) return kReachesPrg;
  if (addr == 0x5101 || (addr >= 0x5104 && addr <= 0x5107) || (addr >= 0x5120 && addr <= 0x512B) || addr == 0x5130 ||
      addr == 0x5203 || addr == 0x5204)
    return kReachesPpu;
  return 0;
}

// The PCM byte first: a game streaming samples writes one every few
// instructions, most of them moving the level.
uint8_t Mmc5::write_level(uint16_t addr, uint8_t value, uint64_t n, float& level) {
  if (addr == 0x5011) {
    if (value == 0 || value == pcm_level_) return 0;
    if (n > level_quiet()) return kWriteRefused | kWriteLevel;
    clock_.cycles += n;
    pcm_level_ = value;
    level = audio_sample();
    return kReachesLevel;
  }
  const uint8_t reach = write_reach(addr, value);
  if (reach & (kReachesPpu | kReachesIrq)) return kWriteRefused;
  if (reach & kReachesLevel) {
    if (n > level_quiet()) return kWriteRefused | kWriteLevel;
    clock_.cycles += n;
  }
  cpu_write(addr, value);
  if (reach & kReachesLevel) level = audio_sample();
  return reach;
}

std::optional<uint8_t> Mmc5::cpu_peek(uint16_t addr) const {
  if (addr >= 0x6000) return prg_byte(addr);
  switch (addr) {
    case 0x5015: sync_sound(); return sound_.status();
    case 0x5204: return static_cast<uint8_t>((irq_pending_ << 7) | (in_frame_now() << 6));
    case 0x5205: return static_cast<uint8_t>(multiplicand_ * multiplier_);
    case 0x5206: return static_cast<uint8_t>((multiplicand_ * multiplier_) >> 8);
    default: break;
  }
  if (addr >= 0x5C00 && exram_mode_ >= 2) return exram_[addr & 0x3FF];
  return std::nullopt;
}

// The multiplier, and the extra RAM where only the CPU writes it.
void Mmc5::update_quiet_bytes() {
  const unsigned product = unsigned{multiplicand_} * multiplier_;
  product_ = {static_cast<uint8_t>(product), static_cast<uint8_t>(product >> 8)};
  quiet_bytes_[0] = {0x5205, 2, product_.data()};
  quiet_bytes_[1] = {0x5C00, static_cast<uint16_t>(exram_mode_ >= 2 ? 0x400 : 0), exram_.data()};
}

std::optional<uint8_t> Mmc5::cpu_read(uint16_t addr) {
  if (addr >= 0x6000 && (addr | 1) != 0xFFFB) return prg_byte(addr);
  if (addr == 0x5204) settle_idle(clock_.cycles);
  const auto v = cpu_peek(addr);
  if (addr == 0x5204) {
    irq_pending_ = false;
  } else if (addr == 0xFFFA || addr == 0xFFFB) {
    // The NMI vector fetch marks the end of the frame.
    irq_pending_ = false;
    in_frame_ = false;
  }
  return v;
}

void Mmc5::cpu_write(uint16_t addr, uint8_t value) {
  // The PCM level first: a game streaming samples writes it all the time.
  if (addr == 0x5011) {
    if (value != 0) pcm_level_ = value;
    return;
  }
  if (addr >= 0x6000) {
    const PrgTarget t = prg_target(addr);
    if (t.ram && ram_protect_1_ == 2 && ram_protect_2_ == 1) b_.prg_ram_store(t.offset, value);
    return;
  }
  if (addr >= 0x5C00) {
    settle_idle(clock_.cycles);
    if (exram_mode_ <= 1) {
      exram_[addr & 0x3FF] = in_frame_ ? value : 0;
    } else if (exram_mode_ == 2) {
      exram_[addr & 0x3FF] = value;
    }
    return;
  }
  if ((addr >= 0x5000 && addr <= 0x5007) || addr == 0x5015) {
    sync_sound();
    sound_.write(addr, value);
    clock_.level_stale = true;
    return;
  }
  switch (addr) {
    case 0x5100:
      prg_mode_ = value & 3;
      update_prg_map();
      map_pages();
      return;
    case 0x5101:
      chr_mode_ = value & 3;
      update_chr_map();
      return;
    case 0x5102:
      ram_protect_1_ = value & 3;
      map_pages();
      return;
    case 0x5103:
      ram_protect_2_ = value & 3;
      map_pages();
      return;
    case 0x5104:
      exram_mode_ = value & 3;
      tables_.stale = true;
      update_quiet_bytes();
      return;
    case 0x5105:
      nametable_map_ = value;
      tables_.stale = true;
      if (b_.mirroring != Mirroring::FourScreen) {
        switch (value) {
          case 0x00: b_.mirroring = Mirroring::SingleScreenLower; break;
          case 0x44: b_.mirroring = Mirroring::Vertical; break;
          case 0x50: b_.mirroring = Mirroring::Horizontal; break;
          case 0x55: b_.mirroring = Mirroring::SingleScreenUpper; break;
          default: break;
        }
      }
      return;
    case 0x5106:
      fill_tile_ = value;
      fill_page();
      return;
    case 0x5107:
      fill_attr_ = value & 3;
      fill_page();
      return;
    case 0x5130:
      chr_upper_ = value & 3;
      tables_.stale = true;
      return;
    case 0x5203: irq_compare_ = value; return;
    case 0x5204: irq_enabled_ = value & 0x80; return;
    case 0x5205:
      multiplicand_ = value;
      update_quiet_bytes();
      return;
    case 0x5206:
      multiplier_ = value;
      update_quiet_bytes();
      return;
    default: break;
  }
  if (addr >= 0x5113 && addr <= 0x5117) {
    prg_banks_[addr - 0x5113] = value;
    update_prg_map();
    map_pages();
  } else if (addr >= 0x5120 && addr <= 0x5127) {
    chr_banks_a_[addr - 0x5120] = static_cast<uint16_t>((chr_upper_ << 8) | value);
    chr_set_b_ = false;
    update_chr_map();
  } else if (addr >= 0x5128 && addr <= 0x512B) {
    chr_banks_b_[addr - 0x5128] = static_cast<uint16_t>((chr_upper_ << 8) | value);
    chr_set_b_ = true;
    update_chr_map();
  }
}

// ---------------------------------------------------------------- PPU side

uint64_t Mmc5::chr_offset(uint16_t addr, bool set_b) const {
  uint64_t reg = 0;
  uint64_t size = 1024;
  switch (chr_mode_ & 3) {
    case 0:
      size = 8192;
      reg = set_b ? chr_banks_b_[3] : chr_banks_a_[7];
      break;
    case 1:
      size = 4096;
      reg = set_b ? chr_banks_b_[3] : chr_banks_a_[addr < 0x1000 ? 3 : 7];
      break;
    case 2:
      size = 2048;
      reg = set_b ? chr_banks_b_[((addr >> 11) & 1) * 2 + 1] : chr_banks_a_[((addr >> 11) & 3) * 2 + 1];
      break;
    default: reg = set_b ? chr_banks_b_[(addr >> 10) & 3] : chr_banks_a_[(addr >> 10) & 7]; break;
  }
  return reg * size + (addr % size);
}

void Mmc5::update_chr_map() {
  const size_t size = b_.chr_mem().size();
  for (int set = 0; set < 2; ++set) {
    for (unsigned slot = 0; slot < 8; ++slot) {
      const uint64_t off = chr_offset(static_cast<uint16_t>(slot * 0x400), set != 0);
      chr_map_[set][slot] = size != 0 ? off % size : off;
    }
  }
  tables_.stale = true;
}

void Mmc5::fill_page() {
  std::fill(fill_page_.begin(), fill_page_.begin() + 0x3C0, fill_tile_);
  std::fill(fill_page_.begin() + 0x3C0, fill_page_.end(), static_cast<uint8_t>(fill_attr_ * 0x55));
}

void Mmc5::build_tables() {
  tables_.stale = false;
  const auto& mem = b_.chr_mem();
  const uint64_t size = mem.size();
  tables_.ok = size >= 4096 && (size & (size - 1)) == 0;
  if (!tables_.ok) return;
  const bool split = tall_sprites_ && rendering_;
  const bool background_b = split || chr_set_b_;
  const bool sprites_b = !split && chr_set_b_;
  for (unsigned slot = 0; slot < 8; ++slot) {
    tables_.tables.background[slot] = mem.data() + chr_map_[background_b][slot];
    tables_.tables.sprites[slot] = mem.data() + chr_map_[sprites_b][slot];
  }
  for (unsigned q = 0; q < 4; ++q) {
    tables_.tables.nametable[q] = nullptr;
    tables_.tables.nametable_offset[q] = 0;
    switch ((nametable_map_ >> (2 * q)) & 3) {
      case 0: break;
      case 1: tables_.tables.nametable_offset[q] = 0x400; break;
      case 2: tables_.tables.nametable[q] = exram_mode_ <= 1 ? exram_.data() : kZeroPage.data(); break;
      default: tables_.tables.nametable[q] = fill_page_.data(); break;
    }
  }
  const bool ext = exram_mode_ == 1;
  tables_.tables.ext = ext ? exram_.data() : nullptr;
  for (unsigned byte = 0; byte < 256; ++byte) {
    const uint64_t bank = (uint64_t{chr_upper_} << 6) | (byte & 0x3F);
    tables_.tables.ext_banks[byte] = mem.data() + ((bank << 12) & (size - 1));
  }
}

uint8_t Mmc5::chr_byte(uint16_t addr, bool set_b) const {
  const auto& mem = b_.chr_mem();
  if (mem.empty()) return 0;
  uint64_t i = chr_map_[set_b][(addr >> 10) & 7] + (addr & 0x3FF);
  if (i >= mem.size()) i %= mem.size();
  return mem[i];
}

uint8_t Mmc5::nametable_byte(uint16_t addr, const NametableRam& nt) const {
  const unsigned pos = addr & 0x3FF;
  switch ((nametable_map_ >> (2 * ((addr >> 10) & 3))) & 3) {
    case 0: return nt[pos];
    case 1: return nt[0x400 + pos];
    case 2: return exram_mode_ <= 1 ? exram_[pos] : 0;
    default: return pos < 0x3C0 ? fill_tile_ : static_cast<uint8_t>(fill_attr_ * 0x55);
  }
}

uint8_t Mmc5::ppu_peek(uint16_t addr, const NametableRam& nt) const {
  if (addr < 0x2000) return chr_byte(addr, chr_set_b_);
  return nametable_byte(addr, nt);
}

uint8_t Mmc5::ppu_read(uint16_t addr, NametableRam& nt) {
  const uint64_t at = clock_.cycles - fetch_clock.lag();
  settle_idle(at);
  clock_.idle_end_at = at + kIdleCycles;
  clock_.idle_end_pending = true;
  uint16_t old = 0;
  bool restarted = false;
  if ((addr & 0xF000) == 0x2000 && addr == last_ppu_addr_) {
    ++same_addr_reads_;
    if (same_addr_reads_ == 2) {
      // Third read of one nametable address in a row: a scanline starts.
      if (!in_frame_) {
        in_frame_ = true;
        scanline_ = 0;
      } else {
        ++scanline_;
        if (scanline_ == irq_compare_ && irq_compare_ != 0) irq_pending_ = true;
      }
      fetch_count_ = 1;
      restarted = true;
    }
  } else {
    same_addr_reads_ = 0;
  }
  if (!restarted) {
    old = fetch_count_;
    if (fetch_count_ != 0xFFFF) ++fetch_count_;
  }
  last_ppu_addr_ = addr;
  const bool sprite_phase = (old & 0xFFE0) == 0x80;

  if (addr < 0x2000) {
    if (exram_mode_ == 1 && in_frame_ && !sprite_phase) {
      const auto& mem = b_.chr_mem();
      const uint64_t bank = (uint64_t{chr_upper_} << 6) | (exram_latch_ & 0x3F);
      return mem.empty() ? 0 : mem[(bank * 4096 + (addr & 0xFFF)) % mem.size()];
    }
    if (tall_sprites_ && rendering_ && in_frame_) return chr_byte(addr, !sprite_phase);
    return chr_byte(addr, chr_set_b_);
  }
  const unsigned pos = addr & 0x3FF;
  if (exram_mode_ == 1 && !sprite_phase) {
    if (pos < 0x3C0) {
      exram_latch_ = exram_[pos];
    } else if ((old & 3) == 1) {
      return static_cast<uint8_t>((exram_latch_ >> 6) * 0x55);
    }
  }
  return nametable_byte(addr, nt);
}

void Mmc5::ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) {
  if (addr < 0x2000) {
    if (b_.chr_is_ram() && !b_.chr_ram.empty()) b_.chr_ram[chr_offset(addr, chr_set_b_) % b_.chr_ram.size()] = value;
    return;
  }
  const unsigned pos = addr & 0x3FF;
  switch ((nametable_map_ >> (2 * ((addr >> 10) & 3))) & 3) {
    case 0: nt[pos] = value; break;
    case 1: nt[0x400 + pos] = value; break;
    case 2:
      if (exram_mode_ <= 1) exram_[pos] = value;
      break;
    default: break;  // fill
  }
}

void Mmc5::ppu_register_written(uint8_t reg, uint8_t value) {
  if (reg == 0) {
    tables_.stale |= tall_sprites_ != ((value & 0x20) != 0);
    tall_sprites_ = value & 0x20;
  } else if (reg == 1) {
    tables_.stale |= rendering_ != ((value & 0x18) != 0);
    rendering_ = (value & 0x18) != 0;
    if (!rendering_) in_frame_ = false;
  }
}

// Inside a frame, a line whose start was seen at its dot 1 has counted one
// fetch per two dots since; its fetches then go by the count alone, and
// nothing in them can mark a line start (a pattern fetch breaks every run
// of equal nametable addresses but the one across the line's end).
const FetchTables* Mmc5::fetch_tables(uint32_t dot) {
  settle_idle(clock_.cycles - fetch_clock.lag());
  if (!in_frame_ || fetch_count_ != (dot - 1) / 2) return nullptr;
  if (tables_.stale) build_tables();
  if (!tables_.ok) return nullptr;
  tables_.tables.ext_latch = exram_latch_;
  return &tables_.tables;
}

// A line's name fetch at dot 1 that repeats the two at the end of the line
// before is its start mark; the rest of the line's fetches are then in the
// usual order as for `fetch_tables`.
const FetchTables* Mmc5::line_start_tables(uint16_t name) {
  const uint64_t at = clock_.cycles - fetch_clock.lag();
  settle_idle(at);
  if (!in_frame_ || same_addr_reads_ != 1 || name != last_ppu_addr_) return nullptr;
  if (tables_.stale) build_tables();
  if (!tables_.ok) return nullptr;
  clock_.idle_end_at = at + kIdleCycles;
  clock_.idle_end_pending = true;
  same_addr_reads_ = 2;
  ++scanline_;
  if (scanline_ == irq_compare_ && irq_compare_ != 0) irq_pending_ = true;
  fetch_count_ = 1;
  const unsigned pos = name & 0x3FF;
  if (exram_mode_ == 1 && pos < 0x3C0) exram_latch_ = exram_[pos];
  tables_.tables.ext_latch = exram_latch_;
  return &tables_.tables;
}

void Mmc5::tables_read(uint32_t count, uint16_t last_addr, uint8_t latch, uint8_t repeats) {
  const uint64_t at = clock_.cycles - fetch_clock.lag();
  clock_.idle_end_at = at + kIdleCycles;
  clock_.idle_end_pending = true;
  fetch_count_ = static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, fetch_count_ + count));
  same_addr_reads_ = repeats;
  last_ppu_addr_ = last_addr;
  exram_latch_ = latch;
}

void Mmc5::cpu_tick() {
  sync_sound();
  ++clock_.cycles;
  clock_.sound = clock_.cycles;
  sound_.clock();
  if (clock_.cycles > clock_.level_end) clock_.level_stale = true;
}

void Mmc5::plan_level() const {
  sync_sound();
  Mmc5Sound::Cadence cadence;
  clock_.level_end = clock_.cycles + sound_.quiet_cycles(cadence);
  clock_.level_stale = false;
  clock_.cadence_next = cadence.on;
  clock_.cadence_phase = 0;
  clock_.cadence_last = clock_.cycles + cadence.last;
  clock_.cadence_hold = cadence.hold;
  clock_.cadence_level = cadence.level;
}

uint64_t Mmc5::run_level(uint64_t n, float& level) {
  const uint64_t quiet = level_quiet();
  if (n <= quiet) {
    clock_.cycles += n;
    return n;
  }
  if (clock_.cadence_next) {
    cadence_move();
  } else {
    clock_.cycles += quiet;
    cpu_tick();
  }
  level = audio_sample();
  return quiet;
}

// A fast pulse moves the level every few ticks: its runs of moves come here
// in one call.
size_t Mmc5::run_levels(uint64_t n, LevelMove* moves, size_t max) {
  const float pcm = static_cast<float>(pcm_level_) * Mmc5Sound::kPcmStep;
  size_t k = 0;
  while (k < max) {
    const uint64_t quiet = level_quiet();
    if (n <= quiet) {
      clock_.cycles += n;
      break;
    }
    if (clock_.cadence_next) {
      cadence_move();
    } else {
      clock_.cycles += quiet;
      cpu_tick();
    }
    moves[k++] = {quiet, sound_.pulse_level_ + pcm};
    n -= quiet + 1;
  }
  return k;
}

// Only the cadence's pulse moves on the tick after clock_.level_end: no channel
// state needed.
void Mmc5::cadence_move() {
  const uint64_t at = clock_.level_end + 1;
  const unsigned phase = clock_.cadence_phase;
  const uint64_t next = at + clock_.cadence_hold[phase];
  clock_.cycles = at;
  sound_.pulse_level_ = clock_.cadence_level[phase];
  clock_.cadence_phase = static_cast<uint8_t>(phase ^ 1);
  // A move that meets the other pulse or the sequencer is a full one.
  clock_.cadence_next = next <= clock_.cadence_last;
  clock_.level_end = std::min(next - 1, clock_.cadence_last);
}

// The scanline mark is the third read of one nametable address in a row.
// With the fetches in their usual order that happens only at dot 1 of the
// visible lines and of the pre-render line (after the two reads of dots
// 337 and 339); odd orders need a PPUDATA read or a register access, and
// the bus asks again after each of those. So the IRQ cannot rise before
// the mark that brings the count to the compare value, counted either on
// from the present count or, if the frame ends first, from a new one.
uint64_t Mmc5::irq_quiet_dots(const RenderView& at) const {
  if (!irq_enabled_ || irq_pending_ || irq_compare_ == 0) return UINT64_MAX;
  if (at.cpu_fetch) return 0;
  uint64_t marks = uint64_t{irq_compare_} + 1;
  if (in_frame_ && irq_compare_ > scanline_) marks = std::min<uint64_t>(marks, irq_compare_ - scanline_);
  // Lines in frame order from the pre-render line: marks at dot 1 of the
  // first 241 of them.
  constexpr uint64_t kLine = 341;
  constexpr uint64_t kMarkLines = 241;
  const uint64_t frame = (uint64_t{at.prerender_line} + 1) * kLine;
  const uint64_t order = at.scanline == at.prerender_line ? 0 : uint64_t{at.scanline} + 1;
  const uint64_t now = order * kLine + at.dot;
  uint64_t first = now <= 1 ? 0 : (now - 1 + kLine - 1) / kLine;  // index of the next mark
  if (first > kMarkLines) first = kMarkLines;
  const uint64_t mark = first + marks - 1;
  const uint64_t when = (mark / kMarkLines) * frame + (mark % kMarkLines) * kLine + 1;
  // One dot less for a skipped dot on the way.
  const uint64_t ahead = when - now;
  return ahead == 0 ? 0 : ahead - 1;
}

// ---------------------------------------------------------------- state

template <class Ar, class Self>
void Mmc5::record(Ar& ar, Self& self) {
  self.sync_sound();
  ar.raw(self.exram_);
  ar.u8(self.prg_mode_);
  ar.u8(self.chr_mode_);
  ar.u8(self.ram_protect_1_);
  ar.u8(self.ram_protect_2_);
  ar.u8(self.exram_mode_);
  ar.u8(self.nametable_map_);
  ar.u8(self.fill_tile_);
  ar.u8(self.fill_attr_);
  ar.raw(self.prg_banks_);
  for (auto& bank : self.chr_banks_a_) ar.u16(bank);
  for (auto& bank : self.chr_banks_b_) ar.u16(bank);
  ar.u8(self.chr_upper_);
  ar.flag(self.chr_set_b_);
  ar.u8(self.irq_compare_);
  ar.flag(self.irq_enabled_);
  ar.flag(self.irq_pending_);
  ar.flag(self.in_frame_);
  ar.u8(self.scanline_);
  ar.u8(self.multiplicand_);
  ar.u8(self.multiplier_);
  ar.flag(self.tall_sprites_);
  ar.flag(self.rendering_);
  ar.u8(self.pcm_level_);
  Mmc5Sound::record(ar, self.sound_);
  // Images written before the record carried the fetch watch end here; the
  // watch then goes on from where it stands. The frame's idle end is kept
  // as the CPU cycles still to go to it (0: none due).
  uint8_t idle = 0;
  if (self.clock_.idle_end_pending && self.clock_.idle_end_at > self.clock_.cycles)
    idle = static_cast<uint8_t>(std::min<uint64_t>(self.clock_.idle_end_at - self.clock_.cycles, kIdleCycles));
  const bool watched = ar.later_items([&] {
    ar.u16(self.last_ppu_addr_);
    ar.u16(self.fetch_count_);
    ar.u8(self.same_addr_reads_);
    ar.u8(self.exram_latch_);
    ar.u8(idle);
  });
  if constexpr (Ar::kLoading) {
    if (watched) {
      self.clock_.idle_end_pending = idle != 0;
      self.clock_.idle_end_at = self.clock_.cycles + std::min<uint8_t>(idle, kIdleCycles);
    }
  }
}

void Mmc5::after_load() {
  // Registers narrower than a byte are kept to the widths their writes give.
  prg_mode_ &= 3;
  chr_mode_ &= 3;
  ram_protect_1_ &= 3;
  ram_protect_2_ &= 3;
  exram_mode_ &= 3;
  fill_attr_ &= 3;
  for (auto& bank : chr_banks_a_) bank &= 0x3FF;
  for (auto& bank : chr_banks_b_) bank &= 0x3FF;
  chr_upper_ &= 3;
  sound_.after_load();
  clock_.sound = clock_.cycles;
  clock_.level_stale = true;
  update_prg_map();
  update_chr_map();
  fill_page();
  update_quiet_bytes();
  map_pages();
}

std::vector<uint8_t> Mmc5::save_state() const {
  settle_idle(clock_.cycles);
  return BoardOf<Mmc5, FastBoard>::save_state();
}
base::Result<void> Mmc5::load_state(std::span<const uint8_t> in) {
  // A frame end already due belongs to the state being replaced.
  settle_idle(clock_.cycles);
  return BoardOf<Mmc5, FastBoard>::load_state(in);
}

BoardResult make_mmc5(BoardBase base) { return std::make_unique<Mmc5>(std::move(base)); }

}  // namespace nes
