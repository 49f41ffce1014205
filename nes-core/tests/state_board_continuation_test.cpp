// Every board through save states taken while a program drives it: a
// machine loaded from an image continues exactly like the machine the image
// was taken from. A register, counter or flag that the board's record
// leaves out shows here, unlike in a machine that takes back an image it
// wrote itself a moment ago.
//
// The cartridge's every PRG and CHR bank holds different bytes. The board
// is surveyed first on a board of its own: where its registers are (a
// write moves what can be seen of it), and which writes start its sound or
// raise its IRQ. A program in work RAM then writes those registers, reads
// the banks into a running sum, stores into PRG RAM and takes IRQs while
// the picture processor renders and the audio processor plays. The machine
// is saved at eight points, half of them at a frame's end; each image is
// loaded into a fresh machine and into a twin of the original that ran a
// frame or two ahead first (as run-ahead does), and both then run beside
// the original: the same CPU and IRQ line after every instruction for a
// while, then the same picture, samples and images at the next frame ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "cart_fixture.h"
#include "core/nes.h"
#include "line_fetches.h"
#include "mappers/boards.h"
#include "ram_program.h"

namespace nes::state_board_continuation_test {
namespace {

using testing::Code;
using testing::RegisterWrite;

// 16 banks of 8 KB and 128 of 1 KB of bytes from a generator seeded by the
// number (one cheap enough for an unoptimised build), and 8 KB of battery
// PRG RAM.
Cartridge random_cartridge(uint16_t mapper) {
  Cartridge c = testing::random_cartridge(mapper, 0, 0);
  uint64_t x = mapper * 0x9E3779B97F4A7C15ull + 1;
  for (std::vector<uint8_t>* rom : {&c.prg_rom, &c.chr_rom}) {
    rom->resize(128 * 1024);
    uint8_t* bytes = rom->data();
    for (size_t i = 0; i < rom->size(); ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      bytes[i] = static_cast<uint8_t>(x >> 56);
    }
  }
  c.header.prg_rom_size = c.prg_rom.size();
  c.header.chr_rom_size = c.chr_rom.size();
  c.header.chr_ram_size = 0;
  return c;
}

// Register writes that set something going: a few writes, then a run of
// writes to a select and a data register (none when `count` is 0), where
// `select` takes `count`, `count` - 1, .., 1 and `data` takes `value`
// after each, or with `varied` the select's value XOR `value` (so that a
// table written through the port is not all one byte).
struct SetUp {
  std::vector<RegisterWrite> writes;
  uint16_t select = 0;
  uint16_t data = 0;
  uint8_t value = 0;
  uint8_t count = 0;
  bool varied = false;
  // For an IRQ set-up: the CPU cycles after it to the line's rise.
  uint32_t cycles = 0;

