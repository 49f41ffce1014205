// Serial pad reads, the four-player adapter, the light gun and button names.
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
        ShiftCase{"a_and_right", {kButtonA | kButtonRight, 0, 0, 0}, false, 0, concat({{1, 0, 0, 0, 0, 0, 0, 1}, kOnes})},
        ShiftCase{"up_down_cancel", {kButtonUp | kButtonDown | kButtonB, 0, 0, 0}, false, 0, {0, 1, 0, 0, 0, 0, 0, 0, 1}},
        ShiftCase{"left_right_cancel", {kButtonLeft | kButtonRight, 0, 0, 0}, false, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        ShiftCase{"port2_pad2", {0, kButtonStart, 0, 0}, false, 1, {0, 0, 0, 1, 0, 0, 0, 0, 1}},
        ShiftCase{"four_player_port1", {kButtonA, 0, kButtonB, 0}, true, 0,
                  concat({{1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0}, kOnes})},
        ShiftCase{"four_player_port2", {0, 0, 0, kButtonRight}, true, 1,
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

// A program reading both ports 256 times each into RAM, then strobing,
// forever: its pad reads run as quiet cycles of a stretch, and must read
// what full cycles read (a board that ticks keeps every cycle full).
struct PollCase {
  const char* name;
  std::array<uint8_t, 4> pads;
  bool gun;  // a light gun on port 2, trigger held
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class ControllerPolling : public ::testing::TestWithParam<PollCase> {};

TEST_P(ControllerPolling, QuietReadsMatchFullCycles) {
  const PollCase& c = GetParam();
  const uint8_t program[] = {
      0xA2, 0x00,              // LDX #0
      0xAD, 0x17, 0x40,        // LDA $4017
      0x9D, 0x00, 0x02,        // STA $0200,X
      0xAD, 0x16, 0x40,        // LDA $4016
      0x9D, 0x00, 0x03,        // STA $0300,X
      0xE8,                    // INX
      0xD0, 0xF1,              // BNE $8002
      0xA9, 0x01, 0x8D, 0x16, 0x40,  // strobe 1
      0xA9, 0x00, 0x8D, 0x16, 0x40,  // strobe 0
      0x4C, 0x00, 0x80,        // JMP $8000
  };
  auto quiet = testing::make_machine(program);
  auto full = testing::make_machine(program, true);
  for (testing::TestMachine* m : {&quiet, &full}) {
    m->bus().controllers.pads = c.pads;
    if (c.gun) m->bus().controllers.light_gun = LightGun{100, 50, true};
  }
  for (int f = 0; f < 3; ++f) {
    quiet.nes->step_frame();
    full.nes->step_frame();
    ASSERT_EQ(quiet.bus().cpu_cycles, full.bus().cpu_cycles) << c.name << " frame " << f;
    ASSERT_EQ(quiet.bus().ram, full.bus().ram) << c.name << " frame " << f;
    ASSERT_EQ(quiet.bus().open_bus, full.bus().open_bus) << c.name << " frame " << f;
    ASSERT_EQ(quiet.bus().port_read_cycle, full.bus().port_read_cycle) << c.name << " frame " << f;
  }
  EXPECT_NE(quiet.bus().ram[0x200] & 0x1F, quiet.bus().ram[0x300] & 0x1F) << c.name << ": the ports read differently";
}

INSTANTIATE_TEST_SUITE_P(Table, ControllerPolling,
                         ::testing::Values(PollCase{"pads", {0xA5, 0x3C, 0, 0}, false},
                                           PollCase{"gun_on_port_2", {0x81, 0, 0, 0}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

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

INSTANTIATE_TEST_SUITE_P(Table, LightGunRead,
                         ::testing::Values(GunCase{"white_just_after_beam", 100, 50, 0x30, 51, 0, true},
                                           GunCase{"white_twenty_lines_later", 100, 50, 0x20, 70, 0, true},
                                           GunCase{"white_too_late", 100, 50, 0x30, 71, 0, false},
                                           GunCase{"white_same_line_past_dot", 100, 50, 0x30, 50, 102, true},
                                           GunCase{"white_same_line_not_yet", 100, 50, 0x30, 50, 101, false},
                                           GunCase{"before_the_beam", 100, 50, 0x30, 49, 0, false},
                                           GunCase{"emphasis_bits_ignored", 100, 50, 0x30 | (7 << 6), 51, 0, true},
                                           GunCase{"light_grey_row1_nibble0", 100, 50, 0x10, 51, 0, true},
                                           GunCase{"black_0f", 100, 50, 0x0F, 51, 0, false},
                                           GunCase{"dark_00", 100, 50, 0x00, 51, 0, false},
                                           GunCase{"dark_01", 100, 50, 0x01, 51, 0, false},
                                           GunCase{"dark_1c", 100, 50, 0x1C, 51, 0, false},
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
