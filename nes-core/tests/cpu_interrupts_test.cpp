// When interrupts are taken: the poll after each access, the I-flag latency
// of CLI/SEI, the branch delay and NMI hijacking a BRK.
#include <vector>

#include <gtest/gtest.h>

#include "nes_test_support.h"

namespace nes::cpu_interrupts_test {
namespace {

using testing::make_machine;

TEST(CpuIrq, CliTakesEffectOneInstructionLater) {
  const uint8_t program[] = {0x58, 0xEA, 0xEA};  // CLI; NOP; NOP
  auto m = make_machine(program, true);
  m.board->irq_line = true;
  m.step();  // CLI
  EXPECT_FALSE(m.cpu().interrupt_due) << "the poll of CLI's own cycles still saw I set";
  m.step();  // NOP
  EXPECT_TRUE(m.cpu().interrupt_due);
  EXPECT_EQ(m.step(), 7u);
  EXPECT_EQ(m.cpu().pc, 0xA000);
  EXPECT_EQ(m.bus().ram[0x1FD - 2] & (kFlagB | kFlagU), kFlagU) << "hardware IRQ pushes B clear";
}

TEST(CpuIrq, SeiStillLetsAnAssertedIrqThrough) {
  const uint8_t program[] = {0x78, 0xEA};  // SEI; NOP
  auto m = make_machine(program, true);
  m.cpu().p &= ~kFlagI;
  m.board->irq_line = true;
  m.step();
  EXPECT_TRUE(m.cpu().interrupt_due);
  m.step();
  EXPECT_EQ(m.cpu().pc, 0xA000);
  EXPECT_EQ(m.bus().ram[0x1FD - 2] & kFlagI, kFlagI) << "pushed status already has I from SEI";
}

struct BranchCase {
  const char* name;
  std::vector<uint8_t> program;
  uint16_t origin;  // where the program runs
  int assert_tick;  // cycle of the instruction during which IRQ rises
  bool due;         // interrupt taken right after this instruction
};

class CpuBranchIrq : public ::testing::TestWithParam<BranchCase> {};

TEST_P(CpuBranchIrq, InterruptDecision) {
  const BranchCase& c = GetParam();
  std::vector<uint8_t> jump = {0x4C, static_cast<uint8_t>(c.origin), static_cast<uint8_t>(c.origin >> 8)};
  auto m = make_machine(jump, true);
  m.board->poke(c.origin, c.program);
  m.step();  // JMP to the origin
  m.cpu().p &= ~kFlagI;
  int ticks = 0;
  testing::RamBoard* board = m.board;
  board->on_tick = [&ticks, board, tick = c.assert_tick] {
    if (++ticks == tick) board->irq_line = true;
  };
  m.step();
  EXPECT_EQ(m.cpu().interrupt_due, c.due);
}

// BNE with Z clear is taken. From $8100, +$10 stays on the page and -$10
// lands on $80F2, the page before.
INSTANTIATE_TEST_SUITE_P(
    Table, CpuBranchIrq,
    ::testing::Values(BranchCase{"same_page_irq_at_fetch", {0xD0, 0x10}, 0x8100, 1, true},
                      BranchCase{"same_page_irq_at_offset_waits", {0xD0, 0x10}, 0x8100, 2, false},
                      BranchCase{"same_page_irq_at_dummy_waits", {0xD0, 0x10}, 0x8100, 3, false},
                      BranchCase{"cross_irq_at_offset", {0xD0, 0xF0}, 0x8100, 2, true},
                      BranchCase{"cross_irq_at_third_cycle", {0xD0, 0xF0}, 0x8100, 3, true},
                      BranchCase{"cross_irq_at_last_cycle_waits", {0xD0, 0xF0}, 0x8100, 4, false},
                      BranchCase{"not_taken_irq_at_fetch", {0xF0, 0x10}, 0x8100, 1, true},
                      BranchCase{"not_taken_irq_at_last_cycle_waits", {0xF0, 0x10}, 0x8100, 2, false},
                      BranchCase{"three_cycle_load_irq_at_second_cycle", {0xA5, 0x10}, 0x8100, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CpuNmi, NmiDuringBrkTakesOverTheVectorButKeepsB) {
  const uint8_t program[] = {0x00, 0xEA};  // BRK
  for (int tick = 1; tick <= 4; ++tick) {
    auto m = make_machine(program, true);
    int ticks = 0;
    Bus* bus = &m.bus();
    m.board->on_tick = [&ticks, bus, tick] {
      if (++ticks == tick) bus->ppu.nmi_output = true;
    };
    EXPECT_EQ(m.step(), 7u);
    EXPECT_EQ(m.cpu().pc, 0x9000) << "NMI edge at BRK cycle " << tick;
    EXPECT_FALSE(m.cpu().nmi_pending);
    EXPECT_EQ(m.bus().ram[0x1FD - 2] & kFlagB, kFlagB);
  }
}

TEST(CpuNmi, NmiEdgeAfterTheVectorChoiceWaitsForTheNextInstruction) {
  const uint8_t program[] = {0x00};
  auto m = make_machine(program, true);
  m.board->poke(0xA000, std::vector<uint8_t>{0xEA});
  int ticks = 0;
  Bus* bus = &m.bus();
  m.board->on_tick = [&ticks, bus] {
    if (++ticks == 5) bus->ppu.nmi_output = true;
  };
  m.step();
  EXPECT_EQ(m.cpu().pc, 0xA000);
  EXPECT_TRUE(m.cpu().nmi_pending);
  m.step();  // the handler's first instruction runs first
  EXPECT_EQ(m.cpu().pc, 0xA001);
  m.step();
  EXPECT_EQ(m.cpu().pc, 0x9000);
}

}  // namespace
}  // namespace nes::cpu_interrupts_test
