// Every board through save states taken while a program drives it: a
// machine loaded from an image continues exactly like the machine the image
// was taken from. A register, counter or flag that the board's record
// leaves out shows here, unlike in a machine that takes back an image it
// wrote itself a moment ago.
//
// The cartridge's every PRG and CHR bank holds different bytes. A program
// in work RAM writes the board's registers (found by writing each address
// on a board of its own and watching its record), reads its banks into a
// running sum, stores into PRG RAM and takes IRQs, while the picture
// processor renders and the audio processor plays. The machine is saved at
// many points, frame ends and inside frames alike; each image is loaded
// into a fresh machine and into a twin of the original that first ran one
// or two frames ahead (as run-ahead does), and both then run beside the
// original: the same CPU and IRQ line after every instruction for a while,
// then the same picture, samples and images at the next frame ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

// 16 banks of 8 KB and 128 of 1 KB, random bytes seeded by the number.
Cartridge random_cartridge(uint16_t mapper) { return testing::random_cartridge(mapper, 128 * 1024, 128 * 1024); }

// Register writes that set something going: a few writes, then a run of
// writes to a select and a data register (none when `count` is 0), where
// `select` takes `count`, `count` - 1, .., 1 and `data` takes `value`
// after each.
struct SetUp {
  std::vector<RegisterWrite> writes;
  uint16_t select = 0;
  uint16_t data = 0;
  uint8_t value = 0;
  uint8_t count = 0;
  // For an IRQ set-up: the CPU cycles after it to the line's rise.
  uint32_t cycles = 0;

