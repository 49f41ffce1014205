// Namco 163. The wavetable unit updates one channel every 15 CPU cycles,
// cycling over the enabled channels, and each channel holds its level in
// between; so more channels means each is updated less often.

#include <algorithm>
#include <array>
#include <limits>

#include "mappers/board_of.h"
#include "mappers/boards.h"
#include "mappers/fast_banks.h"
#include "mappers/fast_board.h"
#include "mappers/quiet_plan.h"

namespace nes {

namespace {

class N163 final : public BoardOf<N163, FastBoard> {
 public:
  bool operator==(const N163&) const = default;
  explicit N163(BoardBase base) : BoardOf<N163, FastBoard>(std::move(base)) {
    if (b_.prg_ram.empty()) b_.prg_ram.assign(8192, 0);
    caps_.skips_ticks = true;
    // Only the sound and IRQ registers look at the ticks; a sound write
    // moves only the level.
    caps_.quiet_writes = true;
    caps_.level_writes = true;
    caps_.level_batches = true;
    caps_.irq_ahead = true;
    map_pages();
  }

  void map_pages() override {
    for (unsigned slot = 0; slot < 3; ++slot) map_prg_page(slot, b_.prg_rom, prg_banks_[slot], 8192);
    map_prg_page(3, b_.prg_rom, b_.prg_banks(8192) - 1, 8192);
    for (unsigned slot = 0; slot < 8; ++slot) {
      const Target t = target(uint16_t(slot << 10));
      if (t.ciram) {
        set_chr_page(slot, nullptr);
      } else {
        map_chr_page(slot, b_.chr_mem(), t.bank);
      }
    }
    std::array<int16_t, 4> nametable{};
    for (unsigned q = 0; q < 4; ++q) {
      const uint8_t bank = nametable_banks_[q];
      nametable[q] = bank >= 0xE0 ? int16_t((bank & 1) << 10) : int16_t(-1);
    }
    set_nametable_pages(nametable);
    // Plain RAM, no write protection.
    map_ram_pages(b_.prg_ram, 0, 0xF, 0xF);
  }
  // $6000-$7FFF only stores a work RAM byte, $F800 only points the sound
  // port; a bank write that keeps its bank and switches reaches nothing.
  uint8_t write_reach(uint16_t addr, uint8_t v) const override {
    if (addr < 0x4800) return 0;
    if (addr < 0x5000) return kReachesLevel;  // sound RAM
    if (addr < 0x6000) return kReachesIrq;    // it counts CPU cycles
    if (addr < 0x8000) return 0;
    if (addr < 0xC000) return chr_banks_[(addr >> 11) & 7] == v ? 0 : kReachesPpu;
    if (addr < 0xE000) return nametable_banks_[(addr - 0xC000) >> 11] == v ? 0 : kReachesPpu;
    if (addr < 0xE800) {
      if (sound_disabled_ != bool(v & 0x40)) return kReachesPrg | kReachesLevel;
      return prg_banks_[0] == (v & 0x3F) ? 0 : kReachesPrg;
    }
    if (addr < 0xF000) {
      if (no_ciram_low_ != bool(v & 0x40) || no_ciram_high_ != bool(v & 0x80)) return kReachesPrg | kReachesPpu;
      return prg_banks_[1] == (v & 0x3F) ? 0 : kReachesPrg;
    }
    if (addr < 0xF800) return prg_banks_[2] == (v & 0x3F) ? 0 : kReachesPrg;
    return 0;
  }

  std::optional<uint8_t> cpu_read(uint16_t addr) override {
    if (addr >= 0x4800 && addr < 0x5000) {
      const uint8_t v = sound_ram_[sound_port_ & 0x7F];
      advance_port();
      return v;
    }
    return cpu_peek(addr);
  }

  std::optional<uint8_t> cpu_peek(uint16_t addr) const override {
    if (addr >= 0xE000) return fast_prg_read(b_, b_.prg_banks(8192) - 1, 8192, addr);
    if (addr >= 0x8000) return fast_prg_read(b_, prg_banks_[(addr >> 13) & 3] & 0x3F, 8192, addr);
    if (addr >= 0x6000) return b_.prg_ram_read(addr);
    if (addr >= 0x5800) return uint8_t(irq_counter_ >> 8);
    if (addr >= 0x5000) return uint8_t(irq_counter_);
    if (addr >= 0x4800) return sound_ram_[sound_port_ & 0x7F];
    return std::nullopt;
  }

