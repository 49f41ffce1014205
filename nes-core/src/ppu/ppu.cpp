// The 2C02 picture processor: power-on, reset and save-state restore, the
// reference dot (`tick`: one dot at a time, every case), and the registers
// at $2000-$2007.
//
// The steps a dot shares with the stretch path are inline in ppu_dot.h;
// `run` (ppu_stretch.cpp) takes many dots at once where nothing can look
// at the picture processor in between, and must leave every field as this
// file's dot by dot would (the ppu_stretch_* tests compare the two).
#include "ppu/ppu.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "common/region.h"
#include "ppu/ppu_dot.h"
#include "ppu/ppu_vector.h"

namespace nes {

using ppu_vector::kLaneOnes;
using ppu_vector::Lanes;
using ppu_vector::load8;
using ppu_vector::load_lanes;
using ppu_vector::reverse_bits;

Ppu::Ppu(Region r) {
  frame_buffer.assign(kFrameBufferSize, 0);
  const RegionTiming& timing = region_timing(r);
  region = r;
  dot_divider = timing.ppu_divider;
  prerender_line = timing.prerender_line;
  vblank_line = timing.vblank_line;
  secondary_oam.fill(0xFF);
  sprite_x.fill(0xFF);
  eval_state = 3;
}

void Ppu::reset() {
  ctrl = 0;
  mask = 0;
  render_mask = 0;
  // A mask write still counting down is dropped, or it would set render_mask again after the
  // reset.
  mask_change.reset();
  write_toggle = false;
  read_buffer = 0;
  nmi_output = false;
}

void Ppu::restore_state(const Ppu& decoded) {
  std::vector<uint16_t> keep;
  // The frame buffer is taken out before the assignment and put back after it, so the copy cannot
  // replace the current picture with the decoded one.
  keep.swap(frame_buffer);
  *this = decoded;
  frame_buffer.swap(keep);
  dot_divider = region_timing(region).ppu_divider;
  sprite_quiet_ = 0;
  colours_valid_ = false;
  frame_phase = 0;
  dot_skipped = false;
}

// ---------------------------------------------------------------------------
// Per-dot work
//
// Dots 1-256 of visible lines with rendering on are the hot path (`tick` in
// the header): `visible_dot` draws the pixel and runs the fetch only on dots that
// fetch. Everything rarer goes through `tick_slow` and `tick_other`.

void Ppu::tick_slow(Mapper& board) {
  // Due updates come first, because a new render_mask already decides how this same dot is handled
  // below.
  if (int(mask_change.has_value()) | int(pending_read.has_value())) delayed_updates(board);
  const uint32_t d = dot;
  // The subtraction is unsigned, so dot 0 wraps to a huge number and fails: only dots 1 to 256
  // pass.
  if (scanline < 240 && d - 1 < 256) {
    if (render_mask != 0) {
      visible_dot(board, d);
    } else {
      blank_dot(d);
    }
    dot = d + 1;
    return;
  }
  tick_other(board);
}

void Ppu::delayed_updates(Mapper& board) {
  if (mask_change) {
    // A write to $2001 starts the countdown at 3: two calls bring it to 1 and the third applies
    // the value.
    if (mask_change->countdown >= 2) {
      --mask_change->countdown;
    } else {
      render_mask = mask_change->value;
      mask_change.reset();
    }
  }
  if (pending_read) {
    if (pending_read->countdown >= 2) {
      --pending_read->countdown;
    } else {
      // The dot has not been advanced yet, so dot + 1 gives the clock at its end. The board must
      // have this time before ppu_read runs.
      board.fetch_clock.at = line_clock + (dot + 1) * dot_divider;
      read_buffer = board.ppu_read(pending_read->address, nametable_ram);
      pending_read.reset();
    }
  }
}

// A visible dot with rendering on: the pixel, then the tile fetch on the
// dots that fetch, then the sprite evaluation step.
void Ppu::visible_dot(Mapper& board, uint32_t d) {
  draw_dot(board, d);
  evaluate_sprites(d);
}

void Ppu::blank_dot(uint32_t d) {
  frame_buffer[scanline * 256 + (d - 1)] = blank_colour();
  // The sprite counters still run.
  (void)step_sprite_counters();
}

void Ppu::tick_other(Mapper& board) {
  const uint32_t d = dot;
  if (scanline < 240) {
    if (render_mask != 0 && d != 0) {
      // Dots 257-340 of a visible line.
      if (d == 257 || (d >= 322 && d <= 337)) shift_background();
      fetch_background(board, d);
      if (d <= 320) {
        fetch_sprite(board, d, false);
      } else if (d == 339) {
        sprite_active.fill(false);
        sprite_quiet_ = 0;
      }
    }
  } else if (scanline == prerender_line) {
    tick_prerender(board);
  } else if (d == 1 && scanline == vblank_line) {
    start_vblank();
  }

  // A line has dots 0 to 340, so reaching 341 ends it. On the pre-render line of an odd NTSC
  // frame, reaching 340 with rendering on ends it one dot early.
  if (++dot >= 340) {
    if (dot == 341) {
      end_line();
    } else if (scanline == prerender_line && odd_frame && region == Region::Ntsc) {
      // A mask change with its countdown at 1 would take effect on the very next dot, so its value
      // decides the skip instead of the current render_mask.
      const uint8_t next = (mask_change && mask_change->countdown < 2) ? mask_change->value : render_mask;
      if (next != 0) {
        dot_skipped = true;
        end_line();
      }
    }
  }
}

void Ppu::tick_prerender(Mapper& board) {
  const uint32_t d = dot;
  if (render_mask != 0 && d != 0) {
    if ((d >= 2 && d <= 257) || (d >= 322 && d <= 337)) shift_background();
    fetch_background(board, d);
    if (d >= 257 && d <= 320) {
      fetch_sprite(board, d, true);
      // Copies the vertical scroll from t: fine Y (bits 12-14), the vertical nametable bit (11)
      // and coarse Y (bits 5-9). The horizontal bits of v stay.
      if (d >= 280 && d <= 304) v = static_cast<uint16_t>((v & 0x841F) | (t & 0x7BE0));
    } else if (d == 339) {
      sprite_active.fill(false);
      sprite_quiet_ = 0;
    }
  }
  // Outside the rendering test, so the flags are cleared even with rendering off.
  if (d == 1) {
    vblank = false;
    sprite0_hit = false;
    sprite_overflow = false;
    nmi_output = false;
  }
}

void Ppu::start_vblank() {
  // Set when $2002 was read just before this dot: the flag then stays unset for the frame, but
  // frame_done is still raised.
  if (vblank_suppress) {
    nmi_output = vblank && (ctrl & 0x80);
  } else {
    vblank = true;
    nmi_output = (ctrl & 0x80) != 0;
  }
  vblank_suppress = false;
  frame_done = true;
}

void Ppu::end_line() {
  // Uses the actual dot count, 341 or 340 after a skip, so the clock stays right across a short
  // line.
  line_clock += dot * dot_divider;
  dot = 0;
  if (++scanline > prerender_line) end_frame();
}

void Ppu::end_frame() {
  scanline = 0;
  line_hits_height_ = 0;
  ++frame;
  odd_frame = !odd_frame;
  // With a pre-render line of 261 this is 262 x 341 = 89,342 dots, which moves the phase on by 2
  // modulo 3, or by 1 when a dot was skipped.
  const uint32_t dots = (prerender_line + 1) * 341 - (dot_skipped ? 1 : 0);
  frame_phase = static_cast<uint8_t>((frame_phase + dots) % 3);
  dot_skipped = false;
  const uint32_t now = static_cast<uint32_t>(frame);
  for (int b = 0; b < 8; ++b) {
    if ((io_latch >> b) & 1) {
      // A set bit fades to 0 once 36 frames have passed since its last refresh. The unsigned
      // difference stays right when the 32-bit frame number wraps.
      if (now - latch_refresh[b] >= 36) io_latch = static_cast<uint8_t>(io_latch & ~(1u << b));
    }
  }
}

void Ppu::increment_x() {
  if ((v & 0x1F) == 31) {
    // Past column 31 the column returns to 0 and bit 10 flips to the horizontally neighbouring
    // nametable.
    v = static_cast<uint16_t>((v & ~0x1F) ^ 0x400);
  } else {
    ++v;
  }
}

void Ppu::increment_y() {
  if ((v & 0x7000) != 0x7000) {
    v = static_cast<uint16_t>(v + 0x1000);
    return;
  }
  v &= 0x0FFF;
  unsigned y = (v >> 5) & 31;
  // Row 29 is the last tile row, so leaving it flips the vertical nametable bit. A row of 30 or
  // 31, set through the registers, runs on to 31 and wraps without a flip.
  if (y == 29) {
    y = 0;
    v ^= 0x800;
  } else if (y == 31) {
    y = 0;
  } else {
    ++y;
  }
  v = static_cast<uint16_t>((v & ~0x3E0) | y << 5);
}

void Ppu::fetch_background(Mapper& board, uint32_t d) {
  if (d <= 256 || (d >= 321 && d <= 336)) {
    fetch_tile(board, d);
  } else if (d == 257) {
    reload_shifters();
    // Restores the column and the horizontal nametable bit from t, ready for the next line.
    v = static_cast<uint16_t>((v & 0xFBE0) | (t & 0x041F));
  } else if (d == 337) {
    reload_shifters();
    nt_byte = fetch(board, 0x2000 | (v & 0x0FFF), d);
  } else if (d == 339) {
    nt_byte = fetch(board, 0x2000 | (v & 0x0FFF), d);
  }
}

void Ppu::fetch_sprite(Mapper& board, uint32_t d, bool prerender) {
  const uint32_t rel = d - 257;
  // Repeated on each dot from 257 to 320, so a value written to $2003 in between does not last.
  oam_addr = 0;
  if (rel == 0) {
    sprite_count = prerender ? 8 : sprites_found;
    sprite0_line = sprite0_next;
  }
  // Each unit has eight dots: phases 0 and 2 fetch nametable bytes that are discarded, 4 and 6 the
  // two pattern planes. Dot 271 has rel 14, so it is unit 1, phase 6.
  const uint32_t phase = rel & 7;
  if (phase == 0 || phase == 2) {
    (void)fetch(board, 0x2000 | (v & 0x0FFF), d);
    return;
  }
  if (phase != 4 && phase != 6) return;

  const uint32_t i = rel >> 3;
  const uint8_t* s = &secondary_oam[i * 4];
  const uint8_t attr = s[2];
  const uint32_t line = prerender ? (scanline & 0xFF) : scanline;
  const unsigned addr = sprite_row_address(s[0], s[1], attr, line) | (phase == 6 ? 8 : 0);
  // The fetch is made even for an unused unit, and its byte zeroed afterwards, so that the board
  // still gets the access.
  uint8_t byte = fetch(board, addr & 0x3FFF, d);
  // On the pre-render line all eight units fetch; those out of range keep 0.
  const unsigned h = (ctrl & 0x20) ? 16 : 8;
  if (i >= sprite_count || (prerender && static_cast<uint16_t>(line - s[0]) >= h)) byte = 0;
  // Flipping once at load lets sprite_pixel take the leftmost pixel from bit 7 in every case.
  if (attr & 0x40) byte = reverse_bits(byte);
  if (phase == 4) {
    sprite_pattern_lo[i] = byte;
  } else {
    sprite_pattern_hi[i] = byte;
    sprite_attr[i] = attr;
    sprite_x[i] = s[3];
    // The counter just changed, so the planned number of quiet steps no longer holds.
    sprite_quiet_ = 0;
  }
}

void Ppu::evaluation_step(uint32_t d) { step_evaluation(d); }

// Sprite output for one pixel when some active unit still holds pattern
// bits: shifts the active units and gives the final pixel value.
[[gnu::noinline]] unsigned Ppu::sprite_pixel(uint32_t x, unsigned bg) {
  const bool show = (mask & 0x10) && (x >= 8 || (mask & 0x04));
  unsigned sprite = 0;
  bool behind = false;
  for (unsigned i = 0; i < 8; ++i) {
    if (!sprite_active[i]) continue;
    const uint8_t plo = sprite_pattern_lo[i];
    const uint8_t phi = sprite_pattern_hi[i];
    sprite_pattern_lo[i] = static_cast<uint8_t>(plo << 1);
    sprite_pattern_hi[i] = static_cast<uint8_t>(phi << 1);
    // Hidden or already covered units have been shifted by now; leaving the loop early would put
    // the later ones out of step.
    if (!show || sprite != 0) continue;
    const unsigned p = (plo >> 7) | (phi >> 7) << 1;
    if (p == 0) continue;
    sprite = 0x10 | (sprite_attr[i] & 3u) << 2 | p;
    behind = (sprite_attr[i] & 0x20) != 0;
    // The hit needs opaque pixels from both unit 0 and the background but ignores priority, so a
    // sprite behind the background still sets it.
    if (i == 0 && sprite0_line && (bg & 3) != 0 && x != 255) sprite0_hit = true;
  }
  // The first opaque unit alone decides. If it lies behind an opaque background, the background
  // shows even where a later unit in front overlaps.
  if (sprite != 0 && !(behind && (bg & 3) != 0)) return sprite;
  return bg;
}

// Steps all eight units at once: a waiting unit with X at 5 goes to 4, and one already at 0
// becomes active instead of counting.
[[gnu::noinline]] void Ppu::sprite_counter_step() {
  Lanes active = load_lanes(sprite_active.data());
  Lanes xs = load_lanes(sprite_x.data());
  const Lanes waiting = (active == 0);  // 0xFF in waiting lanes
  const Lanes zero = (xs == 0);
  xs += waiting & ~zero;  // adds 0xFF: counts down by one
  active |= waiting & zero & 1;
  std::memcpy(sprite_x.data(), &xs, 8);
  std::memcpy(sprite_active.data(), &active, 8);
  plan_sprite_counters();
}

// Plans the steps until the next unit starts.
void Ppu::plan_sprite_counters() {
  uint64_t all;
  std::memcpy(&all, sprite_active.data(), 8);
  // Each byte is 0 or 1, so the product carries nothing between lanes and turns every 1 into $FF.
  sprite_shown_ = all * 0xFF;
  sprite_waiting_ = (all ^ kLaneOnes);
  if (sprite_waiting_ == 0) {
    sprite_quiet_ = UINT32_MAX;
    return;
  }
#if defined(__SSE2__) && defined(__x86_64__)
  // The smallest counter of a waiting unit, active lanes read as $FF.
  __m128i x = _mm_cvtsi64_si128(static_cast<long long>(load8(sprite_x.data()) | sprite_shown_));
  // Each fold halves the bytes still to compare, from eight to four, two and one, leaving the
  // minimum in the lowest byte.
  x = _mm_min_epu8(x, _mm_srli_epi64(x, 32));
  x = _mm_min_epu8(x, _mm_srli_epi64(x, 16));
  x = _mm_min_epu8(x, _mm_srli_epi64(x, 8));
  sprite_quiet_ = static_cast<uint32_t>(_mm_cvtsi128_si32(x)) & 0xFF;
#else
  uint32_t quiet = UINT32_MAX;
  for (int i = 0; i < 8; ++i) {
    if (!sprite_active[i] && sprite_x[i] < quiet) quiet = sprite_x[i];
  }
  sprite_quiet_ = quiet;
#endif
}

// ---------------------------------------------------------------------------
// Registers

void Ppu::refresh_latch(uint8_t bits) {
  const uint32_t now = static_cast<uint32_t>(frame);
  for (int b = 0; b < 8; ++b) {
    if ((bits >> b) & 1) latch_refresh[b] = now;
  }
}

void Ppu::advance_v(Mapper& board) {
  // While rendering, an access to $2007 moves v by a column and a row at once, not by 1 or 32, and
  // the board is not told of the address.
  if (rendering()) {
    increment_x();
    increment_y();
  } else {
    v = static_cast<uint16_t>((v + ((ctrl & 0x04) ? 32 : 1)) & 0x7FFF);
    board.ppu_address_changed(v & 0x3FFF);
  }
}

void Ppu::write_register(uint8_t reg, uint8_t value, Mapper& board) {
  reg &= 7;
  board.ppu_register_written(reg, value);
  io_latch = value;
  refresh_latch(0xFF);
  switch (reg) {
    case 0:
      ctrl = value;
      t = static_cast<uint16_t>((t & 0xF3FF) | (value & 3) << 10);
      // Setting bit 7 while vblank is already on raises the output at once; clearing it lowers the
      // output.
      nmi_output = (value & 0x80) && vblank;
      break;
    case 1:
      mask = value;
      // Only the two rendering bits are delayed; mask itself changes now. Another write replaces a
      // waiting change and restarts the count.
      mask_change = MaskChange{static_cast<uint8_t>(value & 0x18), 3};
      break;
    case 2: break;
    case 3: oam_addr = value; break;
    case 4:
      if (rendering()) {
        // The value is not stored while rendering; the address only moves to the next group of
        // four, as from $05 to $08.
        oam_addr = static_cast<uint8_t>((oam_addr & 0xFC) + 4);
      } else {
        // Bits 2-4 of a sprite's attribute byte do not exist in OAM and read back as 0.
        oam[oam_addr] = (oam_addr & 3) == 2 ? (value & 0xE3) : value;
        ++oam_addr;
        line_hits_height_ = 0;
      }
      break;
    case 5:
      if (!write_toggle) {
        // The first write splits the X scroll: 125 gives fine X 5 and column 15.
        fine_x = value & 7;
        t = static_cast<uint16_t>((t & 0xFFE0) | value >> 3);
      } else {
        t = static_cast<uint16_t>((t & 0x8C1F) | (value & 7) << 12 | (value >> 3) << 5);
      }
      write_toggle = !write_toggle;
      break;
    case 6:
      if (!write_toggle) {
        t = static_cast<uint16_t>((t & 0x00FF) | (value & 0x3F) << 8);
      } else {
        t = static_cast<uint16_t>((t & 0x7F00) | value);
        // v takes the address only on the second write; the first changes t alone.
        v = t;
        if (!rendering()) board.ppu_address_changed(v & 0x3FFF);
      }
      write_toggle = !write_toggle;
      break;
    default: {
      const uint16_t addr = v & 0x3FFF;
      if (addr >= 0x3F00) {
        palette_ram[palette_index(addr)] = value & 0x3F;
      } else {
        board.ppu_write(addr, value, nametable_ram);
      }
      advance_v(board);
      break;
    }
  }
}

uint8_t Ppu::read_register(uint8_t reg, Mapper& board) {
  switch (reg & 7) {
    case 2: {
      uint8_t value = static_cast<uint8_t>(vblank << 7 | sprite0_hit << 6 | sprite_overflow << 5 | (io_latch & 0x1F));
      // Dot 1 has not run yet. On the pre-render line the two sprite flags it is about to clear
      // already read as 0; on the vblank line the read stops start_vblank from setting the flag.
      if (dot == 1) {
        if (scanline == prerender_line) value &= 0x9F;
        if (scanline == vblank_line) vblank_suppress = true;
      }
      vblank = false;
      write_toggle = false;
      nmi_output = false;
      io_latch = value;
      // Only the top three bits are driven; the lower five come from the latch and keep their age.
      refresh_latch(0xE0);
      return value;
    }
    case 4: {
      const uint8_t value = oam_data();
      io_latch = value;
      refresh_latch(0xFF);
      return value;
    }
    case 7: {
      const uint16_t addr = v & 0x3FFF;
      uint8_t value;
      if (addr >= 0x3F00) {
        const uint8_t grey = (mask & 1) ? 0x30 : 0x3F;
        value = static_cast<uint8_t>((io_latch & 0xC0) | (palette_ram[palette_index(addr)] & grey));
        // A palette read answers at once, but the buffer takes the nametable byte beneath: $3F05
        // loads from $2F05.
        read_buffer = board.ppu_read(static_cast<uint16_t>(addr - 0x1000), nametable_ram);
        io_latch = value;
        refresh_latch(0x3F);
      } else {
        value = read_buffer;
        // The caller gets the previous buffer. The address is saved because advance_v moves v
        // before the delayed read happens.
        pending_read = PendingRead{addr, 4};
        io_latch = value;
        refresh_latch(0xFF);
      }
      advance_v(board);
      return value;
    }
    default: return io_latch;
  }
}

uint8_t Ppu::oam_data() const {
  if (!rendering()) return oam[oam_addr];
  // dot is the next one to run, so the last finished is dot - 1, or 340 when a line has just
  // begun.
  const uint32_t e = dot == 0 ? 340 : dot - 1;
  const bool visible = scanline < 240;
  if (e >= 1 && e <= 64) return visible ? 0xFF : oam[oam_addr];
  if (e >= 65 && e <= 256) return visible ? oam_latch : oam[oam_addr];
  if (e >= 257 && e <= 320) {
    const uint32_t rel = e - 257;
    // Over a unit's eight dots its four bytes appear in turn and the last, X, is held: rel 12 is
    // unit 1, byte 3, index 7.
    const uint32_t m = (rel & 7) < 3 ? (rel & 7) : 3;
    return secondary_oam[(rel >> 3) * 4 + m];
  }
  return secondary_oam[0];
}

// Changes no state, unlike read_register: flags, write toggle, latch and v stay as they are, and
// $2007 gives the latch rather than the read buffer.
uint8_t Ppu::peek_register(uint8_t reg) const {
  switch (reg & 7) {
    case 2: return static_cast<uint8_t>(vblank << 7 | sprite0_hit << 6 | sprite_overflow << 5 | (io_latch & 0x1F));
    case 4: return oam[oam_addr];
    default: return io_latch;
  }
}

}  // namespace nes
