// The whole machine after a save and a load, compared with a copy of the
// saver taken before the save, field by field (`Nes::operator==`: each
// part's defaulted comparison, the board's through Mapper::same_state), so
// a field the record leaves out, saves but does not take back, or takes
// back changed differs here; so does one added later. The comparison never
// goes through the record and never re-saves.
//
// A program of random register pokes (made here from a seed) runs on a
// cartridge whose last 8 KB it fills: the picture processor's registers,
// $2007 reads and writes, sprite DMA, the sound channels and the DMC, the
// frame counter in both modes, pad strobes and reads, and the board's own
// registers, with an IRQ handler and interrupts switched on and off. The
// test changes the pads, the Four Score and the Zapper as a player would.
// The saver runs in lockstep with a twin built from the same image; at
// save points inside frames (between instructions, with a sprite DMA or a
// DMC fetch waiting, right after a flag rose) and at frame ends, the image
// is loaded into a fresh machine, into one that ran elsewhere and into the
// saver itself, and each must equal the twin. The fresh one and the saver
// then run on beside the twin and must still equal it at the next point.
// The machines start past 2^32 cycles, so a clock saved narrower differs.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cart_fixture.h"
#include "core/nes.h"
#include "ram_program.h"

namespace nes::state_machine_fields_test {
namespace {

using testing::Code;

// Zero page: the IRQs taken (16 bits), the random byte, the sprite page
// the NMI handler copies.
constexpr uint8_t kIrqCount = 0x00;
constexpr uint8_t kRandom = 0x10;
constexpr uint8_t kNmiPage = 0x11;
// Work RAM pages the sprite DMA copies from.
constexpr uint8_t kFirstSpritePage = 0x02;
constexpr uint8_t kSpritePages = 6;
constexpr uint16_t kProgramOrigin = 0xE000;

// A cartridge, its board's registers and the writes that acknowledge its IRQ.
struct MachineCase {
  const char* name;
  uint16_t mapper;
  bool pal;
  size_t prg_kb;
  size_t chr_kb;  // 0: 8 KB of CHR RAM
  std::vector<uint16_t> registers;
  std::vector<testing::RegisterWrite> irq_acks;
};

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

// The program, assembled at $E000: the handlers, the random routine, then
// snippets of register pokes chosen by `rng` up to the vectors, in a loop.
std::vector<uint8_t> program(const MachineCase& mc, std::mt19937& rng) {
  Code c{kProgramOrigin, {}};
  // NMI: the sprite page of the frame.
  const uint16_t nmi = c.here();
  c.put({0x48, 0xA5, kNmiPage});
  c.abs(0x8D, 0x4014);
  c.put({0x68, 0x40});
  // IRQ: counted, the frame IRQ and the board's acknowledged, and back
  // with the interrupt-disable flag set, so a line left high (the DMC's)
  // is taken once per CLI.
  const uint16_t irq = c.here();
  c.put({0x48, 0x8A, 0x48, 0xE6, kIrqCount, 0xD0, 0x02, 0xE6, kIrqCount + 1});
  c.abs(0xAD, 0x4015);
  for (const testing::RegisterWrite& w : mc.irq_acks) {
    c.put({0xA9, w.value});
    c.abs(0x8D, w.addr);
  }
  c.put({0xBA});
  c.abs(0xBD, 0x0103);
  c.put({0x09, 0x04});
  c.abs(0x9D, 0x0103);
  c.put({0x68, 0xAA, 0x68, 0x40});
  // The random byte: an 8-bit Galois LFSR in the zero page, left in A.
  const uint16_t random = c.here();
  c.put({0xA5, kRandom, 0x0A, 0x90, 0x02, 0x49, 0x1D, 0x85, kRandom, 0x60});

  const uint16_t entry = c.here();
  c.put({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI, CLD, LDX #$FF, TXS
  const uint16_t loop = c.here();
  // Twice a pass, the frame IRQ raised in the 4-step sequence with
  // interrupts off (a frame's wait with no other write to the frame counter
  // or read of the status), then taken, or kept into the 5-step sequence.
  auto frame_irq = [&](bool taken) {
    c.put({0x78, 0xA9, 0x00});  // SEI, LDA #0
    c.abs(0x8D, 0x4017);
    c.put({0xA0, 28});  // LDY #28: 28 x 1280 cycles
    const uint16_t outer = c.here();
    c.put({0xA2, 0x00});
    const uint16_t inner = c.here();
    c.put({0xCA});
    c.branch_back(0xD0, inner);
    c.put({0x88});
    c.branch_back(0xD0, outer);
    if (taken) {
      c.put({0x58, 0xEA, 0xEA});  // CLI, NOP, NOP
    } else {
      c.put({0xA9, 0x80});
      c.abs(0x8D, 0x4017);
      c.put({0xA2, 0x00});  // and a while with the flag up
      const uint16_t wait = c.here();
      c.put({0xCA});
      c.branch_back(0xD0, wait);
    }
  };
  frame_irq(false);
  // One draw per statement: the order of two in one expression is the
  // compiler's, and would differ between builds.
  auto byte = [&] { return static_cast<uint8_t>(rng()); };
  // A value: fixed here, or the random byte of the moment.
  auto load = [&] {
    if (rng() % 3 == 0) {
      c.abs(0x20, random);
    } else {
      c.put({0xA9, byte()});
    }
  };
  auto store = [&](uint16_t addr) { c.abs(0x8D, addr); };
  auto poke = [&](uint16_t addr, uint8_t value) {
    c.put({0xA9, value});
    store(addr);
  };
  auto read = [&](uint16_t addr) { c.abs(0xAD, addr); };

  // Each snippet: its weight and how it is written.
  struct Snippet {
    unsigned weight;
    std::function<void()> write;
  };
  const std::vector<Snippet> snippets = {
      // Control: NMI on mostly, sprite size and pattern tables at random.
      {3,
       [&] {
         const uint8_t bits = byte();
         poke(0x2000, static_cast<uint8_t>(bits | (rng() % 10 < 7 ? 0x80 : 0)));
       }},
      // Mask: rendering on mostly.
      {3, [&] { poke(0x2001, rng() % 10 < 7 ? static_cast<uint8_t>(0x18 | (byte() & 0xE7)) : byte()); }},
      {2,
       [&] {
         load();
         store(0x2005);
         load();
         store(0x2005);
       }},
      // VRAM writes: patterns (CHR RAM), nametables, palette.
      {3,
       [&] {
         poke(0x2006, static_cast<uint8_t>(rng() % 0x40));
         poke(0x2006, byte());
         for (unsigned n = 1 + rng() % 4; n != 0; --n) {
           load();
           store(0x2007);
         }
       }},
      // $2007 reads: the read buffer, and the fill after each read.
      {4,
       [&] {
         if (rng() % 2 == 0) {
           poke(0x2006, static_cast<uint8_t>(rng() % 0x40));
           poke(0x2006, byte());
         }
         for (unsigned n = 1 + rng() % 3; n != 0; --n) read(0x2007);
       }},
      {2, [&] { c.abs(rng() % 2 == 0 ? 0xAD : 0x2C, 0x2002); }},
      {2,
       [&] {
         poke(0x2003, byte());
         for (unsigned n = rng() % 4; n != 0; --n) {
           load();
           store(0x2004);
         }
         if (rng() % 2 == 0) read(0x2004);
       }},
      // Sprite DMA now, or the page the NMI handler copies.
      {2,
       [&] {
         const auto page =
             static_cast<uint8_t>(rng() % 8 == 0 ? 0x80 + rng() % 0x80 : kFirstSpritePage + rng() % kSpritePages);
         if (rng() % 3 == 0) {
           c.put({0xA9, page, 0x85, kNmiPage});
         } else {
           poke(0x4014, page);
         }
       }},
      // The channels' registers.
      {5,
       [&] {
         load();
         store(static_cast<uint16_t>(0x4000 + rng() % 0x14));
       }},
      // A DMC sample started: rate, loop and IRQ at random, samples from
      // the program and the random banks.
      {2,
       [&] {
         poke(0x4010, static_cast<uint8_t>(byte() & 0xCF));
         poke(0x4012, byte());
         poke(0x4013, static_cast<uint8_t>(rng() % 16));
         poke(0x4015, static_cast<uint8_t>(0x10 | (byte() & 0x0F)));
       }},
      {1, [&] { poke(0x4015, static_cast<uint8_t>(byte() & 0x1F)); }},
      {2, [&] { read(0x4015); }},
      // The frame counter, now and then, so the sequence runs long enough
      // to raise its IRQ: both modes, the IRQ inhibited now and then.
      {1,
       [&] {
         c.abs(0x20, random);
         c.put({0x29, 0x07, 0xD0, 0x05});  // AND #7, BNE past the write
         const uint8_t five_step = rng() % 2 == 0 ? 0x80 : 0;
         poke(0x4017, static_cast<uint8_t>(five_step | (rng() % 5 == 0 ? 0x40 : 0)));
       }},
      // The pads: a strobe, the strobe left high, runs of reads.
      {3,
       [&] {
         switch (rng() % 3) {
           case 0:
             poke(0x4016, 1);
             poke(0x4016, 0);
             break;
           case 1: poke(0x4016, static_cast<uint8_t>(rng() % 2)); break;
           default: break;
         }
         const bool both = rng() % 2 == 0;
         const uint16_t port = rng() % 2 == 0 ? 0x4016 : 0x4017;
         c.put({0xA2, static_cast<uint8_t>(1 + rng() % 24)});
         const uint16_t back = c.here();
         read(port);
         if (both) read(0x4017);
         c.put({0xCA});
         c.branch_back(0xD0, back);
       }},
      {2, [&] { c.put({static_cast<uint8_t>(rng() % 2 == 0 ? 0x58 : 0x78)}); }},  // CLI, SEI
      // Time for the frame sequence and the DMC to move on their own.
      {3,
       [&] {
         c.put({0xA2, byte()});
         const uint16_t back = c.here();
         c.put({0xCA});
         c.branch_back(0xD0, back);
       }},
      // The sprite pages.
      {1,
       [&] {
         load();
         const unsigned page = kFirstSpritePage + rng() % kSpritePages;
         store(static_cast<uint16_t>(page << 8 | byte()));
       }},
      // The board's registers.
      {mc.registers.empty() ? 0u : 5u,
       [&] {
         load();
         store(mc.registers[rng() % mc.registers.size()]);
       }},
  };
  unsigned total = 0;
  for (const Snippet& s : snippets) total += s.weight;
  constexpr uint16_t kEnd = 0xFFF0;  // room for the jump and the vectors
  const uint16_t taken_at = static_cast<uint16_t>(c.here() + rng() % 0x1000);
  bool taken = false;
  while (c.here() < kEnd - 40) {
    if (!taken && c.here() >= taken_at) {
      frame_irq(true);
      taken = true;
    }
    unsigned pick = rng() % total;
    for (const Snippet& s : snippets) {
      if (pick < s.weight) {
        s.write();
        break;
      }
      pick -= s.weight;
    }
  }
  c.abs(0x4C, loop);
  c.bytes.resize(0x2000 - 6, 0xEA);
  for (const uint16_t v : {nmi, entry, irq}) c.put({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  return c.bytes;
}

// The iNES image: random banks, the program in the last 8 KB.
std::vector<uint8_t> image_for(const MachineCase& mc, std::mt19937& rng) {
  std::vector<uint8_t> img =
      testing::header({static_cast<uint8_t>(mc.prg_kb / 16), static_cast<uint8_t>(mc.chr_kb / 8),
                       static_cast<uint8_t>((mc.mapper & 0x0F) << 4), static_cast<uint8_t>(mc.mapper & 0xF0), 0,
                       mc.pal ? uint8_t{1} : uint8_t{0}});
  const size_t prg = mc.prg_kb * 1024;
  for (size_t i = 0; i < prg - 0x2000; ++i) img.push_back(static_cast<uint8_t>(rng()));
  const std::vector<uint8_t> code = program(mc, rng);
  img.insert(img.end(), code.begin(), code.end());
  for (size_t i = 0; i < mc.chr_kb * 1024; ++i) img.push_back(static_cast<uint8_t>(rng()));
  return img;
}

std::unique_ptr<Nes> build(std::span<const uint8_t> image) {
  auto built = Nes::from_image(image);
  EXPECT_TRUE(built.has_value()) << built.error().full();
  return built ? std::make_unique<Nes>(std::move(*built)) : nullptr;
}

// What the program starts from: the picture's memories, the sprite pages
// (one with the sprites crowded on a few lines), the random byte.
struct Start {
  std::vector<uint8_t> chr_ram;
  NametableRam nametables{};
  std::array<uint8_t, 32> palette{};
  std::array<uint8_t, 256> oam{};
  std::array<uint8_t, size_t{kSpritePages} * 256> sprites{};

  explicit Start(std::mt19937& rng, size_t chr_ram_size) : chr_ram(chr_ram_size) {
    for (uint8_t& b : chr_ram) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : nametables) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : palette) b = static_cast<uint8_t>(rng() % 0x40);
    for (uint8_t& b : oam) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : sprites) b = static_cast<uint8_t>(rng());
    for (size_t i = 256; i < 512; i += 4) sprites[i] = static_cast<uint8_t>(100 + rng() % 12);
  }

  void put(Nes& nes) const {
    nes.bus.board->board_mut().chr_ram = chr_ram;
    nes.bus.ppu.nametable_ram = nametables;
    nes.bus.ppu.palette_ram = palette;
    nes.bus.ppu.oam = oam;
    std::copy(sprites.begin(), sprites.end(), nes.bus.ram.begin() + std::ptrdiff_t{kFirstSpritePage} * 256);
    nes.bus.ram[kRandom] = 0xA5;
    nes.bus.ram[kNmiPage] = kFirstSpritePage;
  }
};

// Moves the machine's clocks `cycles` CPU cycles on, as if it had run that
// long: the audio processor is rebuilt from its saved part, as a load does.
void run_clocks_on(Nes& nes, uint64_t cycles) {
  Bus& b = nes.bus;
  b.cpu_cycles += cycles;
  b.master_clock += cycles * b.cpu_divider;
  b.timeline_changed(b.ppu_clock() + cycles * b.cpu_divider);
  Apu moved(nes.region);
  static_cast<ApuCarried&>(moved) = b.apu.synced();
  moved.cycles += cycles;
  moved.dmc.cycle += cycles;
  b.apu = std::move(moved);
}

// The player's side: pads, the Four Score, the Zapper on port 2.
struct Inputs {
  std::array<uint8_t, 4> pads{};
  bool four_player = false;
  std::optional<LightGun> gun;

  static Inputs random(std::mt19937& rng) {
    Inputs in;
    for (uint8_t& p : in.pads) p = static_cast<uint8_t>(rng());
    switch (rng() % 4) {
      case 0: break;
      case 1: in.four_player = true; break;
      case 2: in.gun = LightGun{static_cast<uint32_t>(rng() % 270), static_cast<uint32_t>(rng() % 250), true}; break;
      default:
        in.gun = LightGun{static_cast<uint32_t>(rng() % 256), static_cast<uint32_t>(rng() % 240), rng() % 2 == 0};
        in.four_player = rng() % 2 == 0;
        break;
    }
    return in;
  }
  void put(Nes& nes) const {
    nes.bus.controllers.pads = pads;
    nes.bus.controllers.four_player = four_player;
    nes.bus.controllers.light_gun = gun;
  }
};

// The parts of the machine, each by its own comparison, to say which one
// differs; the last rows are the whole machine (anything the parts miss)
// and the picture drawn since the load (the image carries none: the test
// hands the twin's over, as the Zapper senses it).
struct Part {
  const char* name;
  bool (*same)(const Nes&, const Nes&);
};
const Part kParts[] = {
    {"CPU", [](const Nes& a, const Nes& b) { return a.cpu == b.cpu; }},
    {"bus clocks",
     [](const Nes& a, const Nes& b) {
       return static_cast<const BusShortPaths&>(a.bus) == static_cast<const BusShortPaths&>(b.bus);
     }},
    {"work RAM, bus latches, port reads, sprite DMA",
     [](const Nes& a, const Nes& b) {
       return static_cast<const BusCarried&>(a.bus) == static_cast<const BusCarried&>(b.bus);
     }},
    {"picture processor", [](const Nes& a, const Nes& b) { return a.bus.ppu == b.bus.ppu; }},
    {"pulse 1", [](const Nes& a, const Nes& b) { return a.bus.apu.synced().pulse1 == b.bus.apu.synced().pulse1; }},
    {"pulse 2", [](const Nes& a, const Nes& b) { return a.bus.apu.synced().pulse2 == b.bus.apu.synced().pulse2; }},
    {"triangle", [](const Nes& a, const Nes& b) { return a.bus.apu.synced().triangle == b.bus.apu.synced().triangle; }},
    {"noise", [](const Nes& a, const Nes& b) { return a.bus.apu.synced().noise == b.bus.apu.synced().noise; }},
    {"DMC", [](const Nes& a, const Nes& b) { return a.bus.apu.synced().dmc == b.bus.apu.synced().dmc; }},
    {"audio processor", [](const Nes& a, const Nes& b) { return a.bus.apu == b.bus.apu; }},
    {"controller ports", [](const Nes& a, const Nes& b) { return a.bus.controllers == b.bus.controllers; }},
    {"board", [](const Nes& a, const Nes& b) { return a.bus.board == b.bus.board; }},
    {"machine", [](const Nes& a, const Nes& b) { return a == b; }},
    {"picture", [](const Nes& a, const Nes& b) { return a.bus.ppu.frame_buffer == b.bus.ppu.frame_buffer; }},
};

::testing::AssertionResult same_machine(const Nes& copy, const Nes& twin) {
  std::string differ;
  for (const Part& p : kParts) {
    if (!p.same(copy, twin)) differ += std::string(differ.empty() ? "" : ", ") + p.name;
  }
  if (differ.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "differs from the twin in: " << differ;
}

// What the driver must reach, as seen on the twin at the save points.
struct Event {
  const char* name;
  bool (*seen)(const Nes&);
};
const Event kEvents[] = {
    {"a $2007 read filling the buffer", [](const Nes& n) { return n.bus.ppu.pending_read.has_value(); }},
    {"sprite-0 hit", [](const Nes& n) { return n.bus.ppu.sprite0_hit; }},
    {"sprite overflow", [](const Nes& n) { return n.bus.ppu.sprite_overflow; }},
    {"frame IRQ, 4-step sequence", [](const Nes& n) { return n.bus.apu.frame_irq && !n.bus.apu.five_step; }},
    {"5-step sequence", [](const Nes& n) { return n.bus.apu.five_step; }},
    {"frame IRQ kept into the 5-step sequence",
     [](const Nes& n) { return n.bus.apu.frame_irq && n.bus.apu.five_step; }},
    {"IRQs taken", [](const Nes& n) { return n.bus.ram[kIrqCount] != 0 || n.bus.ram[kIrqCount + 1] != 0; }},
    {"DMC playing, a fetch waiting",
     [](const Nes& n) {
       const Dmc& d = n.bus.apu.dmc;
       return d.bytes_remaining != 0 && (d.dma_request || d.halt_request);
     }},
    {"sprite DMA waiting", [](const Nes& n) { return n.bus.oam_dma_page.has_value(); }},
    {"strobe high", [](const Nes& n) { return n.bus.controllers.strobe; }},
    {"strobe written, not yet applied", [](const Nes& n) { return n.bus.strobe_written != n.bus.strobe_applied; }},
    {"a port read lately, strobe low",
     [](const Nes& n) {
       const Bus& b = n.bus;
       return !b.controllers.strobe &&
              (b.cpu_cycles - b.port_read_cycle[0] < 200 || b.cpu_cycles - b.port_read_cycle[1] < 200);
     }},
    {"standard pads", [](const Nes& n) { return !n.bus.controllers.four_player && !n.bus.controllers.light_gun; }},
    {"Four Score", [](const Nes& n) { return n.bus.controllers.four_player; }},
    {"Zapper, trigger held",
     [](const Nes& n) { return n.bus.controllers.light_gun && n.bus.controllers.light_gun->trigger; }},
};

// A moment worth saving at: something waiting to happen, a flag that has
// just risen, or the frame IRQ's flag kept into the 5-step sequence (a
// short window once a pass of the program).
struct Moment {
  bool waiting = false;
  std::array<bool, 5> flags{};

  explicit Moment(const Nes& n) {
    const Bus& b = n.bus;
    waiting = b.ppu.pending_read || b.ppu.mask_change || b.oam_dma_page || b.apu.dmc.dma_request ||
              b.apu.dmc.halt_request || b.apu.frame_counter_write || b.strobe_written != b.strobe_applied ||
              (b.apu.frame_irq && b.apu.five_step);
    flags = {b.ppu.sprite0_hit, b.ppu.sprite_overflow, b.apu.frame_irq, b.apu.dmc.irq_flag, b.apu.five_step};
  }
  bool worth_after(const Moment& before) const {
    if (waiting) return true;
    for (size_t i = 0; i < flags.size(); ++i) {
      if (flags[i] != before.flags[i]) return true;
    }
    return false;
  }
};

class MachineFields : public ::testing::TestWithParam<MachineCase> {};

TEST_P(MachineFields, LoadedCopiesEqualTheSaver) {
  const MachineCase& mc = GetParam();
  std::mt19937 rng(std::hash<std::string>{}(mc.name) & 0xFFFFFFFFu);
  const std::vector<uint8_t> image = image_for(mc, rng);
  const Start start(rng, mc.chr_kb == 0 ? 0x2000 : 0);

  auto saver = build(image);
  auto twin = build(image);
  auto elsewhere = build(image);
  ASSERT_TRUE(saver && twin && elsewhere);
  for (Nes* n : {saver.get(), twin.get(), elsewhere.get()}) start.put(*n);
  constexpr uint64_t kFar = (uint64_t{1} << 33) + 0x12345678;
  run_clocks_on(*saver, kFar);
  run_clocks_on(*twin, kFar);
  run_clocks_on(*elsewhere, 3 * kFar + 2);
  ASSERT_TRUE(same_machine(*saver, *twin));
  ASSERT_FALSE(*elsewhere == *twin) << "machines at other clocks compare equal: the comparison sees nothing";

  std::unique_ptr<Nes> fresh;  // loaded at the last save point, run on beside the twin
  std::mt19937 elsewhere_rng(rng());
  std::array<int, std::size(kEvents)> reached{};
  constexpr int kPoints = 240;
  for (int point = 0; point < kPoints; ++point) {
    std::vector<Nes*> lockstep = {saver.get(), twin.get()};
    if (fresh) lockstep.push_back(fresh.get());
    if (rng() % 4 == 0) {
      const Inputs in = Inputs::random(rng);
      for (Nes* n : lockstep) in.put(*n);
    }
    if (rng() % 12 == 0) {
      for (Nes* n : lockstep) n->step_frame();
    } else {
      const uint32_t most = rng() % 4 == 0 ? 4000 : 400;
      const uint32_t steps = 1 + rng() % most;
      Moment before(*twin);
      for (uint32_t s = 0; s < steps; ++s) {
        for (Nes* n : lockstep) n->cpu.step(n->bus);
        const Moment now(*twin);
        if (now.worth_after(before) && rng() % 3 == 0) break;
        before = now;
      }
    }
    // The other machine goes its own way: other pads, other lengths.
    Inputs::random(elsewhere_rng).put(*elsewhere);
    if (elsewhere_rng() % 3 == 0) {
      elsewhere->step_frame();
    } else {
      for (uint32_t s = elsewhere_rng() % 2000; s != 0; --s) elsewhere->cpu.step(elsewhere->bus);
    }
    for (Nes* n : {saver.get(), twin.get(), elsewhere.get()}) n->bus.apu.samples.clear();

    const BeamPosition beam = projected_beam(twin->bus);
    SCOPED_TRACE(::testing::Message() << mc.name << ", save point " << point << " at line " << beam.line << " dot "
                                      << beam.dot);
    for (size_t e = 0; e < std::size(kEvents); ++e) reached[e] += kEvents[e].seen(*twin);
    ASSERT_TRUE(same_machine(*saver, *twin)) << "the saver, run beside its twin";
    if (fresh) {
      ASSERT_TRUE(same_machine(*fresh, *twin)) << "a fresh machine loaded at the last point, run on";
    }
    ASSERT_FALSE(*elsewhere == *twin) << "a machine that ran elsewhere compares equal: the comparison sees nothing";

    // A save brings a board's lazily run sound up to the moment (MMC5,
    // VRC6): the twin saves too, so the two stand alike; its bytes must be
    // the saver's.
    const std::vector<uint8_t> saved = saver->save_state();
    ASSERT_TRUE(twin->save_state() == saved) << "the twin parted from the saver: the driver is not deterministic";
    ASSERT_TRUE(same_machine(*saver, *twin)) << "the saver after saving";
    fresh = build(image);
    ASSERT_TRUE(fresh);
    for (Nes* n : {fresh.get(), elsewhere.get(), saver.get()}) {
      auto loaded = n->load_state(saved);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      n->bus.ppu.frame_buffer = twin->bus.ppu.frame_buffer;
    }
    ASSERT_TRUE(same_machine(*fresh, *twin)) << "a fresh machine that took the image";
    ASSERT_TRUE(same_machine(*elsewhere, *twin)) << "a machine that ran elsewhere and took the image";
    ASSERT_TRUE(same_machine(*saver, *twin)) << "the saver after taking its own image back";
  }
  for (size_t e = 0; e < std::size(kEvents); ++e) {
    EXPECT_GT(reached[e], 0) << "the driver never reached: " << kEvents[e].name;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Boards, MachineFields, ::testing::Values(
    MachineCase{"NROM", 0, false, 32, 0, {}, {}},
    MachineCase{"NROM_PAL", 0, true, 32, 0, {}, {}},
    // The IRQ counter clocked by the picture processor's fetches.
    MachineCase{"MMC3", 4, false, 128, 128,
                {0x8000, 0x8001, 0xA000, 0xA001, 0xC000, 0xC001, 0xE000, 0xE001},
                {{0xE000, 0}, {0xE001, 0}}},
    // Serial writes to the CHR registers alone: PRG mode 3 keeps the
    // program's bank at $C000-$FFFF.
    MachineCase{"MMC1", 1, false, 128, 128, {0xA000, 0xC000}, {}},
    // Sound of their own, mixed in with the channels' level. The registers
    // that would move the program's last 8 KB are left alone.
    MachineCase{"VRC6", 24, false, 128, 128,
                {0x8000, 0x9000, 0x9001, 0x9002, 0x9003, 0xA000, 0xA001, 0xA002, 0xB000, 0xB001, 0xB002, 0xB003,
                 0xC000, 0xD000, 0xD003, 0xE000, 0xE002, 0xF000, 0xF001},
                {{0xF002, 0}}},
    MachineCase{"FME7", 69, false, 128, 128, {0x8000, 0xA000, 0xC000, 0xE000}, {{0x8000, 0x0D}, {0xA000, 0}}},
    MachineCase{"Namco163", 19, false, 128, 128,
                {0x4800, 0xF800, 0x5000, 0x5800, 0x8000, 0x9800, 0xC000, 0xE000, 0xE800, 0xF000},
                {{0x5800, 0}}},
    MachineCase{"VRC7", 85, false, 128, 128,
                {0x8000, 0x8010, 0x9000, 0x9010, 0x9030, 0xA000, 0xB010, 0xD000, 0xE000, 0xE008, 0xF000},
                {{0xF010, 0}}},
    MachineCase{"MMC5", 5, false, 128, 128,
                {0x5000, 0x5002, 0x5003, 0x5004, 0x5006, 0x5007, 0x5010, 0x5011, 0x5015, 0x5101, 0x5104, 0x5105,
                 0x5106, 0x5107, 0x5120, 0x5123, 0x5128, 0x512B, 0x5130, 0x5200, 0x5203, 0x5204, 0x5205, 0x5206},
                {{0x5204, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace nes::state_machine_fields_test