  void cpu_write(uint16_t addr, uint8_t v) override {
    if (addr < 0x4800) return;
    plan_.stale = true;
    if (addr < 0x5000) {
      decoded_.ready = false;
      sound_ram_[sound_port_ & 0x7F] = v;
      advance_port();
      update_level();
    } else if (addr < 0x5800) {
      irq_counter_ = uint16_t((irq_counter_ & 0xFF00) | v);
      irq_pending_ = false;
    } else if (addr < 0x6000) {
      irq_counter_ = uint16_t((irq_counter_ & 0x00FF) | (v << 8));
      irq_pending_ = false;
    } else if (addr < 0x8000) {
      b_.prg_ram_write(addr, v);
    } else if (addr < 0xC000) {
      chr_banks_[(addr >> 11) & 7] = v;
    } else if (addr < 0xE000) {
      nametable_banks_[(addr - 0xC000) >> 11] = v;
    } else if (addr < 0xE800) {
      prg_banks_[0] = v & 0x3F;
      sound_disabled_ = v & 0x40;
      update_level();
    } else if (addr < 0xF000) {
      prg_banks_[1] = v & 0x3F;
      no_ciram_low_ = v & 0x40;
      no_ciram_high_ = v & 0x80;
    } else if (addr < 0xF800) {
      prg_banks_[2] = v & 0x3F;
    } else {
      sound_port_ = v;
      return;
    }
    if (addr >= 0x8000) map_pages();
  }

  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override {
    const Target t = target(addr);
    if (t.ciram) return nt[t.offset];
    return fast_chr_read(b_, t.bank, 1024, addr);
  }

  void ppu_write(uint16_t addr, uint8_t v, NametableRam& nt) override {
    const Target t = target(addr);
    if (t.ciram) {
      nt[t.offset] = v;
    } else if (addr < 0x2000) {
      fast_chr_write(b_, t.bank, 1024, addr, v);
    }
  }

  // The mix changes only with a channel update, a sound RAM write or the
  // sound-disable bit, so it is kept ready.
  float audio_sample() override { return level_; }

