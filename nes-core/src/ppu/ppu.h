// The 2C02 picture processor, run one dot at a time by the bus.
//
// ppu.cpp holds the registers and the reference dot (`tick`), ppu_stretch*.cpp
// the path that runs many dots at once (`run`) with the same results,
// ppu_dot.h the steps of a dot that both take, and ppu_vector.h the vector
// helpers of the stretch path.
//
// The saved fields are public, in `PpuCarried` in record order; the picture
// (`PpuPicture`: the frame buffer, `frame_phase`, `dot_skipped`) and the
// stretch path's caches are not saved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/not_carried.h"
#include "common/types.h"
#include "mappers/fast_board.h"

namespace nes {

// A PPUMASK rendering-enable change on its way to `render_mask`.
struct MaskChange {
  uint8_t value = 0;
  uint8_t countdown = 0;
  bool operator==(const MaskChange&) const = default;
};

// A PPUDATA read whose byte reaches the read buffer a few dots later.
struct PendingRead {
  uint16_t address = 0;
  uint8_t countdown = 0;
  bool operator==(const PendingRead&) const = default;
};

// The picture processor's part of a save state, in record order. Compared
// whole: a field added here is compared without anyone listing it.
struct PpuCarried {
  uint8_t ctrl = 0;
  uint8_t mask = 0;
  uint8_t render_mask = 0;
  std::optional<MaskChange> mask_change;
  bool vblank = false;
  bool sprite0_hit = false;
  bool sprite_overflow = false;
  uint8_t oam_addr = 0;
  std::array<uint8_t, 256> oam{};
  std::array<uint8_t, 32> secondary_oam{};
  NametableRam nametable_ram{};
  std::array<uint8_t, 32> palette_ram{};
  uint16_t v = 0;
  uint16_t t = 0;
  uint8_t fine_x = 0;
  bool write_toggle = false;
  uint8_t read_buffer = 0;
  std::optional<PendingRead> pending_read;
  uint8_t io_latch = 0;
  std::array<uint32_t, 8> latch_refresh{};
  uint32_t scanline = 0;
  uint32_t dot = 0;
  uint64_t frame = 0;
  bool odd_frame = false;
  uint32_t prerender_line = 261;
  uint32_t vblank_line = 241;
  Region region = Region::Ntsc;
  bool vblank_suppress = false;
  uint8_t nt_byte = 0;
  uint8_t at_bits = 0;
  uint8_t pattern_lo = 0;
  uint8_t pattern_hi = 0;
  uint16_t bg_shift_lo = 0;
  uint16_t bg_shift_hi = 0;
  uint16_t at_shift_lo = 0;
  uint16_t at_shift_hi = 0;
  uint8_t eval_n = 0;
  uint8_t oam_latch = 0;
  uint8_t sprites_found = 0;
  uint8_t eval_m = 0;
  uint8_t eval_state = 3;
  bool sprite0_next = false;
  bool sprite0_line = false;
  uint8_t sprite_count = 0;
  std::array<uint8_t, 8> sprite_pattern_lo{};
  std::array<uint8_t, 8> sprite_pattern_hi{};
  std::array<uint8_t, 8> sprite_attr{};
  std::array<uint8_t, 8> sprite_x{};
  std::array<bool, 8> sprite_active{};
  bool frame_done = false;
  bool nmi_output = false;

