// Serial pad reads, the four-player adapter, the light gun and button names.
#include <array>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus/controllers.h"
#include "nes_test_support.h"

namespace nes::controllers_test {
namespace {

struct ShiftCase {
  const char* name;
  std::array<uint8_t, 4> pads;
  bool four_player;
  int port;
  std::vector<int> bits;  // bit 0 of successive reads after strobe 1, 0
};

class ControllerShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ControllerShift, Sequence) {
  const ShiftCase& c = GetParam();
  Controllers ctl;
  ctl.pads = c.pads;
  ctl.four_player = c.four_player;
  ctl.write_strobe(1);
  ctl.write_strobe(0);
  uint64_t last = Bus::kNoPortRead;
  std::vector<int> bits;
  for (size_t i = 0; i < c.bits.size(); ++i) bits.push_back(ctl.read_port(c.port, 0, 100 + 2 * i, last) & 1);
  EXPECT_EQ(bits, c.bits);
}

const std::vector<int> kOnes(8, 1);

std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerShift,
    ::testing::Values(
        ShiftCase{
            "a_and_right", {kButtonA | kButtonRight, 0, 0, 0}, false, 0, concat({{1, 0, 0, 0, 0, 0, 0, 1}, kOnes})},
        ShiftCase{
            "up_down_cancel", {kButtonUp | kButtonDown | kButtonB, 0, 0, 0}, false, 0, {0, 1, 0, 0, 0, 0, 0, 0, 1}},
        ShiftCase{"left_right_cancel", {kButtonLeft | kButtonRight, 0, 0, 0}, false, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        ShiftCase{"port2_pad2", {0, kButtonStart, 0, 0}, false, 1, {0, 0, 0, 1, 0, 0, 0, 0, 1}},
        ShiftCase{"four_player_port1",
                  {kButtonA, 0, kButtonB, 0},
                  true,
                  0,
                  concat({{1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0}, kOnes})},
        ShiftCase{"four_player_port2",
                  {0, 0, 0, kButtonRight},
                  true,
                  1,
                  concat({{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 1, 0, 0, 0, 0, 0}, kOnes})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerShift, StrobeHighReturnsLiveAButtonWithoutShifting) {
  Controllers ctl;
  ctl.pads[0] = kButtonA;
  ctl.write_strobe(1);
  uint64_t last = Bus::kNoPortRead;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ctl.read_port(0, 0, 10 + 2 * i, last) & 1, 1);
  ctl.pads[0] = 0;
  EXPECT_EQ(ctl.read_port(0, 0, 20, last) & 1, 0);
}

TEST(ControllerShift, BackToBackReadsSeeTheSameBitAndShiftOnce) {
  Controllers ctl;
  ctl.pads[0] = kButtonA;  // 1, then 0s
  ctl.write_strobe(1);
  ctl.write_strobe(0);
  uint64_t last = Bus::kNoPortRead;
  EXPECT_EQ(ctl.read_port(0, 0, 50, last) & 1, 1);
  EXPECT_EQ(ctl.read_port(0, 0, 51, last) & 1, 1);
  EXPECT_EQ(ctl.read_port(0, 0, 53, last) & 1, 0);
}

TEST(ControllerShift, FirstReadIsNeverBackToBack) {
  Controllers ctl;
  ctl.pads[0] = kButtonA;
  ctl.write_strobe(1);
  ctl.write_strobe(0);
  ctl.last_bit[0] = 0;
  uint64_t last = Bus::kNoPortRead;
  // Not even at cycle 0, where a sentinel of all ones would wrap around.
  EXPECT_EQ(ctl.read_port(0, 0, 0, last) & 1, 1);
}

TEST(ControllerBus, LoadKeepsTheOperandHighByteInBits5To7) {
  const uint8_t program[] = {0xAD, 0x16, 0x40};  // LDA $4016
  auto m = testing::make_machine(program);
  m.bus().controllers.pads[0] = kButtonA;
  m.bus().controllers.write_strobe(1);
  m.bus().controllers.write_strobe(0);
  m.step();
  EXPECT_EQ(m.cpu().a, 0x41);
}

// Programs that poll and strobe the pads, run with quiet cycles in their
// stretches and, as the reference, on a board that ticks (every cycle
// full): reads, cycles, open bus and the whole saved state must agree.
//
// Both ports read 256 times each into RAM, then strobe 1, strobe 0, forever.
const uint8_t kPollProgram[] = {
    0xA2, 0x00,                    // LDX #0
    0xAD, 0x17, 0x40,              // LDA $4017
    0x9D, 0x00, 0x02,              // STA $0200,X
    0xAD, 0x16, 0x40,              // LDA $4016
    0x9D, 0x00, 0x03,              // STA $0300,X
    0xE8,                          // INX
    0xD0, 0xF1,                    // BNE $8002
    0xA9, 0x01, 0x8D, 0x16, 0x40,  // strobe 1
    0xA9, 0x00, 0x8D, 0x16, 0x40,  // strobe 0
    0x4C, 0x00, 0x80,              // JMP $8000
};

// Strobe writes with reads after them: the looping sample channel's fetches
// halt the CPU among them, a branch on X moves each pass's writes to the
// other cycle parity, read-modify-writes write the port twice in a row, and
// a picture register read or an OAM DMA falls between a write and a read.
const uint8_t kStrobeProgram[] = {
    0xA9, 0x4F, 0x8D, 0x10, 0x40,  // $8000 LDA #$4F, STA $4010: loop, fastest rate
    0xA9, 0x00, 0x8D, 0x12, 0x40,  // $8005 sample at $C000
    0xA9, 0x01, 0x8D, 0x13, 0x40,  // $800A 17 bytes
    0xA9, 0x10, 0x8D, 0x15, 0x40,  // $800F start it
    0xA2, 0x00,                    // $8014 LDX #0
    0xA9, 0x01, 0x8D, 0x16, 0x40,  // $8016 strobe 1
    0xAD, 0x16, 0x40,              // $801B LDA $4016
    0x9D, 0x00, 0x02,              // $801E STA $0200,X
    0xA9, 0x00, 0x8D, 0x16, 0x40,  // $8021 strobe 0
    0x8A, 0x4A,                    // $8026 TXA, LSR A
    0x90, 0x01,                    // $8028 BCC $802B: one cycle less on even X
    0xEA,                          // $802A NOP
    0xAD, 0x17, 0x40,              // $802B LDA $4017
    0x9D, 0x00, 0x03,              // $802E STA $0300,X
    0xEE, 0x16, 0x40,              // $8031 INC $4016
    0x4E, 0x16, 0x40,              // $8034 LSR $4016
    0xAD, 0x16, 0x40,              // $8037 LDA $4016
    0x9D, 0x00, 0x04,              // $803A STA $0400,X
    0x8D, 0x16, 0x40,              // $803D STA $4016: the byte read, as a strobe
    0x2C, 0x02, 0x20,              // $8040 BIT $2002
    0xAD, 0x16, 0x40,              // $8043 LDA $4016
    0x9D, 0x00, 0x05,              // $8046 STA $0500,X
    0x8A, 0x29, 0x3F,              // $8049 TXA, AND #$3F
    0xD0, 0x08,                    // $804C BNE $8056
    0xA9, 0x01, 0x8D, 0x16, 0x40,  // $804E strobe 1
    0x8D, 0x14, 0x40,              // $8053 OAM DMA from page 1
    0xAD, 0x16, 0x40,              // $8056 LDA $4016
    0x9D, 0x00, 0x06,              // $8059 STA $0600,X
    0xE8,                          // $805C INX
    0xD0, 0xB7,                    // $805D BNE $8016
    0x4C, 0x14, 0x80,              // $805F JMP $8014
};

struct PollCase {
  const char* name;
  std::span<const uint8_t> program;
  std::array<uint8_t, 4> pads;
  bool gun;  // a light gun on port 2, trigger held
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class ControllerPolling : public ::testing::TestWithParam<PollCase> {};

TEST_P(ControllerPolling, QuietReadsMatchFullCycles) {
  const PollCase& c = GetParam();
  auto quiet = testing::make_machine(c.program);
  auto full = testing::make_machine(c.program, true);
  for (testing::TestMachine* m : {&quiet, &full}) {
    m->bus().controllers.pads = c.pads;
    if (c.gun) m->bus().controllers.light_gun = LightGun{100, 50, true};
  }
  for (int f = 0; f < 4; ++f) {
    quiet.nes->step_frame();
    full.nes->step_frame();
    ASSERT_EQ(quiet.bus().cpu_cycles, full.bus().cpu_cycles) << c.name << " frame " << f;
    ASSERT_EQ(quiet.bus().ram, full.bus().ram) << c.name << " frame " << f;
    ASSERT_EQ(quiet.bus().open_bus, full.bus().open_bus) << c.name << " frame " << f;
    ASSERT_EQ(quiet.bus().port_read_cycle, full.bus().port_read_cycle) << c.name << " frame " << f;
    ASSERT_TRUE(quiet.nes->save_state() == full.nes->save_state()) << c.name << " frame " << f;
  }
  EXPECT_NE(quiet.bus().ram[0x200] & 0x1F, quiet.bus().ram[0x300] & 0x1F) << c.name << ": the ports read differently";
}

INSTANTIATE_TEST_SUITE_P(Table, ControllerPolling,
                         ::testing::Values(PollCase{"pads", kPollProgram, {0xA5, 0x3C, 0, 0}, false},
                                           PollCase{"gun_on_port_2", kPollProgram, {0x81, 0, 0, 0}, true},
                                           PollCase{"strobes", kStrobeProgram, {0xA5, 0x3C, 0, 0}, false},
                                           PollCase{"strobes_gun_on_port_2", kStrobeProgram, {0x81, 0, 0, 0}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Accesses made straight on the bus, where a read can follow a strobe write
// by one cycle: 'R' read, 'W' write, 'E' the stretch ends and another
// begins (a frame's end, where a state may be saved).
struct BusAccess {
  char kind;
  uint16_t addr;
  uint8_t value;
};

struct StrobeScript {
  std::string name;
  bool write_odd;  // the cycle parity of the first strobe write
  std::vector<BusAccess> accesses;
};

void PrintTo(const StrobeScript& s, std::ostream* os) { *os << s.name; }

// A strobe write on either parity, then `gap` RAM reads and the port reads;
// strobes on consecutive cycles (a read-modify-write); and a strobe with a
// picture register read, an OAM DMA or a stretch end before the reads.
std::vector<StrobeScript> strobe_scripts() {
  std::vector<StrobeScript> out;
  const BusAccess ram{'R', 0x0000, 0};
  const BusAccess port0{'R', 0x4016, 0};
  const BusAccess port1{'R', 0x4017, 0};
  for (const bool odd : {false, true}) {
    const std::string parity = odd ? "odd" : "even";
    // The first access is cycle 0; the write comes after `lead` of them.
    const std::vector<BusAccess> lead(odd ? 1 : 2, ram);
    for (int gap = 0; gap < 4; ++gap) {
      StrobeScript s{"gap" + std::to_string(gap) + "_" + parity, odd, lead};
      for (const uint8_t v : {0x01, 0x00, 0x03, 0x02}) {
        s.accesses.push_back({'W', 0x4016, v});
        for (int i = 0; i < gap; ++i) s.accesses.push_back(ram);
        for (const BusAccess& a : {port0, port1, port0, port0, port1}) s.accesses.push_back(a);
      }
      out.push_back(std::move(s));
    }
    StrobeScript twice{"twice_" + parity, odd, lead};
    for (const std::array<uint8_t, 2> pair :
         {std::array<uint8_t, 2>{0x41, 0x40}, {0x40, 0x41}, {0x41, 0x42}, {0x00, 0x01}})
      for (const BusAccess& a : {BusAccess{'W', 0x4016, pair[0]}, BusAccess{'W', 0x4016, pair[1]}, port0, port0, port1})
        twice.accesses.push_back(a);
    out.push_back(std::move(twice));
    for (const BusAccess between : {BusAccess{'R', 0x2002, 0}, BusAccess{'W', 0x4014, 0x01}, BusAccess{'E', 0, 0}}) {
      const std::string what = between.kind == 'E'      ? "stretch_end"
                               : between.addr == 0x2002 ? "picture_read"
                                                        : "oam_dma";
      StrobeScript s{what + "_" + parity, odd, lead};
      for (const uint8_t v : {0x01, 0x00}) {
        s.accesses.push_back({'W', 0x4016, v});
        s.accesses.push_back(between);
        for (const BusAccess& a : {port0, port0, port1, ram, port0}) s.accesses.push_back(a);
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

class StrobeWrites : public ::testing::TestWithParam<StrobeScript> {};

TEST_P(StrobeWrites, QuietWritesApplyWhenFullCyclesDo) {
  const StrobeScript& s = GetParam();
  Bus quiet(Region::Ntsc, std::make_unique<testing::RamBoard>());
  Bus full(Region::Ntsc, std::make_unique<testing::RamBoard>(true));
  for (Bus* bus : {&quiet, &full}) {
    bus->controllers.pads = {0xA5, 0x3C, 0, 0};
    bus->begin_stretch();
  }
  bool parity_checked = false;
  for (size_t i = 0; i < s.accesses.size(); ++i) {
    const BusAccess& a = s.accesses[i];
    if (a.kind == 'W' && !parity_checked) {
      ASSERT_EQ(quiet.cpu_cycles & 1, s.write_odd ? 1u : 0u) << "the first write's parity";
      parity_checked = true;
    }
    uint8_t got[2] = {};
    for (int b = 0; b < 2; ++b) {
      Bus& bus = b == 0 ? quiet : full;
      if (a.kind == 'R') got[b] = bus.cpu_read(a.addr);
      if (a.kind == 'W') bus.cpu_write(a.addr, a.value);
      if (a.kind == 'E') {
        bus.end_stretch();
        bus.begin_stretch();
      }
    }
    ASSERT_EQ(got[0], got[1]) << "access " << i;
    ASSERT_EQ(quiet.cpu_cycles, full.cpu_cycles) << "access " << i;
    if (a.kind == 'E') {
      ASSERT_EQ(quiet.strobe_written, full.strobe_written) << "access " << i;
      ASSERT_EQ(quiet.strobe_applied, full.strobe_applied) << "access " << i;
      ASSERT_EQ(quiet.controllers.shift, full.controllers.shift) << "access " << i;
      ASSERT_EQ(quiet.controllers.strobe, full.controllers.strobe) << "access " << i;
    }
  }
  for (Bus* bus : {&quiet, &full}) bus->end_stretch();
  EXPECT_EQ(quiet.open_bus, full.open_bus);
  EXPECT_EQ(quiet.data_bus, full.data_bus);
  EXPECT_EQ(quiet.strobe_written, full.strobe_written);
  EXPECT_EQ(quiet.strobe_applied, full.strobe_applied);
  EXPECT_EQ(quiet.controllers.shift, full.controllers.shift);
  EXPECT_EQ(quiet.controllers.strobe, full.controllers.strobe);
  EXPECT_EQ(quiet.controllers.last_bit, full.controllers.last_bit);
  EXPECT_EQ(quiet.port_read_cycle, full.port_read_cycle);
}

INSTANTIATE_TEST_SUITE_P(Scripts, StrobeWrites, ::testing::ValuesIn(strobe_scripts()),
                         [](const auto& info) { return info.param.name; });

struct GunCase {
  const char* name;
  uint32_t x, y;
  uint16_t colour;  // frame buffer entry at the aim point
  uint32_t line, dot;
  bool sensed;
};

class LightGunRead : public ::testing::TestWithParam<GunCase> {};

TEST_P(LightGunRead, Sensing) {
  const GunCase& c = GetParam();
  Controllers ctl;
  ctl.light_gun = LightGun{c.x, c.y, true};
  std::vector<uint16_t> frame(256 * 240, 0x0F);
  if (c.x < 256 && c.y < 240) frame[c.y * 256 + c.x] = c.colour;
  const uint8_t v = ctl.read_light_gun(0xE0, c.line, c.dot, frame);
  EXPECT_EQ(v & 0xE7, 0xE0 | 0x00) << "open-bus bits kept, bits 0-2 clear";
  EXPECT_EQ(v & 0x10, 0x10) << "trigger";
  EXPECT_EQ((v & 0x08) == 0, c.sensed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LightGunRead,
    ::testing::Values(GunCase{"white_just_after_beam", 100, 50, 0x30, 51, 0, true},
                      GunCase{"white_twenty_lines_later", 100, 50, 0x20, 70, 0, true},
                      GunCase{"white_too_late", 100, 50, 0x30, 71, 0, false},
                      GunCase{"white_same_line_past_dot", 100, 50, 0x30, 50, 102, true},
                      GunCase{"white_same_line_not_yet", 100, 50, 0x30, 50, 101, false},
                      GunCase{"before_the_beam", 100, 50, 0x30, 49, 0, false},
                      GunCase{"emphasis_bits_ignored", 100, 50, 0x30 | (7 << 6), 51, 0, true},
                      GunCase{"light_grey_row1_nibble0", 100, 50, 0x10, 51, 0, true},
                      GunCase{"black_0f", 100, 50, 0x0F, 51, 0, false}, GunCase{"dark_00", 100, 50, 0x00, 51, 0, false},
                      GunCase{"dark_01", 100, 50, 0x01, 51, 0, false}, GunCase{"dark_1c", 100, 50, 0x1C, 51, 0, false},
                      GunCase{"bright_row_nibble_d", 100, 50, 0x2D, 51, 0, false},
                      GunCase{"off_screen_x", 256, 50, 0x30, 51, 0, false},
                      GunCase{"off_screen_minus_one", 0xFFFFFFFFu, 0xFFFFFFFFu, 0x30, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ButtonNames, ParseIsCaseInsensitiveAndExact) {
  EXPECT_EQ(parse_button("start"), std::optional<Button>(kButtonStart));
  EXPECT_EQ(parse_button("Start"), std::optional<Button>(kButtonStart));
  EXPECT_EQ(parse_button("START"), std::optional<Button>(kButtonStart));
  EXPECT_EQ(parse_button("right"), std::optional<Button>(kButtonRight));
  EXPECT_EQ(parse_button("STARTS"), std::nullopt);
  EXPECT_EQ(parse_button(""), std::nullopt);
  EXPECT_EQ(parse_button("SELECTX"), std::nullopt);
  EXPECT_EQ(button_name(kButtonSelect), "SELECT");
}

}  // namespace
}  // namespace nes::controllers_test