  template <class Write>
  void make(Write&& write) const {
    for (const RegisterWrite& w : writes) write(w.addr, w.value);
    for (unsigned n = count; n != 0; --n) {
      write(select, static_cast<uint8_t>(n));
      write(data, static_cast<uint8_t>(varied ? n ^ value : value));
    }
  }
};

// What the program needs to know of the board, found by trying writes on a
// board of its own.
struct Survey {
  // One address of each register (aliases left out).
  std::vector<uint16_t> registers;
  // Set-ups after which the board's sound level moves, and after which its
  // IRQ line rises, within a few thousand ticks (a frame or two where
  // nothing sooner is found).
  std::vector<SetUp> sound;
  std::vector<SetUp> irq;
};

// Bank and IRQ values: small ones select the low banks.
uint8_t random_value(std::mt19937& rng) { return static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 8 : rng()); }

// The addresses tried, where the boards decode their registers: every
// byte of the first quarter of each page of $4020-$5FFF; in $6000-$FFFF
// the first 16 bytes of each page and those with only A4-A7 set, and in
// $6000-$7FFF the last 16 too.
bool tried(unsigned addr) {
  const unsigned low = addr & 0xFF;
  if (addr < 0x6000) return low < 0x40;
  return low < 0x10 || (low & 0x0F) == 0 || (addr < 0x8000 && low >= 0xF0);
}

// What a program can see of the board, into `out`: its record, its
// nametable arrangement, its pages, a byte of each 4 KB it answers for on
// either side and of each 1 KB of $4800-$5FFF (where counters are read).
// A register the record leaves out still shows where it maps or reads.
void view(const Mapper& board, const NametableRam& nt, std::string& out) {
  const std::vector<uint8_t> record = board.save_state();
  out.assign(record.begin(), record.end());
  const auto put = [&](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(board.board().mirroring);
  const BoardPages& pages = board.pages();
  for (unsigned i = 0; i < 4; ++i) {
    put(pages.prg[i]);
    put(pages.ram_read[i]);
    put(pages.ram_write[i]);
    put(pages.picture.nametable[i]);
  }
  for (const uint8_t* page : pages.picture.chr) put(page);
  const auto put_peek = [&](unsigned addr) {
    const std::optional<uint8_t> byte = board.cpu_peek(static_cast<uint16_t>(addr));
    out += byte ? static_cast<char>(*byte) : '\0';
    out += byte ? '\1' : '\0';
  };
  for (unsigned addr = 0x4800; addr < 0x6000; addr += 0x400) put_peek(addr);
  for (unsigned addr = 0x6123; addr <= 0xFFFF; addr += 0x1000) put_peek(addr);
  for (unsigned addr = 0x0321; addr < 0x3000; addr += 0x400)
    out += static_cast<char>(board.ppu_peek(static_cast<uint16_t>(addr), nt));
}

// A board of its own for the survey, taken back to its first state
// between tries.
struct ProbeBoard {
  std::unique_ptr<Mapper> board;
  NametableRam nt{};
  std::vector<uint8_t> start;
  Mirroring start_mirroring = Mirroring::Horizontal;

  ProbeBoard(const Cartridge& cart, std::mt19937& rng) : board(testing::board_for(cart)) {
    for (uint8_t& b : nt) b = static_cast<uint8_t>(rng());
    if (!board) return;
    start = board->save_state();
    start_mirroring = board->board().mirroring;
  }
  void restart() {
    board->board_mut().mirroring = start_mirroring;
    EXPECT_TRUE(board->load_state(start).has_value());
  }
};

// One address of each register: where a write, of a value or of its
// complement, moves what can be seen, in a first pass over the addresses
// tried and a second over the 2 KB blocks that had some, after some ticks
// (a write may move something only once others have set it up and time has
// passed: a reload from a latch). Of addresses that leave the same board
// from the same start after the same writes, the first: after one write
// and after five of values below $80 (a serial port takes its register
// with the fifth, and resets on bit 7), and after one write of a value
// with bit 7 set, of $FF and of $00 (an enable bit shows only when set).
std::vector<uint16_t> find_registers(ProbeBoard& probe, std::mt19937& rng) {
  Mapper& board = *probe.board;
  std::string seen;
  std::string now;
  view(board, probe.nt, seen);
  const auto moved = [&] {
    view(board, probe.nt, now);
    std::swap(now, seen);
    return now != seen;
  };
  std::vector<bool> found(0x10000);
  std::vector<bool> block_found(32);
  for (int pass = 0; pass < 2; ++pass) {
    // Counters set going by the first pass move away from their latches.
    for (int i = 0; pass > 0 && i < 1000; ++i) board.cpu_tick();
    (void)moved();
    const std::vector<bool> blocks = block_found;
    for (unsigned addr = 0x4020; addr <= 0xFFFF; ++addr) {
      if (!tried(addr) || found[addr] || (pass > 0 && !blocks[addr >> 11])) continue;
      const auto value = static_cast<uint8_t>(rng());
      for (const uint8_t v : {value, static_cast<uint8_t>(~value)}) {
        board.cpu_write(static_cast<uint16_t>(addr), v);
        if (moved()) {
          found[addr] = true;
          block_found[addr >> 11] = true;
          break;
        }
      }
    }
  }
  std::array<uint8_t, 6> values{};
  for (uint8_t& v : values) v = static_cast<uint8_t>(rng() & 0x7F);
  values[5] |= 0x80;
  // A block where the board decodes few address lines holds hundreds of
  // aliases: its first 32 (where a register found at one address alone
  // lies) and 32 more drawn at random show each register it has.
  std::vector<uint16_t> candidates;
  for (unsigned block = 0; block < 32; ++block) {
    std::vector<uint16_t> in_block;
    for (unsigned addr = block << 11; addr < (block + 1) << 11; ++addr) {
      if (found[addr]) in_block.push_back(static_cast<uint16_t>(addr));
    }
    if (in_block.size() > 64) {
      std::shuffle(in_block.begin() + 32, in_block.end(), rng);
      in_block.resize(64);
      std::sort(in_block.begin(), in_block.end());
    }
    candidates.insert(candidates.end(), in_block.begin(), in_block.end());
  }
  std::vector<uint16_t> out;
  std::vector<std::string> kinds;
  for (const uint16_t addr : candidates) {
    std::string kind;
    probe.restart();
    for (size_t i = 0; i < 5; ++i) {
      board.cpu_write(addr, values[i]);
      if (i == 0 || i == 4) {
        view(board, probe.nt, now);
        kind += now;
      }
    }
    for (const uint8_t v : {values[5], uint8_t{0xFF}, uint8_t{0x00}}) {
      probe.restart();
      board.cpu_write(addr, v);
      view(board, probe.nt, now);
      kind += now;
    }
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) continue;
    kinds.push_back(std::move(kind));
    out.push_back(addr);
  }
  return out;
}

// Set-ups that start the sound or raise the IRQ, a few of each, into
// `survey`: random ones and every register in turn, then for sound runs
// over pairs of registers, as a select and a data port take them.
void find_set_ups(ProbeBoard& probe, Survey& survey, std::mt19937& rng) {
  Mapper& board = *probe.board;
  const bool sound = board.uses().audio;
  const bool irq = board.uses().irq;
  const std::vector<uint16_t>& regs = survey.registers;
  if (regs.empty() || (!sound && !irq)) return;
  const auto reg = [&] { return regs[rng() % regs.size()]; };
  const auto byte = [&] { return static_cast<uint8_t>(rng()); };
  std::vector<SetUp> tries(120);
  for (SetUp& t : tries) {
    for (unsigned n = 1 + rng() % 4; n != 0; --n) t.writes.push_back({reg(), byte()});
    if (rng() % 2 == 0) t = {t.writes, reg(), reg(), byte(), static_cast<uint8_t>(1 + rng() % 255)};
  }
  // Every register in turn, twice over where that stays short.
  std::vector<SetUp> sweeps(regs.size() <= 48 ? 20 : 0);
  const size_t passes = regs.size() <= 24 ? 2 : 1;
  for (SetUp& sweep : sweeps) {
    for (size_t pass = 0; pass < passes; ++pass) {
      std::vector<RegisterWrite> writes;
      for (const uint16_t addr : regs) writes.push_back({addr, random_value(rng)});
      std::shuffle(writes.begin(), writes.end(), rng);
      sweep.writes.insert(sweep.writes.end(), writes.begin(), writes.end());
    }
  }
  tries.insert(tries.end(), sweeps.begin(), sweeps.end());
  std::shuffle(tries.begin(), tries.end(), rng);
  std::vector<SetUp> runs;
  if (sound) {
    const size_t per_pair = std::max<size_t>(3, 300 / (regs.size() * regs.size()));
    for (const uint16_t select : regs) {
      for (const uint16_t data : regs) {
        for (size_t i = 0; i < per_pair; ++i)
          runs.push_back({{}, select, data, byte(), static_cast<uint8_t>(16 + rng() % 240), i % 2 == 1});
      }
    }
    std::shuffle(runs.begin(), runs.end(), rng);
  }
  // Whether the level moves within `sound_lines` lines (and moves back:
  // two moves) and whether the IRQ line rises within `irq_lines`, with
  // their fetches while the IRQ is watched where `rendered` (170 fetches
  // come with a line's 113 CPU cycles, two to three).
  constexpr size_t kEnough = 4;
  constexpr int kMoves = 2;
  const auto evaluate = [&](const SetUp& t, int sound_lines, int irq_lines, bool rendered) {
    probe.restart();
    board.ppu_register_written(0, 0x08);
    board.ppu_register_written(1, 0x18);
    t.make([&](uint16_t addr, uint8_t value) { board.cpu_write(addr, value); });
    float level = board.audio_sample();
    int moves = 0;
    bool irq_rose = false;
    uint32_t cycles = 0;
    for (int line = 0;; ++line) {
      const bool for_sound = line < sound_lines && moves < kMoves;
      const bool for_irq = line < irq_lines && !irq_rose;
      if (!for_sound && !for_irq) break;
      const auto tick = [&] {
        board.cpu_tick();
        if (for_sound && board.audio_sample() != level) {
          level = board.audio_sample();
          ++moves;
        }
        if (for_irq && !irq_rose) {
          irq_rose = board.irq();
          cycles += irq_rose ? 0 : 1;
        }
      };
      if (rendered && for_irq) {
        int fetches = 0;
        testing::fetch_line(board, probe.nt, static_cast<unsigned>(line), [&] {
          if (++fetches % 3 != 0) tick();
        });
      } else {
        for (int i = 0; i < 113; ++i) tick();
      }
    }
    if (moves >= kMoves) survey.sound.push_back(t);
    if (irq_rose) {
      survey.irq.push_back(t);
      survey.irq.back().cycles = cycles;
    }
  };
  // An envelope may wait for its sequencer's first step (some 7,500
  // cycles) before the level moves, and a slow pulse as long again.
  for (const SetUp& t : tries) {
    const bool for_sound = sound && survey.sound.size() < kEnough;
    const bool for_irq = irq && survey.irq.size() < kEnough;
    if (!for_sound && !for_irq) break;
    evaluate(t, for_sound ? 144 : 0, for_irq ? 40 : 0, true);
  }
  // A port sets a channel going at once.
  for (size_t i = 0; i < std::min<size_t>(runs.size(), 1500) && survey.sound.size() < kEnough; ++i)
    evaluate(runs[i], 16, 0, false);
  // A CPU-cycle counter may run for a frame or two before it raises the
  // line: some set-ups again, over longer, until one does. First those
  // that set every register, then runs over pairs that write all bits set
  // (every enable on, the longest count), then the rest.
  if (irq && survey.irq.empty()) {
    std::vector<SetUp> ones;
    for (const uint16_t select : regs) {
      for (const uint16_t data : regs) ones.push_back({{}, select, data, 0xFF, 0xFF});
    }
    std::shuffle(ones.begin(), ones.end(), rng);
    for (const std::vector<SetUp>* more : {&ones, &runs, &tries})
      sweeps.insert(sweeps.end(), more->begin(), more->end());
    for (size_t i = 0; i < std::min<size_t>(sweeps.size(), 256) && survey.irq.empty(); ++i)
      evaluate(sweeps[i], 0, 600, false);
  }
}

Survey survey_board(const Cartridge& cart, std::mt19937& rng) {
  Survey survey;
  ProbeBoard probe(cart, rng);
  if (!probe.board) return survey;
  survey.registers = find_registers(probe, rng);
  find_set_ups(probe, survey, rng);
  return survey;
}

// A register to write, now and then any address at all.
uint16_t pick(const Survey& survey, std::mt19937& rng) {
  if (survey.registers.empty() || rng() % 10 == 0) return static_cast<uint16_t>(0x4020 + rng() % (0x10000 - 0x4020));
  return survey.registers[rng() % survey.registers.size()];
}

struct Program {
  Code code;
  uint16_t entry = 0;
};

void put_write(Code& c, uint16_t addr, uint8_t value) {
  c.put({0xA2, value});  // LDX #value
  c.abs(0x8E, addr);     // STX addr
}

// Where a varied run keeps the running sum while it needs A.
constexpr uint8_t kSavedSum = 0x10;

void put_set_up(Code& c, const SetUp& set_up) {
  for (const RegisterWrite& w : set_up.writes) put_write(c, w.addr, w.value);
  if (set_up.count == 0) return;
  if (set_up.varied) c.put({0x85, kSavedSum});  // STA saved
  c.put({0xA0, set_up.count});                  // LDY #count
  const uint16_t back = c.here();
  c.abs(0x8C, set_up.select);  // STY select
  if (set_up.varied) {
    c.put({0x98, 0x49, set_up.value});  // TYA, EOR #value
    c.abs(0x8D, set_up.data);           // STA data
  } else {
    put_write(c, set_up.data, set_up.value);
  }
  c.put({0x88});                                // DEY
  c.branch_back(0xD0, back);                    // BNE
  if (set_up.varied) c.put({0xA5, kSavedSum});  // LDA saved
}

// A wait of about `outer` x `inner` x 5 CPU cycles (an inner count of 0
// is 256).
void put_wait(Code& c, uint8_t outer, uint8_t inner) {
  c.put({0xA2, outer});  // LDX #outer
  const uint16_t outer_loop = c.here();
  c.put({0xA0, inner});  // LDY #inner
  const uint16_t inner_loop = c.here();
  c.put({0x88});  // DEY
  c.branch_back(0xD0, inner_loop);
  c.put({0xCA});  // DEX
  c.branch_back(0xD0, outer_loop);
}

// An IRQ set-up, then a wait with IRQs taken until the line should have
// risen, with no register write to stop it.
void put_irq_set_up(Code& c, const SetUp& set_up) {
  put_set_up(c, set_up);
  c.put({0x58});  // CLI
  put_wait(c, static_cast<uint8_t>(std::min<uint32_t>(255, 1 + set_up.cycles / 1280)), 0);
}

// The set-up that takes the fewest bytes of program.
const SetUp& shortest(const std::vector<SetUp>& set_ups) {
  return *std::min_element(set_ups.begin(), set_ups.end(), [](const SetUp& a, const SetUp& b) {
    const auto bytes = [](const SetUp& t) { return t.writes.size() * 5 + (t.count == 0 ? 0 : t.varied ? 18 : 13); };
    return bytes(a) < bytes(b);
  });
}

// One step of the program's loop.
void put_step(Code& c, const Survey& survey, std::mt19937& rng) {
  const unsigned kind = rng() % 100;
  if (kind < 30) {
    put_write(c, pick(survey, rng), random_value(rng));
  } else if (kind < 38) {
    c.abs(0x8D, pick(survey, rng));  // STA addr: the sum, different every pass
  } else if (kind < 42) {
    // A few values to one address, as a serial port takes them.
    const uint16_t addr = pick(survey, rng);
    for (unsigned n = 2 + rng() % 5; n != 0; --n) put_write(c, addr, random_value(rng));
  } else if (kind < 45) {
    // A run of values to one address, as a data port takes them.
    c.put({0xA0, static_cast<uint8_t>(2 + rng() % 63)});  // LDY #n
    const uint16_t back = c.here();
    c.abs(0x8C, pick(survey, rng));  // STY addr
    c.put({0x88});                   // DEY
    c.branch_back(0xD0, back);       // BNE
  } else if (kind < 48) {
    if (!survey.sound.empty()) put_set_up(c, survey.sound[rng() % survey.sound.size()]);
  } else if (kind < 51) {
    if (!survey.irq.empty()) put_irq_set_up(c, survey.irq[rng() % survey.irq.size()]);
  } else if (kind < 71) {
    // Up to 255 bytes of a bank into the sum.
    const uint16_t base = rng() % 4 == 0 ? 0x6000 + rng() % 0x1F00 : 0x8000 + rng() % 0x7F00;
    c.put({0xA0, static_cast<uint8_t>(8 + rng() % 248)});  // LDY #n
    const uint16_t back = c.here();
    c.abs(0x79, base);  // ADC base,Y
    c.put({0x88});      // DEY
    c.branch_back(0xD0, back);
  } else if (kind < 78) {
    // One read, with whatever side effect it has.
    c.abs(0x6D, rng() % 2 == 0 ? pick(survey, rng) : 0x4020 + rng() % 0x3FE0);  // ADC addr
  } else if (kind < 85) {
    c.abs(0x8D, 0x6000 + rng() % 0x2000);  // STA into PRG RAM
  } else if (kind < 96) {
    c.put({0x58});  // CLI
  } else {
    // A wait of up to a few lines.
    const auto lines = static_cast<uint8_t>(1 + rng() % 12);
    put_wait(c, lines, static_cast<uint8_t>(rng()));
  }
}

// The handlers, then set-up (rendering with NMIs, sprites from $1000; a
// pulse, the triangle, the noise and a looping DMC sample read from the PRG
// banks; no frame IRQ), then a loop of random steps up to the end of work
// RAM. A holds a running sum of what the program reads.
Program board_program(const Survey& survey, std::mt19937& rng) {
  std::vector<RegisterWrite> acks(rng() % 4);
  for (auto& w : acks) w = {pick(survey, rng), random_value(rng)};
  Program p{testing::handlers(acks), 0};
  Code& c = p.code;
  p.entry = c.here();
  c.put({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI, CLD, LDX #$FF, TXS
  const auto store = [&](uint16_t addr, uint8_t value) {
    c.put({0xA9, value});  // LDA #value
    c.abs(0x8D, addr);     // STA addr
  };
  store(0x4017, 0x40);
  store(0x2000, 0x88);
  store(0x2001, 0x1E);
  store(0x4015, 0x0F);
  store(0x4000, 0xBF);
  store(0x4002, static_cast<uint8_t>(rng()));
  store(0x4003, 0x09);
  store(0x4008, 0xFF);
  store(0x400A, static_cast<uint8_t>(rng()));
  store(0x400B, 0x08);
  store(0x400C, 0x34);
  store(0x400E, 0x05);
  store(0x400F, 0x08);
  store(0x4010, 0x4D);
  store(0x4012, static_cast<uint8_t>(rng()));
  store(0x4013, 0xFF);
  store(0x4015, 0x1F);
  const uint16_t loop = c.here();
  // Each pass starts the sound and the IRQ as the survey found them, so
  // that whatever random writes stopped last pass goes again.
  if (!survey.sound.empty()) put_set_up(c, shortest(survey.sound));
  if (!survey.irq.empty()) put_irq_set_up(c, shortest(survey.irq));
  constexpr size_t kEnd = 0x0800 - 3;  // room for the jump back
  for (int misses = 0; misses < 8;) {
    Code step{c.here(), {}};
    put_step(step, survey, rng);
    if (step.here() > kEnd) {
      ++misses;
      continue;
    }
    c.bytes.insert(c.bytes.end(), step.bytes.begin(), step.bytes.end());
  }
  c.abs(0x4C, loop);  // JMP loop
  return p;
}

std::unique_ptr<Nes> machine(const Cartridge& cart) {
  auto board = testing::board_for(cart);
  if (!board) return nullptr;
  return std::make_unique<Nes>(Region::Ntsc, std::move(board), 0);
}

// The machine for the test cartridge, at the program's start.
std::unique_ptr<Nes> started(const Cartridge& cart, const Program& program, uint32_t seed) {
  auto nes = machine(cart);
  if (!nes) return nullptr;
  testing::fill_picture(*nes, seed);
  testing::load_program(*nes, program.code, program.entry);
  return nes;
}

::testing::AssertionResult same_cpu_and_line(const Nes& a, const Nes& b) {
  const Cpu& x = a.cpu;
  const Cpu& y = b.cpu;
  if (x.pc != y.pc || x.a != y.a || x.x != y.x || x.y != y.y || x.s != y.s || x.p != y.p) {
    const auto regs = [](const Cpu& c) {
      char text[48];
      std::snprintf(text, sizeof text, "PC $%04X A $%02X X $%02X Y $%02X S $%02X P $%02X", c.pc, c.a, c.x, c.y, c.s,
                    c.p);
      return std::string(text);
    };
    return ::testing::AssertionFailure() << "the CPU registers differ: " << regs(x) << " / " << regs(y);
  }
  if (a.bus.cpu_cycles != b.bus.cpu_cycles) return ::testing::AssertionFailure() << "the cycle counts differ";
  if (a.bus.board->irq() != b.bus.board->irq())
    return ::testing::AssertionFailure() << "the IRQ line differs: " << a.bus.board->irq() << " / "
                                         << b.bus.board->irq();
  return ::testing::AssertionSuccess();
}

template <class T>
size_t first_difference(const std::vector<T>& a, const std::vector<T>& b) {
  return static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

// Rows from `first_row` on; those above it may still show the picture from
// before a load.
::testing::AssertionResult same_picture(const Nes& a, const Nes& b, size_t first_row) {
  const auto& x = a.bus.ppu.frame_buffer;
  const auto& y = b.bus.ppu.frame_buffer;
  for (size_t at = first_row * 256; at < x.size(); ++at) {
    if (x[at] != y[at]) return ::testing::AssertionFailure() << "the picture differs from row " << at / 256 << " on";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_sound(const Nes& a, const Nes& b) {
  const auto& x = a.bus.apu.samples;
  const auto& y = b.bus.apu.samples;
  if (x == y) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the sound differs from sample " << first_difference(x, y) << " of "
                                       << x.size() << " on";
}

// The board's record ends the image: a difference there is named so.
::testing::AssertionResult same_images(const Nes& a, const Nes& b) {
  const std::vector<uint8_t> x = a.save_state();
  const std::vector<uint8_t> y = b.save_state();
  if (x == y) return ::testing::AssertionSuccess();
  const size_t at = first_difference(x, y);
  const size_t record = x.size() - a.bus.board->save_state().size();
  auto failure = ::testing::AssertionFailure() << "the images differ from byte " << at << " of " << x.size();
  if (at >= record) failure << " (the board's record, byte " << at - record << ")";
  return failure;
}

// Save points: each after the frames compared for the one before (two
// frames in for the first), at every second one some instructions into
// the next frame (the others fall at a frame's end, where run-ahead saves).
constexpr int kSavePoints = 8;
constexpr unsigned kMaxInstructions = 9000;
// Instructions compared one by one after every second load (inside a
// frame and at its end alike).
constexpr int kSteppedInstructions = 1000;
// Frames compared at their ends after each load.
constexpr int kFramesAfter = 2;

class StateBoardContinuation : public ::testing::TestWithParam<uint16_t> {};

TEST_P(StateBoardContinuation, LoadedMachinesRunLikeTheOriginal) {
  const uint16_t mapper = GetParam();
  Cartridge cart = random_cartridge(mapper);
  std::mt19937 rng(mapper * 6151u + 17);
  const Survey survey = survey_board(cart, rng);
  const Program program = board_program(survey, rng);
  testing::point_vectors(cart, program.entry);
  const uint32_t seed = mapper * 31u + 7;
  auto original = started(cart, program, seed);
  auto twin = started(cart, program, seed);
  ASSERT_TRUE(original && twin);

  for (int point = 0; point < kSavePoints; ++point) {
    const int frames = point == 0 ? 2 : 0;
    const unsigned instructions = point % 2 == 0 ? 0 : rng() % kMaxInstructions;
    for (Nes* nes : {original.get(), twin.get()}) {
      for (int f = 0; f < frames; ++f) nes->step_frame();
      nes->bus.begin_stretch();
      for (unsigned i = 0; i < instructions; ++i) nes->cpu.run_step(nes->bus);
      nes->bus.end_stretch();
    }
    const uint32_t save_line = projected_beam(original->bus).line;
    SCOPED_TRACE(::testing::Message() << "mapper " << mapper << ", save point " << point << " (frame "
                                      << original->frame_count() << ", line " << save_line << ")");
    // The twin took the last image and has run beside the original since.
    ASSERT_TRUE(same_images(*original, *twin)) << "the run ahead machine, after the load before";
    const std::vector<uint8_t> image = original->save_state();

    // Run ahead and back, as run-ahead does (one frame, now and then two);
    // and a machine built afresh.
    for (int f = 0; f <= static_cast<int>(point % 4 == 3); ++f) twin->step_frame();
    ASSERT_TRUE(twin->load_state(image).has_value());
    auto fresh = machine(cart);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(fresh->load_state(image).has_value());
    struct Loaded {
      const char* name;
      Nes* nes;
    };
    const Loaded loaded[] = {{"fresh", fresh.get()}, {"run ahead", twin.get()}};
    const auto clear_samples = [&] {
      for (Nes* nes : {original.get(), twin.get(), fresh.get()}) nes->bus.apu.samples.clear();
    };
    clear_samples();

    if (point % 4 == 1 || point % 4 == 2) {
      for (int i = 0; i < kSteppedInstructions; ++i) {
        original->cpu.step(original->bus);
        for (const Loaded& l : loaded) {
          l.nes->cpu.step(l.nes->bus);
          ASSERT_TRUE(same_cpu_and_line(*original, *l.nes)) << l.name << ", instruction " << i << " after the load";
        }
      }
    }
    for (int f = 0; f < kFramesAfter; ++f) {
      original->step_frame();
      const size_t first_row = f > 0 ? 0 : std::min<size_t>(save_line + 1, 240);
      for (const Loaded& l : loaded) {
        SCOPED_TRACE(::testing::Message() << l.name << ", frame " << f << " after the load");
        l.nes->step_frame();
        ASSERT_TRUE(same_cpu_and_line(*original, *l.nes));
        ASSERT_TRUE(same_picture(*original, *l.nes, first_row));
        ASSERT_TRUE(same_sound(*original, *l.nes));
        ASSERT_TRUE(same_images(*original, *l.nes));
      }
      clear_samples();
    }
  }

  // The program drove what the board has: a record that left out its IRQ
  // or its sound would show only where they run. (A write whose effect the
  // record leaves out goes unseen by the survey.)
  const BoardUses& uses = original->bus.board->uses();
  if (uses.irq) {
    EXPECT_NE(original->bus.ram[testing::kIrqCount] | original->bus.ram[testing::kIrqCount + 1], 0) << "no IRQ taken";
  }
  if (uses.audio) {
    EXPECT_FALSE(survey.sound.empty()) << "no register writes found that start the sound";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryNumber, StateBoardContinuation, ::testing::ValuesIn(kServedMappers),
                         [](const auto& info) { return "Mapper" + std::to_string(info.param); });

}  // namespace
}  // namespace nes::state_board_continuation_test