  void cpu_tick() override {
    plan_.tick();
    // A full cycle comes after the catch-up that took back irq_ahead_.
    if ((irq_counter_ & 0x8000) && (irq_counter_ & 0x7FFF) != 0x7FFF) {
      ++irq_counter_;
      if ((irq_counter_ & 0x7FFF) == 0x7FFF) irq_pending_ = true;
    }
    if (sound_disabled_) return;
    if (++sound_tick_ < 15) return;
    sound_tick_ = 0;
    step_channel();
  }
  // Channel updates only move phases in sound RAM, which a read catches up
  // to; the quiet ticks run to the IRQ's rise. The level holds up to the
  // first update that changes an output (looking a few updates ahead).
  uint64_t quiet_ticks() const override { return irq_counting() ? 0x7FFEu - (irq_counter_ & 0x7FFF) : kNever; }
  uint64_t level_ticks() const override {
    if (plan_.stale) {
      uint64_t q = kNever;
      if (!sound_disabled_) {
        std::array<uint8_t, 128> ram = sound_ram_;
        unsigned k = sound_channel_ & 7;
        uint64_t unchanged = 0;
        for (; unchanged < 4; ++unchanged) {
          if (update_channel(ram, k) != channel_out_[k]) break;
          k = next_channel(k);
        }
        q = 14u - sound_tick_ + 15 * unchanged;
      }
      plan_.set(q);
    }
    return plan_.quiet();
  }
  void skip_ticks(uint64_t n) override {
    decoded_.ready = false;
    plan_.skip(n);
    skip_irq(n);
    if (sound_disabled_) return;
    const uint64_t total = sound_tick_ + n;
    sound_tick_ = uint8_t(total % 15);
    // These updates keep their channel's output, so the level stands.
    for (uint64_t u = total / 15; u != 0; --u) {
      const unsigned k = sound_channel_ & 7;
      update_channel(sound_ram_, k);
      sound_channel_ = uint8_t(next_channel(k));
    }
  }
  // Runs the channel updates in order on the sound RAM itself and stops at
  // the first that changes its channel's output, so each update is worked
  // out once (no look-ahead on a copy, no second pass).
  uint64_t run_level(uint64_t n, float& level) override {
    decoded_.ready = false;
    if (sound_disabled_) {
      skip_ticks(n);
      return n;
    }
    // The tick, counted from 1, that makes the next update.
    uint64_t at = 15u - sound_tick_;
    for (; at <= n; at += 15) {
      const unsigned k = sound_channel_ & 7;
      const int16_t out = update_channel(sound_ram_, k);
      sound_channel_ = uint8_t(next_channel(k));
      if (out != channel_out_[k]) {
        channel_out_[k] = out;
        plan_.skip(at);
        plan_.stale = true;
        skip_irq(at);
        sound_tick_ = 0;
        update_level();
        level = level_;
        return at - 1;
      }
    }
    plan_.skip(n);
    skip_irq(n);
    sound_tick_ = uint8_t((sound_tick_ + n) % 15);
    return n;
  }
  // run_level's moves in one pass, with no call and no tick bookkeeping
  // for each move, and each move's mix from a running sum.
  size_t run_levels(uint64_t n, LevelMove* moves, size_t max) override {
    if (sound_disabled_) {
      skip_ticks(n);
      return 0;
    }
    if (decoded_.ready || decode_voices()) return run_voices(n, moves, max);
    decoded_.ready = false;
    const unsigned count = unsigned(enabled_channels());
    const unsigned first = 8 - count;
    int sum = 0;  // of the enabled channels' outputs, as update_level adds them
    for (unsigned k = first; k < 8; ++k) sum += channel_out_[k];
    unsigned ch = sound_channel_ & 7;
    uint64_t done = 0;  // ticks up to and including the last move
    size_t k = 0;
    // `at` is the tick, counted from 1, that makes the update.
    for (uint64_t at = 15u - sound_tick_; at <= n; at += 15) {
      const int16_t out = update_channel(sound_ram_, ch);
      const int16_t old = channel_out_[ch];
      const unsigned next = ch > first ? ch - 1 : 7;
      if (out != old) {
        channel_out_[ch] = out;
        if (ch >= first) sum += out - old;
        // The sum for now: the levels are made once the moves are known.
        moves[k++] = {at - 1 - done, float(sum)};
        done = at;
        if (k == max) {
          ch = next;
          break;
        }
      }
      ch = next;
    }
    sound_channel_ = uint8_t(ch);
    return finish_levels(moves, k, max, count, done, n);
  }
  void irq_ticks_ahead(uint64_t n) override {
    count_irq(n - irq_ahead_);
    irq_ahead_ = n;
  }
  bool irq() const override { return irq_pending_; }

 private:
  friend struct ::nes::BoardRecord;
  static constexpr const char* kRecordName = "Namco 163";
  template <class Ar, class Self>
  static void record(Ar& ar, Self& self) {
    ar.raw(self.chr_banks_);
    ar.raw(self.nametable_banks_);
    ar.raw(self.prg_banks_);
    ar.flag(self.no_ciram_low_);
    ar.flag(self.no_ciram_high_);
    ar.flag(self.irq_pending_);
    ar.u8(self.sound_port_);
    ar.flag(self.sound_disabled_);
    ar.u8(self.sound_tick_);
    ar.u8(self.sound_channel_);
    ar.u16(self.irq_counter_);
    ar.raw(self.sound_ram_);
    // Images written before the record carried the channels' outputs end
    // here; each output then stands until its channel's next update.
    ar.later_items([&] {
      for (auto& out : self.channel_out_) ar.i16(out);
    });
  }
  void after_load() {
    decoded_.ready = false;
    for (auto& bank : prg_banks_) bank &= 0x3F;
    if (sound_tick_ >= 15) sound_tick_ = 0;
    sound_channel_ &= 7;
    update_level();
    plan_.stale = true;
  }

