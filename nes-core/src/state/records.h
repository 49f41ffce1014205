// The items of each save-state record, in their fixed order. Each function
// walks one record with an archive (`StateWriter` on a const record,
// `StateReader` on a mutable one), so the order is written down only once.
//
// Images written before an item was added still load. A new item goes at
// the end of its record inside `ar.later_items(N, [&] { ... })`, where N is
// the image version that adds it: `StateError::kCurrentVersion` is stepped
// to N, and an image of an older version lacks the item. Its field then
// keeps what a fresh machine holds, unless the record works it out from the
// others where it was not read (`if constexpr (Ar::kLoading)`). A bus field
// also needs its place in `BusRegs`, `saved_regs` and the load
// (save_state.cpp). ARCHITECTURE.md walks through it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "apu/apu.h"
#include "bus/controllers.h"
#include "common/types.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"
#include "state/codec.h"

namespace nes {

// The bus fields a save state carries, by the names the `Bus` gives them.
struct BusRegs {
  std::array<uint8_t, 2048> ram{};
  uint8_t open_bus = 0;
  uint8_t data_bus = 0;
  uint64_t cpu_cycles = 0;
  uint64_t master_clock = 0;
  uint64_t ppu_clock = 0;
  std::optional<uint8_t> oam_dma_page;
  std::array<uint64_t, 2> port_read_cycle{};
  uint8_t strobe_written = 0;
  uint8_t strobe_applied = 0;
};

// The six common board items. Saving reads them straight from `BoardBase`.
struct BoardItems {
  std::vector<uint8_t> chr_ram;
  std::vector<uint8_t> prg_ram;
  bool battery = false;
  Mirroring mirroring = Mirroring::Horizontal;
  std::vector<uint8_t> vram;
  bool dirty = false;
};

inline constexpr uint32_t kRegionCount = 3;
inline constexpr uint32_t kMirroringCount = 5;

namespace records {

template <class Ar, class T>
void cpu(Ar& ar, T& c) {
  ar.u8(c.a);
  ar.u8(c.x);
  ar.u8(c.y);
  ar.u8(c.s);
  ar.u8(c.p);
  ar.u16(c.pc);
  ar.flag(c.jammed);
  ar.u64(c.instructions);
  ar.flag(c.nmi_level);
  ar.flag(c.nmi_pending);
  ar.flag(c.nmi_pending_prev);
  ar.flag(c.irq_pending);
  ar.flag(c.irq_pending_prev);
  ar.flag(c.interrupt_due);
  ar.flag(c.reset_pending);
}

template <class Ar, class T>
void bus(Ar& ar, T& b) {
  ar.leading_bytes(b.ram);
  ar.u8(b.open_bus);
  ar.u8(b.data_bus);
  ar.u64(b.cpu_cycles);
  ar.u64(b.master_clock);
  ar.u64(b.ppu_clock);
  ar.optional(b.oam_dma_page, [&](auto& page) { ar.u8(page); });
  for (auto& c : b.port_read_cycle) ar.u64(c);
  ar.u8(b.strobe_written);
  ar.u8(b.strobe_applied);
}

template <class Ar, class T>
void ppu(Ar& ar, T& p) {
  ar.u8(p.ctrl);
  ar.u8(p.mask);
  ar.u8(p.render_mask);
  ar.optional(p.mask_change, [&](auto& m) {
    ar.u8(m.value);
    ar.u8(m.countdown);
  });
  ar.flag(p.vblank);
  ar.flag(p.sprite0_hit);
  ar.flag(p.sprite_overflow);
  ar.u8(p.oam_addr);
  ar.fixed_bytes(p.oam);
  ar.raw(p.secondary_oam);
  ar.fixed_bytes(p.nametable_ram);
  ar.raw(p.palette_ram);
  ar.u16(p.v);
  ar.u16(p.t);
  ar.u8(p.fine_x);
  ar.flag(p.write_toggle);
  ar.u8(p.read_buffer);
  ar.optional(p.pending_read, [&](auto& r) {
    ar.u16(r.address);
    ar.u8(r.countdown);
  });
  ar.u8(p.io_latch);
  for (auto& f : p.latch_refresh) ar.u32(f);
  ar.u32(p.scanline);
  ar.u32(p.dot);
  ar.u64(p.frame);
  ar.flag(p.odd_frame);
  ar.u32(p.prerender_line);
  ar.u32(p.vblank_line);
  ar.enumeration(p.region, kRegionCount);
  ar.flag(p.vblank_suppress);
  ar.u8(p.nt_byte);
  ar.u8(p.at_bits);
  ar.u8(p.pattern_lo);
  ar.u8(p.pattern_hi);
  ar.u16(p.bg_shift_lo);
  ar.u16(p.bg_shift_hi);
  ar.u16(p.at_shift_lo);
  ar.u16(p.at_shift_hi);
  ar.u8(p.eval_n);
  ar.u8(p.oam_latch);
  ar.u8(p.sprites_found);
  ar.u8(p.eval_m);
  ar.u8(p.eval_state);
  ar.flag(p.sprite0_next);
  ar.flag(p.sprite0_line);
  ar.u8(p.sprite_count);
  ar.raw(p.sprite_pattern_lo);
  ar.raw(p.sprite_pattern_hi);
  ar.raw(p.sprite_attr);
  ar.raw(p.sprite_x);
  for (auto& a : p.sprite_active) ar.flag(a);
  ar.flag(p.frame_done);
  ar.flag(p.nmi_output);
}

template <class Ar, class T>
void envelope(Ar& ar, T& e) {
  ar.flag(e.start);
  ar.flag(e.loop_flag);
  ar.flag(e.constant);
  ar.u8(e.volume);
  ar.u8(e.divider);
  ar.u8(e.decay);
}

template <class Ar, class T>
void length_counter(Ar& ar, T& l) {
  ar.u8(l.counter);
  ar.flag(l.halt);
  ar.flag(l.halt_written);
  ar.optional(l.reload, [&](auto& v) { ar.u8(v); });
  ar.optional(l.clocked, [&](auto& v) { ar.u8(v); });
}

template <class Ar, class T>
void pulse(Ar& ar, T& p) {
  envelope(ar, p.envelope);
  length_counter(ar, p.length);
  ar.u8(p.duty);
  ar.u8(p.duty_step);
  ar.u16(p.period);
  ar.u16(p.timer);
  ar.flag(p.sweep_enabled);
  ar.u8(p.sweep_period);
  ar.flag(p.sweep_negate);
  ar.u8(p.sweep_shift);
  ar.flag(p.sweep_reload);
  ar.u8(p.sweep_divider);
  ar.flag(p.second_channel);
}

template <class Ar, class T>
void triangle(Ar& ar, T& t) {
  length_counter(ar, t.length);
  ar.flag(t.control);
  ar.u8(t.linear_reload);
  ar.u8(t.linear_counter);
  ar.flag(t.linear_reload_flag);
  ar.u16(t.period);
  ar.u16(t.timer);
  ar.u8(t.step);
}

template <class Ar, class T>
void noise(Ar& ar, T& n) {
  envelope(ar, n.envelope);
  length_counter(ar, n.length);
  ar.flag(n.mode);
  ar.u16(n.period);
  ar.u16(n.timer);
  ar.u16(n.shift);
  ar.flag(n.pal);
}

template <class Ar, class T>
void dmc(Ar& ar, T& d) {
  ar.flag(d.irq_enabled);
  ar.flag(d.irq_flag);
  ar.flag(d.loop_flag);
  ar.u16(d.rate);
  ar.u16(d.timer);
  ar.u8(d.output);
  ar.u16(d.sample_address);
  ar.u16(d.sample_length);
  ar.u16(d.address);
  ar.u16(d.bytes_remaining);
  ar.optional(d.sample_buffer, [&](auto& v) { ar.u8(v); });
  ar.u8(d.shift);
  ar.u8(d.bits_remaining);
  ar.flag(d.silence);
  ar.flag(d.dma_request);
  ar.flag(d.halt_request);
  ar.u64(d.cycle);
  ar.optional(d.stop_cycle, [&](auto& v) { ar.u64(v); });
  ar.flag(d.pal);
}

template <class Ar, class T>
void filter(Ar& ar, T& f) {
  ar.f32(f.coefficient);
  ar.flag(f.high_pass);
  ar.f32(f.prev_input);
  ar.f32(f.prev_output);
}

template <class Ar, class T>
void apu(Ar& ar, T& a) {
  pulse(ar, a.pulse1);
  pulse(ar, a.pulse2);
  triangle(ar, a.triangle);
  noise(ar, a.noise);
  dmc(ar, a.dmc);
  ar.u8(a.dmc_start_delay);
  ar.flag(a.dmc_stop_request);
  ar.u8(a.enabled);
  ar.u64(a.cycles);
  ar.u32(a.sequencer_cycle);
  ar.flag(a.five_step);
  ar.flag(a.irq_inhibit);
  ar.flag(a.frame_irq);
  ar.flag(a.frame_irq_clear);
  ar.flag(a.irq_line);
  ar.optional(a.frame_counter_write, [&](auto& w) {
    ar.u8(w.value);
    ar.u8(w.delay);
  });
  ar.flag(a.pal);
  ar.u8(a.mute);
  ar.u64(a.cpu_rate);
  ar.u64(a.resample_phase);
  ar.f32(a.sample_sum);
  ar.u32(a.sample_count);
  filter(ar, a.highpass_90);
  filter(ar, a.highpass_440);
  filter(ar, a.lowpass_14k);
  ar.f32(a.board_audio);
}

template <class Ar, class T>
void controllers(Ar& ar, T& c) {
  ar.raw(c.pads);
  ar.flag(c.four_player);
  ar.optional(c.light_gun, [&](auto& g) {
    ar.u32(g.x);
    ar.u32(g.y);
    ar.flag(g.trigger);
  });
  for (auto& s : c.shift) ar.u32(s);
  ar.flag(c.strobe);
  ar.raw(c.last_bit);
}

template <class Ar, class T>
void board(Ar& ar, T& b) {
  ar.bytes(b.chr_ram);
  ar.bytes(b.prg_ram);
  ar.flag(b.battery);
  ar.enumeration(b.mirroring, kMirroringCount);
  ar.bytes(b.vram);
  ar.flag(b.dirty);
}

}  // namespace records
}  // namespace nes