  template <class Write>
  void make(Write&& write) const {
    for (const RegisterWrite& w : writes) write(w.addr, w.value);
    for (unsigned n = count; n != 0; --n) {
      write(select, static_cast<uint8_t>(n));
      write(data, value);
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

// The addresses tried: every byte of the first quarter of each page of
// $4020-$5FFF, and in $6000-$FFFF the first and last 16 bytes of each page
// and those with only A4-A7 set, where the boards decode their registers.
bool tried(unsigned addr) {
  const unsigned low = addr & 0xFF;
  return addr < 0x6000 ? low < 0x40 : low < 0x10 || low >= 0xF0 || (low & 0x0F) == 0;
}

// What a program can see of the board, into `out`: its record, its
// nametable arrangement, its pages and a byte of each 4 KB it answers for
// on either side. A register the record leaves out still shows where it
// maps.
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
  for (unsigned addr = 0x6123; addr <= 0xFFFF; addr += 0x1000) {
    const std::optional<uint8_t> byte = board.cpu_peek(static_cast<uint16_t>(addr));
    out += byte ? static_cast<char>(*byte) : '\0';
    out += byte ? '\1' : '\0';
  }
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
// tried and a second over the 2 KB blocks that had some (a write may move
// something only once others have set it up: a reload from a latch). Of
// addresses that leave the same board from the same start after the same
// writes, the first: after one write and after five of values below $80 (a
// serial port takes its register with the fifth, and resets on bit 7), and
// after one write of a value with bit 7 set.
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
  std::vector<uint16_t> out;
  std::vector<std::string> kinds;
  for (unsigned addr = 0x4020; addr <= 0xFFFF; ++addr) {
    if (!found[addr]) continue;
    std::string kind;
    probe.restart();
    for (size_t i = 0; i < 5; ++i) {
      board.cpu_write(static_cast<uint16_t>(addr), values[i]);
      if (i == 0 || i == 4) {
        view(board, probe.nt, now);
        kind += now;
      }
    }
    probe.restart();
    board.cpu_write(static_cast<uint16_t>(addr), values[5]);
    view(board, probe.nt, now);
    kind += now;
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) continue;
    kinds.push_back(std::move(kind));
    out.push_back(static_cast<uint16_t>(addr));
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
  std::vector<SetUp> tries(200);
  for (SetUp& t : tries) {
    for (unsigned n = 1 + rng() % 4; n != 0; --n) t.writes.push_back({reg(), byte()});
    if (rng() % 2 == 0) t = {t.writes, reg(), reg(), byte(), static_cast<uint8_t>(1 + rng() % 255)};
  }
  // Every register in turn, twice over where that stays short.
  const size_t passes = std::min<size_t>(2, 48 / regs.size());
  for (int i = 0; i < 20 && passes != 0; ++i) {
    SetUp& sweep = tries.emplace_back();
    for (size_t pass = 0; pass < passes; ++pass) {
      std::vector<RegisterWrite> writes;
      for (const uint16_t addr : regs) writes.push_back({addr, random_value(rng)});
      std::shuffle(writes.begin(), writes.end(), rng);
      sweep.writes.insert(sweep.writes.end(), writes.begin(), writes.end());
    }
  }
  std::shuffle(tries.begin(), tries.end(), rng);
  std::vector<SetUp> runs;
  if (sound) {
    const size_t per_pair = std::max<size_t>(3, 300 / (regs.size() * regs.size()));
    for (const uint16_t select : regs) {
      for (const uint16_t data : regs) {
        for (size_t i = 0; i < per_pair; ++i)
          runs.push_back({{}, select, data, byte(), static_cast<uint8_t>(16 + rng() % 240)});
      }
    }
    std::shuffle(runs.begin(), runs.end(), rng);
  }
  // Whether the level moves or the line rises within `lines` lines, with
  // their fetches where `rendered` (170 of them come with a line's 113 CPU
  // cycles, two to three).
  constexpr size_t kEnough = 4;
  const auto evaluate = [&](const SetUp& t, int lines, bool for_sound, bool for_irq, bool rendered) {
    probe.restart();
    board.ppu_register_written(0, 0x08);
    board.ppu_register_written(1, 0x18);
    t.make([&](uint16_t addr, uint8_t value) { board.cpu_write(addr, value); });
    const float level = board.audio_sample();
    bool level_moved = false;
    bool irq_rose = false;
    uint32_t cycles = 0;
    const auto tick = [&] {
      board.cpu_tick();
      level_moved = level_moved || board.audio_sample() != level;
      irq_rose = irq_rose || board.irq();
      cycles += irq_rose ? 0 : 1;
    };
    int fetches = 0;
    for (int line = 0; line < lines && ((for_sound && !level_moved) || (for_irq && !irq_rose)); ++line) {
      if (!rendered) {
        for (int i = 0; i < 113; ++i) tick();
        continue;
      }
      testing::fetch_line(board, probe.nt, static_cast<unsigned>(line), [&] {
        if (++fetches % 3 != 0) tick();
      });
    }
    if (for_sound && level_moved) survey.sound.push_back(t);
    if (for_irq && irq_rose) {
      survey.irq.push_back(t);
      survey.irq.back().cycles = cycles;
    }
  };
  for (const SetUp& t : tries) {
    const bool for_sound = sound && survey.sound.size() < kEnough;
    const bool for_irq = irq && survey.irq.size() < kEnough;
    if (!for_sound && !for_irq) break;
    evaluate(t, 40, for_sound, for_irq, for_irq);
  }
  // A port sets a channel going at once.
  for (const SetUp& t : runs) {
    if (survey.sound.size() >= kEnough) break;
    evaluate(t, 16, true, false, false);
  }
  // A CPU-cycle counter may run for a frame or two before it raises the
  // line: some of the same set-ups again, over longer, until one does.
  if (irq && survey.irq.empty()) {
    runs.insert(runs.end(), tries.begin(), tries.end());
    for (size_t i = 0; i < std::min<size_t>(runs.size(), 128) && survey.irq.empty(); ++i)
      evaluate(runs[i], 600, false, true, false);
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

void put_set_up(Code& c, const SetUp& set_up) {
  for (const RegisterWrite& w : set_up.writes) put_write(c, w.addr, w.value);
  if (set_up.count == 0) return;
  c.put({0xA0, set_up.count});  // LDY #count
  const uint16_t back = c.here();
  c.abs(0x8C, set_up.select);  // STY select
  put_write(c, set_up.data, set_up.value);
  c.put({0x88});              // DEY
  c.branch_back(0xD0, back);  // BNE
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
    if (survey.irq.empty()) return;
    // Then a wait with IRQs taken until the line should have risen, with
    // no register write to stop it.
    const SetUp& set_up = survey.irq[rng() % survey.irq.size()];
    put_set_up(c, set_up);
    c.put({0x58});  // CLI
    put_wait(c, static_cast<uint8_t>(std::min<uint32_t>(255, 1 + set_up.cycles / 1280)), 0);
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
    put_wait(c, static_cast<uint8_t>(1 + rng() % 12), static_cast<uint8_t>(rng()));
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

// The picture the banks choose from: random pattern RAM (for boards that
// have it), nametables, palette and sprites.
void fill_picture(Nes& nes, uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint8_t& b : nes.bus.board->board_mut().chr_ram) b = static_cast<uint8_t>(rng());
  for (uint8_t& b : nes.bus.ppu.nametable_ram) b = static_cast<uint8_t>(rng());
  for (uint8_t& b : nes.bus.ppu.palette_ram) b = static_cast<uint8_t>(rng() & 0x3F);
  for (uint8_t& b : nes.bus.ppu.oam) b = static_cast<uint8_t>(rng());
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
  fill_picture(*nes, seed);
  testing::load_program(*nes, program.code, program.entry);
  return nes;
}

::testing::AssertionResult same_cpu_and_line(const Nes& a, const Nes& b) {
  const Cpu& x = a.cpu;
  const Cpu& y = b.cpu;
  if (x.pc != y.pc || x.a != y.a || x.x != y.x || x.y != y.y || x.s != y.s || x.p != y.p)
    return ::testing::AssertionFailure() << "the CPU registers differ: PC $" << std::hex << x.pc << " / $" << y.pc;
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

// Save points: frames run before each, then, at every second one,
// instructions into the next (the others fall at a frame's end, where
// run-ahead saves).
constexpr int kSavePoints = 8;
constexpr unsigned kMaxInstructions = 9000;
// Instructions compared one by one after every second load (inside a
// frame and at its end alike).
constexpr int kSteppedInstructions = 1500;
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
  // The levels the board's sound took where the machines were compared.
  std::vector<float> levels;

  for (int point = 0; point < kSavePoints; ++point) {
    const int frames = static_cast<int>(rng() % 2);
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
        levels.push_back(original->bus.apu.board_audio);
        for (const Loaded& l : loaded) {
          l.nes->cpu.step(l.nes->bus);
          ASSERT_TRUE(same_cpu_and_line(*original, *l.nes)) << l.name << ", instruction " << i << " after the load";
        }
      }
    }
    for (int f = 0; f < kFramesAfter; ++f) {
      original->step_frame();
      levels.push_back(original->bus.apu.board_audio);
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
  // or its sound would show only where they run.
  const BoardUses& uses = original->bus.board->uses();
  if (uses.irq) {
    EXPECT_NE(original->bus.ram[testing::kIrqCount] | original->bus.ram[testing::kIrqCount + 1], 0) << "no IRQ taken";
  }
  if (uses.audio) {
    std::sort(levels.begin(), levels.end());
    EXPECT_GE(std::unique(levels.begin(), levels.end()) - levels.begin(), 2) << "the sound level never moved";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryNumber, StateBoardContinuation, ::testing::ValuesIn(kServedMappers),
                         [](const auto& info) { return "Mapper" + std::to_string(info.param); });

}  // namespace
}  // namespace nes::state_board_continuation_test