  static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
  // The counter still climbs to a rise of the line not yet raised.
  bool irq_counting() const { return (irq_counter_ & 0x8000) && (irq_counter_ & 0x7FFF) != 0x7FFF && !irq_pending_; }

  struct Target {
    bool operator==(const Target&) const = default;
    bool ciram;
    uint16_t offset;  // into nametable RAM when ciram
    uint8_t bank;     // 1 KB CHR bank otherwise
  };

  Target target(uint16_t addr) const {
    if (addr >= 0x2000) {
      const uint8_t b = nametable_banks_[(addr >> 10) & 3];
      if (b >= 0xE0) return {true, uint16_t(((b & 1) << 10) | (addr & 0x3FF)), b};
      return {false, 0, b};
    }
    const uint8_t b = chr_banks_[addr >> 10];
    const bool no_ciram = addr < 0x1000 ? no_ciram_low_ : no_ciram_high_;
    if (b >= 0xE0 && !no_ciram) return {true, uint16_t(((b & 1) << 10) | (addr & 0x3FF)), b};
    return {false, 0, b};
  }

  // `n` ticks of the IRQ counter at once, less those it ran ahead.
  void skip_irq(uint64_t n) {
    if (irq_ahead_ != 0) [[unlikely]] {
      const uint64_t had = std::min(n, irq_ahead_);
      irq_ahead_ -= had;
      n -= had;
    }
    count_irq(n);
  }
  void count_irq(uint64_t n) {
    if ((irq_counter_ & 0x8000) && (irq_counter_ & 0x7FFF) != 0x7FFF) {
      const uint64_t low = std::min<uint64_t>((irq_counter_ & 0x7FFF) + n, 0x7FFF);
      irq_counter_ = uint16_t(0x8000 | low);
      if (low == 0x7FFF) irq_pending_ = true;
    }
  }

  void advance_port() {
    if (sound_port_ & 0x80) sound_port_ = uint8_t((sound_port_ + 1) | 0x80);
  }

  int enabled_channels() const { return ((sound_ram_[0x7F] >> 4) & 7) + 1; }

  void update_level() {
    if (sound_disabled_) {
      level_ = 0.0f;
      return;
    }
    const int n = enabled_channels();
    int16_t sum = 0;
    for (int k = 8 - n; k < 8; ++k) sum = int16_t(sum + channel_out_[k]);
    level_ = float(sum) / float(n) * 0.0012500001f;
  }

  // Channel k's update on `ram`: its phase moves on and is written back;
  // returns the channel's new output.
  static int16_t update_channel(std::array<uint8_t, 128>& ram, unsigned k) {
    uint8_t* r = &ram[0x40 + 8 * k];
    const uint32_t f = r[0] | (r[2] << 8) | ((r[4] & 3u) << 16);
    uint32_t p = r[1] | (r[3] << 8) | (uint32_t(r[5]) << 16);
    const uint32_t w = (256u - (r[4] & 0xFCu)) << 16;
    // p + f is below 2^25 and w at least 2^18: past the length it is
    // almost always less than a second length over (a phase written beyond
    // the length takes the division).
    p += f;
    if (p >= w) p = p - w < w ? p - w : p % w;
    const unsigned s = ((p >> 16) + r[6]) & 0xFF;
    const uint8_t byte = ram[s >> 1];
    // A shift, not a branch: which nibble comes next follows the phase.
    const int sample = (byte >> ((s & 1) << 2)) & 0x0F;
    r[1] = uint8_t(p);
    r[3] = uint8_t(p >> 8);
    r[5] = uint8_t(p >> 16);
    return int16_t((sample - 8) * (r[7] & 0x0F));
  }
  // The channel after k. Updates never write $7F, so the count of enabled
  // channels holds over them.
  unsigned next_channel(unsigned k) const {
    const unsigned n = unsigned(enabled_channels());
    return k > 8 - n ? k - 1 : 7;
  }