  bool operator==(const PpuCarried&) const = default;
};

// The picture and what only draws it. Not in a save state: a load keeps
// the picture shown, restarts the colour-burst phase, and the bus sets the
// line's clock before each run.
struct PpuPicture {
  // 256x240 entries, row-major: NES colour | emphasis bits << 6. Allocated
  // once by the region constructor; empty in a default-built record (the
  // decode target of a save-state load).
  std::vector<uint16_t> frame_buffer;
  uint8_t frame_phase = 0;  // colour-burst phase of the current frame, 0..2
  bool dot_skipped = false;
  // PPU clock at which dot 0 of the current line began (set by the bus
  // before each run), and master ticks per dot (from the region): the time
  // stamps of the fetches of a board with `lazy_watch`.
  uint64_t line_clock = 0;
  uint64_t dot_divider = 4;
};

// Plans and tables of the stretch path, worked out from the saved fields
// (or marked stale) where they are used: a load starts them afresh.
struct PpuCaches {
 protected:
  // Plan of the sprite X counters, rebuilt whenever a unit starts or the
  // counters are loaded: counting steps left before the next unit starts,
  // 0x01 in each waiting lane, 0xFF in each active lane. A zero
  // `sprite_quiet_` forces a full step, so any code that writes `sprite_x`
  // or `sprite_active` only has to clear it.
  uint32_t sprite_quiet_ = 0;
  uint64_t sprite_waiting_ = 0;
  uint64_t sprite_shown_ = 0;
  // Frame-buffer entries of the 32 pixel values for the group renderer,
  // with the mask and palette they were made from (compared, so that no
  // writer of either has to know about the table: `colours_current`).
  std::array<uint16_t, 32> colours_{};
  // Two background pixels per entry: value (pair & 15) in the low half,
  // value (pair >> 4) in the high half.
  std::array<uint32_t, 256> colour_pairs_{};
  std::array<uint8_t, 32> colours_palette_{};
  // The sprite pixels of the groups being drawn (`lay_out_sprites`), laid
  // out in aligned words; room past dot 255 for the last unit's word.
  alignas(16) std::array<uint8_t, 272> sprite_row_{};
  // Bit k: a unit was laid out in word k of the row (it may still be 0).
  uint64_t sprite_words_ = 0;
  uint8_t colours_mask_ = 0;
  bool colours_valid_ = false;
  // A board's fetch tables for the line being drawn; fetches through them
  // (the background's, up to dot 255) not yet told, left to the report of
  // the sprite fetches that follow, and the extended-attribute byte after
  // them.
  const FetchTables* line_tables_ = nullptr;
  // Per visible line the sprites whose Y puts them in range (bit k for
  // sprite k), for sprites `line_hits_height_` lines high; 0: not made
  // (`fill_line_hits`). Room for a sprite at Y 239 sixteen lines high.
  uint8_t line_hits_height_ = 0;
  std::array<uint64_t, 255> line_hits_{};
  uint32_t held_fetches_ = 0;
  uint8_t held_latch_ = 0;
};

struct Ppu : PpuCarried, NotCarried<PpuPicture>, NotCarried<PpuCaches> {
  static constexpr int kWidth = 256;
  static constexpr int kHeight = 240;
  static constexpr size_t kFrameBufferSize = size_t{kWidth} * kHeight;  // 61,440

  // A record with every field zero and no frame buffer: a decode target,
  // never ticked.
  Ppu() = default;
  // Power-on state for the region, with a zero-filled frame buffer.
  explicit Ppu(Region r);

  // The saved fields compare; the picture and the caches do not.
  bool operator==(const Ppu&) const = default;

  // Processes one dot. Dots 1-256 of visible lines with rendering on take
  // the inline path; everything else, including the delayed register
  // effects, goes through `tick_slow`.
  void tick(Mapper& board) {
    const uint32_t d = dot;
    if (!(int(mask_change.has_value()) | int(pending_read.has_value())) && scanline < 240 && d - 1 < 256 &&
        render_mask != 0) [[likely]] {
      visible_dot(board, d);
      dot = d + 1;
      return;
    }
    tick_slow(board);
  }
  // Runs `dots` dots; stretches of visible dots and of idle VBlank dots take
  // faster paths than one `tick` each.
  void run(uint32_t dots, Mapper& board);
  // CPU read of $2000 + reg (reg 0..7).
  uint8_t read_register(uint8_t reg, Mapper& board);
  // CPU write of $2000 + reg; tells the board first.
  void write_register(uint8_t reg, uint8_t value, Mapper& board);
  // What a read of $2000 + reg would give, with no side effect.
  uint8_t peek_register(uint8_t reg) const;

  // Console reset: control registers, the write toggle, the read buffer and
  // the NMI output go back to zero; memories, scroll and beam position stay.
  void reset();
  // Takes every saved field from a decoded record; keeps the frame buffer
  // and restarts the colour-burst phase.
  void restore_state(const Ppu& decoded);

