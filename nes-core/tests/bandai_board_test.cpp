/*
 * Checks the boards of mappers 16, 153 and 159 through their CPU and PPU ports: bank windows, IRQ
 * counter, battery memory and saved records. Test images hold their own bank number in their
 * bytes, so a peek tells which 8 KiB PRG or 1 KiB CHR bank is mapped. EEPROM tests drive the
 * serial clock and data lines by hand through register 0xD and read the answer back at $6000.
 * Written EEPROM bytes reach the board's battery RAM on a CPU tick, so tests tick before they look
 * there. The last part saves a board in mid-transfer, loads the record into a second one and
 * requires both to finish alike.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "expansion_board_image.h"

namespace nes::bandai_board_test {
namespace {

using testing::expansion_board;

// Satisfies the nametable argument of `ppu_peek`; the addresses peeked here lie in pattern space
// below 0x2000.
NametableRam g_nt{};

// The default sizes give 16 PRG banks of 16 KiB and 128 CHR banks of 1 KiB.
std::unique_ptr<Mapper> bandai(uint16_t mapper, std::optional<uint8_t> sub = std::nullopt, size_t prg = 256 * 1024,
                               size_t chr = 128 * 1024) {
  return expansion_board({.mapper = mapper, .nes2_submapper = sub, .prg = prg, .chr = chr});
}

// Drives the EEPROM lines through register 0xD and reads its output at $6000.
struct I2c {
  Mapper& m;
  uint16_t reg = 0x800D;

  // Both lines are set by one write, so callers change one at a time whenever the clock is high: a
  // data change there means start or stop.
  void lines(bool scl, bool sda) { m.cpu_write(reg, uint8_t((scl ? 0x20 : 0) | (sda ? 0x40 : 0))); }
  // Needs a board that answers at $6000; the peek is dereferenced without a check.
  int out() const { return (*m.cpu_peek(0x6000) >> 4) & 1; }
  // Data falls while the clock is high. Data is raised first with the clock low, so this also
  // works as a repeated start in mid-transfer without producing a stop.
  void start() {
    lines(false, true);
    lines(true, true);
    lines(true, false);
    lines(false, false);
  }
  // Data rises while the clock is high, which ends the transfer and returns both lines to idle.
  void stop() {
    lines(false, false);
    lines(true, false);
    lines(true, true);
  }
  // Sends a byte; returns the acknowledge bit the EEPROM drove (0 = ack).
  int send(uint8_t b) {
    // Highest bit first. Data is set up while the clock is low and held through the high phase.
    for (int i = 7; i >= 0; --i) {
      const bool bit = (b >> i) & 1;
      lines(false, bit);
      lines(true, bit);
      lines(false, bit);
    }
    // Releases the data line for the ninth clock so the EEPROM can pull it low, and samples it
    // while the clock is high.
    lines(false, true);
    lines(true, true);
    const int ack = out();
    lines(false, true);
    return ack;
  }
  // Data stays released while the EEPROM drives eight bits. On the ninth clock `ack` true pulls
  // the line low to ask for another byte; false leaves it high to end the read. This is the
  // reverse of the level `send` returns.
  uint8_t receive(bool ack) {
    uint8_t b = 0;
    for (int i = 0; i < 8; ++i) {
      lines(false, true);
      lines(true, true);
      b = uint8_t((b << 1) | out());
      lines(false, true);
    }
    lines(false, !ack);
    lines(true, !ack);
    lines(false, !ack);
    return b;
  }
};

TEST(BandaiBoard, VariantsByNumberAndSubmapper) {
  struct Case {
    uint16_t mapper;
    std::optional<uint8_t> sub;
    size_t prg_ram;  // EEPROM size when there is one
    bool regs_low, regs_high;
    bool battery;
  };
  const Case cases[] = {
      {16, std::nullopt, 256, true, true, true},
      {16, 0, 256, true, true, true},
      {16, 4, 0, true, false, false},
      {16, 5, 256, false, true, true},
      {153, std::nullopt, 8192, false, true, false},
      {153, 0, 8192, false, true, false},
      {159, std::nullopt, 128, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mapper << " sub " << int(c.sub.value_or(0xFF)));
    auto m = bandai(c.mapper, c.sub);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->board().prg_ram.size(), c.prg_ram);
    EXPECT_EQ(m->board().battery, c.battery);
    // Register 8 (PRG bank) through each range.
    m->cpu_write(0x6008, 3);
    // A 16 KiB bank spans two 8 KiB numbers, so bank 3 reads as 6 and bank 5 as 10. A write in a
    // range the variant doesn't decode leaves the earlier bank in place.
    EXPECT_EQ(m->cpu_peek(0x8000), c.regs_low ? 6 : 0);
    m->cpu_write(0x8008, 5);
    EXPECT_EQ(m->cpu_peek(0x8000), c.regs_high ? 10 : (c.regs_low ? 6 : 0));
  }
}

TEST(BandaiBoard, EepromOutputOnBitFourOfTheLowWindow) {
  auto m = bandai(16);
  // The remaining bits are the high byte of the address: 0x60 with bit 4 set by the idle output
  // gives 0x70, and 0x6A gives 0x7A.
  EXPECT_EQ(m->cpu_peek(0x6000), 0x70);
  EXPECT_EQ(m->cpu_peek(0x7F00), 0x7F);
  EXPECT_EQ(m->cpu_peek(0x6ABC), 0x7A);
  I2c bus{*m};
  bus.start();
  bus.send(0xA0);  // acknowledged: the line is held low until the next falling edge
  m->cpu_write(0x800D, 0x20);
  // Bit 4 reads 1 although the write drove data low: the window shows the EEPROM's own output, not
  // the level written.
  EXPECT_EQ(m->cpu_peek(0x6000), 0x70);
  auto none = bandai(16, 4);
  EXPECT_EQ(none->cpu_peek(0x6000), std::nullopt);
}

TEST(BandaiBoard, PrgAndChrWindows) {
  auto m = bandai(16);
  // 0x13 keeps its low four bits, bank 3, seen as 6 and 7. The upper window stays on the last
  // bank, 15, seen as 30 and 31.
  m->cpu_write(0x8008, 0x13);  // 4 bits
  EXPECT_EQ(m->cpu_peek(0x8000), 6);
  EXPECT_EQ(m->cpu_peek(0xBFFF), 7);
  EXPECT_EQ(m->cpu_peek(0xC000), 30);
  EXPECT_EQ(m->cpu_peek(0xFFFF), 31);
  for (uint8_t r = 0; r < 8; ++r) m->cpu_write(uint16_t(0x8000 + r), uint8_t(20 + r));
  for (uint8_t r = 0; r < 8; ++r) EXPECT_EQ(m->ppu_peek(uint16_t(r * 0x400 + 1), g_nt), 20 + r);
  const Mirroring want[4] = {Mirroring::Vertical, Mirroring::Horizontal, Mirroring::SingleScreenLower,
                             Mirroring::SingleScreenUpper};
  for (uint8_t i = 0; i < 4; ++i) {
    m->cpu_write(0x8009, i);
    EXPECT_EQ(m->board().mirroring, want[i]);
  }
}

// Counts from 1, so 1 means the first tick raised the IRQ; -1 means `limit` ticks passed without
// one. The ticks are really spent, and the board stays advanced afterwards.
int ticks_to_irq(Mapper& m, int limit) {
  for (int i = 1; i <= limit; ++i) {
    m.cpu_tick();
    if (m.irq()) return i;
  }
  return -1;
}

TEST(BandaiBoard, LatchedAndDirectIrqCounters) {
  // In these variants registers 0xB and 0xC fill a latch, which the write to 0xA copies into the
  // counter.
  for (uint16_t mapper : {153, 159, 16}) {
    auto m = bandai(mapper, mapper == 16 ? std::optional<uint8_t>(5) : std::nullopt);
    m->cpu_write(0x800B, 0x34);
    m->cpu_write(0x800C, 0x12);
    // Not enabled yet, so no IRQ may come.
    EXPECT_EQ(ticks_to_irq(*m, 10), -1) << mapper;
    EXPECT_EQ(m->save_state()[12], 0) << mapper;  // counter untouched
    m->cpu_write(0x800A, 0x01);
    EXPECT_EQ(ticks_to_irq(*m, 0x2000), 0x1234) << mapper;
  }
  auto m = bandai(16);
  // One half goes through each register range; the full count of 0x1234 shows that both arrived.
  m->cpu_write(0x600B, 0x34);
  m->cpu_write(0x800C, 0x12);
  m->cpu_write(0x800A, 0x01);
  EXPECT_EQ(ticks_to_irq(*m, 0x2000), 0x1234);
  m->cpu_write(0x800A, 0x01);  // acknowledge; the counter wrapped to 0xFFFF
  EXPECT_FALSE(m->irq());
  EXPECT_EQ(m->save_state()[12], 0x00);
  m->cpu_write(0x800A, 0x00);
  auto z = bandai(16);
  z->cpu_write(0x800A, 0x01);  // enabled at 0
  // A counter already at 0 fires on the first tick.
  EXPECT_EQ(ticks_to_irq(*z, 5), 1);
  EXPECT_EQ(z->save_state()[13], 0xFF);
}

TEST(BandaiBoard, Eeprom24C02RandomAndSequentialRead) {
  auto m = bandai(16);
  std::vector<uint8_t> file(256);
  for (size_t i = 0; i < 256; ++i) file[i] = uint8_t(i * 7 + 3);
  m->board_mut().prg_ram = file;
  // Hands the replaced battery RAM to the EEPROM, which keeps its own copy; the reads below would
  // miss the new bytes without it.
  m->battery_loaded();
  I2c bus{*m};
  bus.start();
  // 0xA0 selects the chip for writing and the next byte sets its address. The repeated start and
  // 0xA1 then switch to reading from that address.
  EXPECT_EQ(bus.send(0xA0), 0);
  EXPECT_EQ(bus.send(0xFE), 0);
  bus.start();
  EXPECT_EQ(bus.send(0xA1), 0);
  EXPECT_EQ(bus.receive(true), file[0xFE]);
  EXPECT_EQ(bus.receive(true), file[0xFF]);
  EXPECT_EQ(bus.receive(false), file[0x00]);  // wraps over the whole EEPROM
  bus.stop();
}

TEST(BandaiBoard, Eeprom24C02PageWriteWrapsInsideThePage) {
  auto m = bandai(16);
  I2c bus{*m};
  bus.start();
  bus.send(0xA0);
  bus.send(0x0E);
  // Pages are 8 bytes: three bytes from 0x0E go to 0x0E, 0x0F and back to 0x08. 0x10, on the next
  // page, keeps its erased 0xFF.
  bus.send(0x11);
  bus.send(0x22);
  bus.send(0x33);
  bus.stop();
  m->cpu_tick();  // mirror into the battery RAM
  const auto& ram = m->board().prg_ram;
  EXPECT_EQ(ram[0x0E], 0x11);
  EXPECT_EQ(ram[0x0F], 0x22);
  EXPECT_EQ(ram[0x08], 0x33);
  EXPECT_EQ(ram[0x10], 0xFF);
  EXPECT_TRUE(m->board().dirty);
}

TEST(BandaiBoard, Eeprom24C01WriteThenRead) {
  auto m = bandai(159);
  I2c bus{*m};
  bus.start();
  // This chip takes no device select: the first byte holds the address in its upper seven bits and
  // the read flag in bit 0, so 0x20 writes at 0x10 and 0x21 reads there.
  EXPECT_EQ(bus.send(0x10 << 1), 0);
  bus.send(0x5A);
  bus.send(0xA5);
  bus.stop();
  bus.start();
  EXPECT_EQ(bus.send(0x21), 0);  // address 0x10, read
  EXPECT_EQ(bus.receive(true), 0x5A);
  EXPECT_EQ(bus.receive(false), 0xA5);
  bus.stop();
  // Pages are 4 bytes: a write at 0x03 followed by one more wraps to 0x00.
  bus.start();
  bus.send(0x03 << 1);
  bus.send(0x01);
  bus.send(0x02);
  bus.stop();
  m->cpu_tick();
  EXPECT_EQ(m->board().prg_ram[0x03], 0x01);
  EXPECT_EQ(m->board().prg_ram[0x00], 0x02);
}

TEST(BandaiBoard, UnchangedDataLeavesTheBatteryClean) {
  auto m = bandai(16);
  I2c bus{*m};
  bus.start();
  bus.send(0xA0);
  bus.send(0x20);
  bus.send(0xFF);  // already 0xFF
  bus.stop();
  // The tick still compares the contents, but equal bytes must not mark the battery RAM for
  // saving.
  m->cpu_tick();
  EXPECT_FALSE(m->board().dirty);
}

TEST(BandaiBoard, ShortBatteryFileFillsOnlyItsLength) {
  auto m = bandai(16);
  auto& ram = m->board_mut().prg_ram;
  std::fill(ram.begin(), ram.begin() + 16, 0x00);
  ram.resize(16);  // a short file as the session copies it
  m->battery_loaded();
  I2c bus{*m};
  bus.start();
  bus.send(0xA0);
  // Starts two bytes before the end of the short file: 0x0E and 0x0F come from it, and 0x10 keeps
  // the erased 0xFF.
  bus.send(0x0E);
  bus.start();
  bus.send(0xA1);
  EXPECT_EQ(bus.receive(true), 0x00);
  EXPECT_EQ(bus.receive(true), 0x00);
  EXPECT_EQ(bus.receive(false), 0xFF);
  bus.stop();
  // The next mirror restores the EEPROM-sized battery RAM.
  bus.start();
  // Changes a byte beyond the 16 loaded ones, so the mirror has something new to copy and brings
  // the size back to 256.
  bus.send(0xA0);
  bus.send(0x40);
  bus.send(0x01);
  bus.stop();
  m->cpu_tick();
  EXPECT_EQ(m->board().prg_ram.size(), 256u);
}

TEST(BandaiBoard, Mapper153OuterBankRamEnableAndUnbankedChr) {
  auto m = bandai(153, std::nullopt, 512 * 1024, 8192);
  m->cpu_write(0x8000, 0x01);
  // Bit 0 of register 0 picks the upper 256 KiB, so the fixed window shows the last bank of that
  // half, 62. The switchable window follows too: (16 + 2) * 2 = 36.
  EXPECT_EQ(m->cpu_peek(0xC000), 0x7C000 / 8192);
  m->cpu_write(0x8008, 0x02);
  EXPECT_EQ(m->cpu_peek(0x8000), (16 + 2) * 2);
  // Register 3 sets the same outer bit, and the latest write decides: both windows fall back to
  // the lower half.
  m->cpu_write(0x8003, 0x00);
  EXPECT_EQ(m->cpu_peek(0x8000), 4);
  EXPECT_EQ(m->cpu_peek(0xC000), 30);
  m->cpu_write(0x8004, 0x05);  // CHR is never banked
  EXPECT_EQ(m->ppu_peek(0x1000, g_nt), 4);
  m->cpu_write(0x6000, 0x99);
  EXPECT_EQ(m->cpu_peek(0x6000), std::nullopt);
  // Bit 5 of register 0xD enables the RAM here. Reading 0x00 shows that the earlier 0x99, written
  // while it was off, was dropped.
  m->cpu_write(0x800D, 0x20);
  EXPECT_EQ(m->cpu_peek(0x6000), 0x00);
  m->cpu_write(0x6000, 0x99);
  EXPECT_EQ(m->cpu_peek(0x6000), 0x99);
  m->cpu_write(0x800D, 0x00);
  EXPECT_EQ(m->cpu_peek(0x6000), std::nullopt);
}

TEST(BandaiBoard, StateRecordWithAndWithoutEeprom) {
  auto a = bandai(16);
  a->cpu_write(0x8002, 0x09);
  a->cpu_write(0x8008, 0x04);
  a->cpu_write(0x800B, 0x00);
  a->cpu_write(0x800C, 0x01);
  a->cpu_write(0x800A, 0x01);
  I2c bus{*a};
  bus.start();
  bus.send(0xA0);
  bus.send(0x33);
  bus.send(0x44);
  bus.stop();
  // Lets the EEPROM byte reach the battery RAM and moves the counter off its starting value before
  // the save.
  testing::run_cycles(*a, 10);
  const auto s = a->save_state();
  ASSERT_EQ(s.size(), 16u + 256u + 16u);  // registers, the EEPROM's bytes, its place in the protocol

  auto b = bandai(16);
  // The EEPROM's bytes are part of the record: registers alone are refused.
  const auto registers_only = b->load_state(std::span(s).first(16));
  ASSERT_FALSE(registers_only.has_value());
  EXPECT_EQ(registers_only.error().full(), "Bandai FCG board record: unexpected end of input");
  // The refused load changed nothing: bank 4 from the record would read as 8.
  EXPECT_EQ(b->cpu_peek(0x8000), 0);
  ASSERT_TRUE(b->load_state(s).has_value());
  EXPECT_EQ(b->save_state(), s);
  // The remaining time must match too, so the counter and its enable came across.
  EXPECT_EQ(ticks_to_irq(*b, 1000), ticks_to_irq(*a, 1000));

  auto c = bandai(153);
  c->cpu_write(0x8001, 0x01);
  c->cpu_write(0x800D, 0x20);
  const auto t = c->save_state();
  ASSERT_EQ(t.size(), 16u);
  EXPECT_EQ(t[11], 3);
  auto d = bandai(153);
  std::vector<uint8_t> wide(16, 0xFF);
  wide[9] = wide[10] = 1;  // the flags
  ASSERT_TRUE(d->load_state(wide).has_value());
  // Out-of-range register values are cut to their width on loading rather than refused: 0xFF
  // becomes 0x0F for the PRG bank.
  EXPECT_EQ(d->save_state()[8], 0x0F);
  EXPECT_EQ(d->save_state()[11], 0x03);
}

// A board loaded from the record goes on with an EEPROM transfer under way
// where the saving board was, inside a byte too.
struct Transfer {
  const char* name;
  uint16_t mapper;
  // `before` and `after` together form one whole transfer, so the saving board can run both
  // without a break.
  void (*before)(I2c&);                 // up to the save
  std::vector<uint8_t> (*after)(I2c&);  // the rest; the bytes it read
};
void PrintTo(const Transfer& t, std::ostream* os) { *os << t.name; }

// Pulses the clock like `send`, but for as many bits as given and with no acknowledge step, so a
// byte can be split.
void clock_bits(I2c& e, std::initializer_list<bool> bits) {
  for (const bool bit : bits) {
    e.lines(false, bit);
    e.lines(true, bit);
    e.lines(false, bit);
  }
}

const Transfer kTransfers[] = {
    {"24C02 write, between bytes", 16,
     [](I2c& e) {
       e.start();
       e.send(0xA0);
       e.send(0x40);
       e.send(0x11);
     },
     [](I2c& e) {
       e.send(0x22);
       e.stop();
       return std::vector<uint8_t>{};
     }},
    {"24C02 write, inside a byte", 16,
     [](I2c& e) {
       e.start();
       e.send(0xA0);
       e.send(0x40);
       // The first three bits of 0xAD; the second half sends 0, 1, 1, 0, 1 and a released line for
       // the acknowledge.
       clock_bits(e, {true, false, true});
     },
     [](I2c& e) {
       clock_bits(e, {false, true, true, false, true, true});  // the last bit: the acknowledge
       e.send(0x33);
       e.stop();
       return std::vector<uint8_t>{};
     }},
    {"24C02 read, between bytes", 16,
     [](I2c& e) {
       e.start();
       e.send(0xA0);
       e.send(0x40);
       e.send(0x5A);
       e.send(0xA5);
       e.stop();
       e.start();
       // Sends an address without data, which moves the read position back to 0x40. The first read
       // takes 0x5A before the save, leaving 0xA5 for the loaded board.
       e.send(0xA0);
       e.send(0x40);
       e.start();
       e.send(0xA1);
       e.receive(true);
     },
     [](I2c& e) {
       std::vector<uint8_t> read{e.receive(false)};
       e.stop();
       return read;
     }},
    {"24C01 write, between bytes", 159,
     [](I2c& e) {
       e.start();
       e.send(0x40 << 1);
       e.send(0x77);
     },
     [](I2c& e) {
       e.send(0x66);
       e.stop();
       return std::vector<uint8_t>{};
     }},
};

class BandaiTransfer : public ::testing::TestWithParam<Transfer> {};

TEST_P(BandaiTransfer, GoesOnInALoadedBoard) {
  const Transfer& t = GetParam();
  auto saving = bandai(t.mapper);
  I2c saving_lines{*saving};
  t.before(saving_lines);
  auto loaded = bandai(t.mapper);
  ASSERT_TRUE(loaded->load_state(saving->save_state()).has_value());
  // `I2c` stores no line levels of its own, so a new one on the loaded board carries on from the
  // restored state.
  I2c loaded_lines{*loaded};
  EXPECT_EQ(t.after(saving_lines), t.after(loaded_lines)) << "the bytes read";
  // Mirrors the finished transfer into both battery RAMs before they are compared.
  testing::run_cycles(*saving, 4);
  testing::run_cycles(*loaded, 4);
  EXPECT_TRUE(saving->save_state() == loaded->save_state()) << "the EEPROM's bytes or its place in the protocol";
  EXPECT_TRUE(saving->board().prg_ram == loaded->board().prg_ram) << "the battery RAM";
}

// Tests are named by index, since the case names hold spaces and commas that gtest doesn't accept;
// `PrintTo` still shows them.
INSTANTIATE_TEST_SUITE_P(Transfers, BandaiTransfer, ::testing::ValuesIn(kTransfers),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(BandaiBoard, SurvivesRandomUseAndKeepsItsRecord) {
  {
    // Calls the image helper directly, so the ROM sizes are its defaults and not those of
    // `bandai`.
    auto m = testing::expansion_board({.mapper = 16, .nes2_submapper = {}});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1000);
  }
  {
    auto m = testing::expansion_board({.mapper = 16, .nes2_submapper = 4});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1001);
  }
  {
    auto m = testing::expansion_board({.mapper = 16, .nes2_submapper = 5});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1002);
  }
  {
    auto m = testing::expansion_board({.mapper = 153, .nes2_submapper = {}});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1003);
  }
  {
    auto m = testing::expansion_board({.mapper = 159, .nes2_submapper = {}});
    ASSERT_TRUE(m);
    testing::exercise(*m, 1004);
  }
}

}  // namespace
}  // namespace nes::bandai_board_test