  void step_channel() {
    decoded_.ready = false;
    const unsigned k = sound_channel_ & 7;
    channel_out_[k] = update_channel(sound_ram_, k);
    sound_channel_ = uint8_t(next_channel(k));
    update_level();
  }

  // The enabled channels decoded for run_levels, which then visits only the
  // updates that move a channel's sample position (about one in six at
  // usual pitches) and works out the phase between them by a multiply. An
  // update is at `position` (the updates since decoding); a voice's updates
  // are the positions equal to its slot modulo the channel count.
  struct Voice {
    bool operator==(const Voice&) const = default;
    uint32_t phase;  // after `done` of its updates
    uint32_t step;
    uint32_t length;  // in phase units
    uint8_t offset;
    uint8_t volume;
    uint8_t channel;
    uint64_t done;
    uint64_t next;        // position of its next update that moves the sample position
    uint64_t next_round;  // that update among its own, counted from 0
  };
  static constexpr uint64_t kNoUpdate = kNever;

  // Its own updates after `done` up to the one that moves the sample
  // position (the phase below the length: p + k * step stays in range).
  static uint64_t updates_to_move(const Voice& v) {
    if (v.phase >= v.length) return 1;
    if (v.step == 0) return kNoUpdate;
    const uint32_t to_next = ((v.phase >> 16) + 1) * 0x10000u - v.phase;
    return (to_next + v.step - 1) / v.step;
  }
  void schedule(Voice& v, unsigned slot) const {
    const uint64_t k = updates_to_move(v);
    v.next_round = v.done + k - 1;
    v.next = k == kNoUpdate ? kNoUpdate : v.next_round * decoded_.count + slot;
  }

  // Decodes the enabled channels, unless an update could change what
  // another update reads: a wave reaching the channel registers, or the
  // next update due to a channel no longer enabled.
  bool decode_voices() {
    const unsigned count = unsigned(enabled_channels());
    const unsigned first = 8 - count;
    const unsigned ch = sound_channel_ & 7;
    if (ch < first) return false;
    for (unsigned k = first; k < 8; ++k) {
      const uint8_t* r = &sound_ram_[0x40 + 8 * k];
      const unsigned length = 256u - (r[4] & 0xFCu);
      if (r[6] + length > 2 * (0x40 + 8 * first)) return false;
    }
    decoded_.count = count;
    decoded_.position = 0;
    for (unsigned slot = 0; slot < count; ++slot) {
      const unsigned k = ch >= first + slot ? ch - slot : ch + count - slot;
      const uint8_t* r = &sound_ram_[0x40 + 8 * k];
      Voice& v = decoded_.voices[slot];
      v.phase = r[1] | (r[3] << 8) | (uint32_t(r[5]) << 16);
      v.step = r[0] | (r[2] << 8) | ((r[4] & 3u) << 16);
      v.length = (256u - (r[4] & 0xFCu)) << 16;
      v.offset = r[6];
      v.volume = r[7] & 0x0F;
      v.channel = uint8_t(k);
      v.done = 0;
      // A register or wave written since a channel's last update shows in
      // its next one, wherever the phase stands.
      v.next = slot;
      v.next_round = 0;
    }
    decoded_.ready = true;
    return true;
  }

