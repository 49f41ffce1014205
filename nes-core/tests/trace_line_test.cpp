// Column layout of the trace line, the status line and the projected beam.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nes_test_support.h"

namespace nes::trace_line_test {
namespace {

using testing::make_machine;

struct TraceCase {
  const char* name;
  std::vector<uint8_t> program;
  uint8_t x, y;
  std::string columns;  // bytes and disassembly columns, trailing blanks trimmed
};

class TraceColumns : public ::testing::TestWithParam<TraceCase> {};

// The line is cut by fixed columns: six characters for the address and two blanks, 42 for bytes
// and disassembly, then the registers from column 48. The memory set up first serves all rows at
// once, so changing one byte of it can alter several expected strings.
TEST_P(TraceColumns, Disassembly) {
  const TraceCase& c = GetParam();
  auto m = make_machine(c.program);
  m.cpu().x = c.x;
  m.cpu().y = c.y;
  m.bus().ram[0xA9] = 0x12;
  m.bus().ram[0x12] = 0x00;  // pointer $5100 at $12
  m.bus().ram[0x13] = 0x51;
  m.bus().ram[0x10] = 0xFF;  // pointer $50FF at $10
  m.bus().ram[0x11] = 0x50;
  // This byte proves the page wrap of JMP ($50FF): the low byte $34 comes from $50FF, and the high
  // byte $12 from $5000 rather than from $5100, giving 1234. With a carry into the next page it
  // would read 7734.
  m.board->poke(0x5000, std::vector<uint8_t>{0x12});
  m.board->poke(0x50FF, std::vector<uint8_t>{0x34});
  m.board->poke(0x5100, std::vector<uint8_t>{0x77});
  const std::string line = m.nes->trace_line();
  ASSERT_GT(line.size(), 48u);
  EXPECT_EQ(line.substr(0, 6), "8000  ");
  std::string columns = line.substr(6, 42);
  // find_last_not_of gives the index of the last visible character, so erasing from one past it
  // leaves inner blanks and the mark column untouched.
  columns.erase(columns.find_last_not_of(' ') + 1);
  EXPECT_EQ(columns, c.columns);
}

// Rows with a computed address show how it came about. $AA + X=$FF is $1A9, which wraps to $A9
// within the zero page. BNE at $8000 has offset $F0 = -16, counted from the next instruction at
// $8002, so the target is $7FF2. An unofficial opcode has a star right before its mnemonic.
INSTANTIATE_TEST_SUITE_P(
    Table, TraceColumns,
    ::testing::Values(TraceCase{"jmp_abs_has_no_value", {0x4C, 0xF5, 0xC5}, 0, 0, "4C F5 C5  JMP $C5F5"},
                      TraceCase{"jsr_has_no_value", {0x20, 0x00, 0x90}, 0, 0, "20 00 90  JSR $9000"},
                      TraceCase{"immediate", {0xA9, 0x00}, 0, 0, "A9 00     LDA #$00"},
                      TraceCase{"unofficial_nop_zp", {0x04, 0xA9}, 0, 0, "04 A9    *NOP $A9 = 12"},
                      TraceCase{"accumulator", {0x0A}, 0, 0, "0A        ASL A"},
                      TraceCase{"brk_alone", {0x00}, 0, 0, "00        BRK"},
                      TraceCase{"branch_backwards", {0xD0, 0xF0}, 0, 0, "D0 F0     BNE $7FF2"},
                      TraceCase{"zero_page_x_wraps", {0xB5, 0xAA}, 0xFF, 0, "B5 AA     LDA $AA,X @ A9 = 12"},
                      TraceCase{"zero_page_y", {0xB6, 0xA8}, 0, 1, "B6 A8     LDX $A8,Y @ A9 = 12"},
                      TraceCase{"absolute_value", {0xAD, 0x00, 0x50}, 0, 0, "AD 00 50  LDA $5000 = 12"},
                      TraceCase{"absolute_x", {0xBD, 0xFF, 0x50}, 1, 0, "BD FF 50  LDA $50FF,X @ 5100 = 77"},
                      TraceCase{"absolute_y", {0xB9, 0xFF, 0x50}, 0, 1, "B9 FF 50  LDA $50FF,Y @ 5100 = 77"},
                      TraceCase{"indirect_jmp_page_wrap", {0x6C, 0xFF, 0x50}, 0, 0, "6C FF 50  JMP ($50FF) = 1234"},
                      TraceCase{"indirect_x", {0xA1, 0x10}, 2, 0, "A1 10     LDA ($10,X) @ 12 = 5100 = 77"},
                      TraceCase{"indirect_y", {0xB1, 0x10}, 0, 1, "B1 10     LDA ($10),Y = 50FF @ 5100 = 77"},
                      TraceCase{"unofficial_isb", {0xEF, 0x00, 0x50}, 0, 0, "EF 00 50 *ISB $5000 = 12"},
                      TraceCase{"unofficial_sbc_immediate", {0xEB, 0x01}, 0, 0, "EB 01    *SBC #$01"},
                      TraceCase{"kil", {0x02}, 0, 0, "02       *KIL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TraceLine, PowerOnRegistersBeamAndCycles) {
  const uint8_t program[] = {0xEA};
  auto m = make_machine(program);
  const std::string line = m.nes->trace_line();
  EXPECT_EQ(line.substr(48), "A:00 X:00 Y:00 P:24 SP:FD PPU:  0, 21 CYC:7");
}

TEST(StatusLine, RunningAndJammed) {
  const uint8_t program[] = {0xEA, 0x02};
  auto m = make_machine(program);
  EXPECT_EQ(m.nes->status_line(), "pc=8000 a=00 x=00 y=00 p=24 s=FD cycles=7 instrs=0 ppu=0,21 frame=0");
  // The NOP and the jamming opcode $02 add two cycles each, so 7 becomes 11 and the dot 33. The pc
  // ends behind the one-byte opcode, and both steps count as instructions.
  m.step();
  m.step();
  EXPECT_EQ(m.nes->status_line(), "pc=8002 a=00 x=00 y=00 p=24 s=FD cycles=11 instrs=2 ppu=0,33 frame=0 JAMMED");
}

struct BeamCase {
  const char* name;
  Region region;
  uint32_t scanline, dot;
  uint64_t behind;  // master ticks the PPU is behind
  uint32_t line, projected_dot;
};

class ProjectedBeam : public ::testing::TestWithParam<BeamCase> {};

// The lag is turned into whole dots, 4 master ticks each on NTSC and 5 on PAL, and added to the
// stored beam position. A lag of 7 NTSC ticks is one dot, the rest being dropped.
TEST_P(ProjectedBeam, Position) {
  const BeamCase& c = GetParam();
  Bus bus(c.region, std::make_unique<testing::RamBoard>());
  bus.ppu.scanline = c.scanline;
  bus.ppu.dot = c.dot;
  // The clock stands c.behind ticks past the 1000 passed to timeline_changed, and that difference
  // is what the projection has to make up.
  bus.master_clock = 1000 + c.behind;
  bus.timeline_changed(1000);
  const BeamPosition beam = projected_beam(bus);
  EXPECT_EQ(beam.line, c.line);
  EXPECT_EQ(beam.dot, c.projected_dot);
}

INSTANTIATE_TEST_SUITE_P(Table, ProjectedBeam,
                         ::testing::Values(BeamCase{"same_line", Region::Ntsc, 10, 100, 4, 10, 101},
                                           BeamCase{"rounds_down", Region::Ntsc, 10, 100, 7, 10, 101},
                                           BeamCase{"next_line", Region::Ntsc, 10, 340, 8, 11, 1},
                                           BeamCase{"prerender_wraps_to_line_0", Region::Ntsc, 261, 340, 8, 0, 1},
                                           BeamCase{"pal_prerender_is_311", Region::Pal, 261, 340, 10, 262, 1},
                                           BeamCase{"pal_wraps_after_311", Region::Pal, 311, 340, 10, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nes::trace_line_test