  // Rendering counts as on: enabled bits in force on a visible or the
  // pre-render line.
  bool rendering() const { return render_mask != 0 && (scanline < 240 || scanline == prerender_line); }
  // Palette RAM index for a PPU address, with the shared backdrop entries.
  static unsigned palette_index(unsigned addr) {
    unsigned i = addr & 0x1F;
    return (i & 0x13) == 0x10 ? (i & 0x0C) : i;
  }

 private:
  // The reference dot (ppu.cpp).
  void tick_slow(Mapper& board);
  void delayed_updates(Mapper& board);
  void visible_dot(Mapper& board, uint32_t d);
  void blank_dot(uint32_t d);
  void tick_other(Mapper& board);
  void tick_prerender(Mapper& board);
  void start_vblank();
  void end_line();
  void end_frame();
  void increment_x();
  void increment_y();
  void fetch_background(Mapper& board, uint32_t d);
  void fetch_sprite(Mapper& board, uint32_t d, bool prerender);
  [[gnu::noinline]] void evaluation_step(uint32_t d);
  unsigned sprite_pixel(uint32_t x, unsigned bg);
  void sprite_counter_step();
  void plan_sprite_counters();
  void refresh_latch(uint8_t bits);
  // Its steps that the stretch path takes too (ppu_dot.h).
  void render_dot(uint32_t d);
  void draw_dot(Mapper& board, uint32_t d);
  uint16_t blank_colour() const;
  uint64_t step_sprite_counters();
  void shift_background();
  void reload_shifters();
  void shift_and_reload(unsigned k);
  void fetch_tile(Mapper& board, uint32_t d);
  unsigned sprite_row_address(uint8_t y, uint8_t tile, uint8_t attr, uint32_t line) const;
  void begin_evaluation();
  void evaluate_sprites(uint32_t d);
  void step_evaluation(uint32_t d);
  void sprite_copied();

  // The stretch path (ppu_stretch.cpp): a visible line's dots 1-256, its
  // sprite fetches and its tail, through the board's pages or tables.
  // `fetches_follow`: the line's sprite fetches run right after a stretch
  // that ends at dot 257.
  void visible_run(Mapper& board, uint32_t from, uint32_t to, bool fetches_follow);
  void blank_run(uint32_t from, uint32_t to);
  bool colours_current() const;
  void fill_colours();
  // Background memory of a stretch: the four nametable quarters and the
  // four 1 KB pages of the background pattern table.
  // From a watching board's fetch tables `ext` may be set: it gives each
  // tile its pattern bank and palette.
  struct BackgroundPages {
    const uint8_t* nametable[4];
    const uint8_t* pattern[4];
    const uint8_t* ext;
    const uint8_t* const* ext_banks;
    unsigned ext_latch;
    // The board watches the pattern fetches of the tiles with
    // ((name ^ names_xor) & names_mask) == 0 on this row.
    bool watch_names;
    unsigned names_mask;
    unsigned names_xor;
    bool watched(unsigned name) const { return ((name ^ names_xor) & names_mask) == 0; }
  };
  bool background_pages(const Mapper& board, BackgroundPages& p) const;
  [[gnu::noinline]] bool table_pages(Mapper& board, BackgroundPages& p, uint32_t d);
  [[gnu::noinline]] bool line_start_pages(Mapper& board, BackgroundPages& p);
  const FetchTables* fetch_tables(Mapper& board, uint32_t d);
  void pages_from_tables(const FetchTables& t, BackgroundPages& p) const;
  void tables_read(Mapper& board, uint32_t last_dot, uint32_t count, uint16_t last_addr, unsigned latch,
                   uint8_t repeats = 0);
  uint32_t sprite_fetch_run(Mapper& board, bool tail_follows);
  void sprite_unit_from_pages(const Mapper& board, unsigned i);
  void sprite_units_watched(Mapper& board, bool tail_follows, unsigned used);
  void sprite_units_pulsed(Mapper& board);
  bool sprite_fetch_tables(Mapper& board, bool tail_follows);
  void sprite_fetch_span(Mapper& board, uint32_t from, uint32_t to);
  uint8_t sprite_row_fetch(Mapper& board, uint16_t a, uint32_t d, bool used);
  void line_tail_run(Mapper& board);
  void line_tail_watched(Mapper& board);
  void take_tail_tile();
  bool line_tail_tables(Mapper& board);
  void tail_from_tables(Mapper& board, const FetchTables* t, uint32_t untold, unsigned latch);
  bool line_tail_pages(const Mapper& board);
  void line_tail_fetches(Mapper& board, bool named);