  // run_levels on the decoded channels; the sound RAM and the next channel
  // are brought up to date at the end, as the updates one by one leave them.
  size_t run_voices(uint64_t n, LevelMove* moves, size_t max) {
    const unsigned count = decoded_.count;
    int sum = 0;
    for (unsigned slot = 0; slot < count; ++slot) sum += channel_out_[decoded_.voices[slot].channel];
    const uint64_t first_at = 15u - sound_tick_;  // tick, counted from 1, of the next update
    const uint64_t start = decoded_.position;
    uint64_t end = n >= first_at ? start + (n - first_at) / 15 + 1 : start;
    uint64_t done = 0;  // ticks up to and including the last move
    size_t k = 0;
    while (k < max) {
      unsigned slot = 0;
      for (unsigned i = 1; i < count; ++i) slot = decoded_.voices[i].next < decoded_.voices[slot].next ? i : slot;
      Voice& v = decoded_.voices[slot];
      const uint64_t at_position = v.next;
      if (at_position >= end) break;
      const uint64_t round = v.next_round;
      uint32_t p = uint32_t(v.phase + (round + 1 - v.done) * v.step);
      if (p >= v.length) p %= v.length;
      v.phase = p;
      v.done = round + 1;
      schedule(v, slot);
      const unsigned s = ((p >> 16) + v.offset) & 0xFF;
      const int sample = (sound_ram_[s >> 1] >> ((s & 1) << 2)) & 0x0F;
      const int16_t out = int16_t((sample - 8) * v.volume);
      const int16_t old = channel_out_[v.channel];
      if (out == old) continue;
      channel_out_[v.channel] = out;
      sum += out - old;
      const uint64_t at = first_at + 15 * (at_position - start);
      moves[k++] = {at - 1 - done, float(sum)};
      done = at;
      if (k == max) end = at_position + 1;
    }
    decoded_.position = end;
    const uint64_t rounds = end / count;
    const unsigned next_slot = unsigned(end % count);
    for (unsigned slot = 0; slot < count; ++slot) {
      const Voice& v = decoded_.voices[slot];
      const uint64_t own = rounds + (slot < next_slot ? 1 : 0);
      // Short of its next sample move, so inside the length.
      const uint32_t p = own == v.done ? v.phase : uint32_t(v.phase + (own - v.done) * v.step);
      uint8_t* r = &sound_ram_[0x40 + 8 * v.channel];
      r[1] = uint8_t(p);
      r[3] = uint8_t(p >> 8);
      r[5] = uint8_t(p >> 16);
    }
    sound_channel_ = decoded_.voices[next_slot].channel;
    return finish_levels(moves, k, max, count, done, n);
  }

  // The end of a run_levels pass of `k` moves (the sums of `count`
  // channels' outputs) over `n` ticks, `done` of them up to the last move:
  // the levels scaled, and the plan, the IRQ counter and the update tick
  // taken past the last move when the batch is full, else past all `n`.
  size_t finish_levels(LevelMove* moves, size_t k, size_t max, unsigned count, uint64_t done, uint64_t n) {
    for (size_t i = 0; i < k; ++i) moves[i].level = moves[i].level / float(count) * 0.0012500001f;
    if (k != 0) {
      level_ = moves[k - 1].level;
      plan_.stale = true;
    }
    if (k == max) {
      plan_.skip(done);
      skip_irq(done);
      sound_tick_ = 0;
    } else {
      plan_.skip(n);
      skip_irq(n);
      sound_tick_ = uint8_t((sound_tick_ + n) % 15);
    }
    return k;
  }

  std::array<uint8_t, 128> sound_ram_{};
  // The voices as run_levels decoded them, good while `ready` holds: two
  // sets compare by the rest only where it holds on both sides (a field
  // added here is added to the comparison too).
  struct Decoded {
    std::array<Voice, 8> voices{};
    uint64_t position = 0;
    unsigned count = 1;
    bool ready = false;
    // Written comparison: a set not ready is decoded again from the sound
    // RAM and registers, which are compared.
    bool operator==(const Decoded& o) const {
      return !ready || !o.ready || (voices == o.voices && position == o.position && count == o.count);
    }
  };
  Decoded decoded_;
  std::array<int16_t, 8> channel_out_{};
  std::array<uint8_t, 8> chr_banks_{};
  std::array<uint8_t, 4> nametable_banks_{};
  std::array<uint8_t, 3> prg_banks_{};
  uint16_t irq_counter_ = 0;
  uint8_t sound_port_ = 0;
  uint8_t sound_tick_ = 0;
  uint8_t sound_channel_ = 7;
  bool no_ciram_low_ = false;
  bool no_ciram_high_ = false;
  bool irq_pending_ = false;
  uint64_t irq_ahead_ = 0;  // ticks the IRQ counter took by irq_ticks_ahead that the rest has not
  bool sound_disabled_ = false;
  float level_ = 0.0f;
  mutable QuietPlan plan_;
};

}  // namespace

BoardResult make_n163(BoardBase base) { return std::make_unique<N163>(std::move(base)); }

}  // namespace nes