  // Dots 1-256 eight at a time (ppu_stretch_groups.cpp).
  void render_group(Mapper& board, uint32_t d, uint64_t sprites);
  template <bool kSprites, bool kExt>
  [[gnu::noinline]] void render_groups(BackgroundPages& p, uint32_t d, uint32_t end, const uint8_t* sprites);
  void render_watched_groups(Mapper& board, BackgroundPages& p, uint32_t d, uint32_t span, const uint8_t* sprites);
  static uint32_t watched_names(const BackgroundPages& p, const uint8_t* row);
  void write_background(uint32_t nibbles, uint16_t* out) const;
  void output_group(uint32_t nibbles, uint64_t sprites, uint16_t* out);
  void render_last_group(const BackgroundPages& p);
  void last_tile_from_pages(const BackgroundPages& p);
  void last_group_dots(Mapper& board, const BackgroundPages& p, uint16_t last, uint32_t untold);

  // The sprite units and the evaluation over a stretch
  // (ppu_stretch_sprites.cpp).
  bool lay_out_sprites(uint32_t from, uint32_t span);
  void step_sprite_units(uint32_t k);
  void count_sprite_units(uint32_t k);
  bool sprites_in_last_group() const;
  void evaluate_run(uint32_t from, uint32_t to);
  // Which sprites are in range for the line, by the byte read as Y, worked
  // out at most once per byte for the scans of an evaluation run.
  struct OamRange {
    const std::array<uint8_t, 256>& oam;
    uint32_t line;
    unsigned h;
    unsigned have = 0;
    uint64_t bits[4] = {};
    uint64_t sprites(unsigned phase);
  };
  bool evaluate_line(OamRange& in_range);
  void fill_line_hits(unsigned h);

  // A rendering fetch at dot `d`. Boards whose read has no side effect are read
  // through their peek, saving the forwarding call.
  // The others are read through their page tables where they have them.
  // The board's fast part reads fetches through its tables, or takes
  // pairs of A12 edges as one pulse.
  static bool tables_on(const Mapper& board) {
    const FastBoard* fast = board.fast();
    return fast != nullptr && fast->caps().fetch_tables;
  }
  static bool a12_pairs_on(const Mapper& board) {
    const FastBoard* fast = board.fast();
    return fast != nullptr && fast->caps().a12_filter;
  }
  [[gnu::always_inline]] uint8_t fetch(Mapper& board, unsigned addr, uint32_t d) {
    const auto a = static_cast<uint16_t>(addr);
    if (board.uses().ppu_watch && ((a ^ board.watch_xor) & board.watch_mask) == 0) {
      board.fetch_clock.at = line_clock + (d + 1) * dot_divider;
      return board.ppu_read(a, nametable_ram);
    }
    return unwatched_fetch(board, a);
  }
  // A fetch that the board need not see.
  [[gnu::always_inline]] uint8_t unwatched_fetch(const Mapper& board, uint16_t a) const {
    if (a < 0x2000) {
      if (const uint8_t* page = board.chr_pages()[a >> 10]) return page[a & 0x3FF];
    } else if (const int offset = board.nametable_pages()[(a >> 10) & 3]; offset >= 0) {
      return nametable_ram[static_cast<unsigned>(offset) | (a & 0x3FFu)];
    }
    return board.ppu_peek(a, nametable_ram);
  }
  void advance_v(Mapper& board);
  uint8_t oam_data() const;
};

}  // namespace nes
