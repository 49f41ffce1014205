// Instruction timing, bus access sequences and results of the tricky opcodes.
#include <vector>

#include <gtest/gtest.h>

#include "nes_test_support.h"

namespace nes::cpu_instructions_test {
namespace {

using testing::make_machine;
using Access = testing::RamBoard::Access;

TEST(CpuReset, PowerOnState) {
  const uint8_t program[] = {0xEA};
  auto m = make_machine(program);
  EXPECT_EQ(m.cpu().s, 0xFD);
  EXPECT_EQ(m.cpu().p, 0x24);
  EXPECT_EQ(m.cpu().pc, 0x8000);
  EXPECT_EQ(m.cpu().a, 0);
  EXPECT_EQ(m.cpu().instructions, 0u);
  EXPECT_EQ(m.bus().cpu_cycles, 7u);
}

struct CycleCase {
  const char* name;
  std::vector<uint8_t> program;
  uint8_t x, y;
  uint64_t cycles;
};

class CpuCycles : public ::testing::TestWithParam<CycleCase> {};

// The machine has already been through reset, so step() returns the cycles of this one instruction
// without the 7 of the reset. Registers and RAM must be set before the step, since they decide
// whether an index crosses a page or a branch is taken.
TEST_P(CpuCycles, FirstInstructionTakes) {
  const CycleCase& c = GetParam();
  auto m = make_machine(c.program);
  m.cpu().x = c.x;
  m.cpu().y = c.y;
  m.cpu().p = 0x24;          // Z clear, C clear
  m.bus().ram[0x10] = 0xFF;  // pointer $50FF for the indirect modes
  m.bus().ram[0x11] = 0x50;
  m.bus().ram[0x1FF] = 0x7F;  // stack contents for RTS/RTI/PLA/PLP after S = $FD
  EXPECT_EQ(m.step(), c.cycles);
}

// The pointer $50FF makes Y the page-cross switch: Y = 0 stays on page $50 and LDA takes 5 cycles,
// Y = 1 reaches $5100 and takes 6. Stores and read-modify-writes pay the extra cycle even without
// a cross. Z is clear, so opcode $D0 branches and $F0 falls through. $D0 $80 goes from $8002 back
// 128 bytes to $7F82, and the page change costs the fourth cycle.
INSTANTIATE_TEST_SUITE_P(
    Table, CpuCycles,
    ::testing::Values(
        CycleCase{"lda_imm", {0xA9, 0x01}, 0, 0, 2}, CycleCase{"lda_zp", {0xA5, 0x10}, 0, 0, 3},
        CycleCase{"lda_zpx", {0xB5, 0x10}, 1, 0, 4}, CycleCase{"lda_abs", {0xAD, 0x00, 0x50}, 0, 0, 4},
        CycleCase{"lda_absx_same_page", {0xBD, 0x00, 0x50}, 1, 0, 4},
        CycleCase{"lda_absx_cross", {0xBD, 0xFF, 0x50}, 1, 0, 5},
        CycleCase{"sta_absx_same_page", {0x9D, 0x00, 0x50}, 0, 0, 5},
        CycleCase{"lda_indy_same_page", {0xB1, 0x10}, 0, 0, 5}, CycleCase{"lda_indy_cross", {0xB1, 0x10}, 0, 1, 6},
        CycleCase{"sta_indy", {0x91, 0x10}, 0, 0, 6}, CycleCase{"lda_indx", {0xA1, 0x0E}, 2, 0, 6},
        CycleCase{"inc_abs", {0xEE, 0x00, 0x50}, 0, 0, 6}, CycleCase{"inc_absx", {0xFE, 0x00, 0x50}, 0, 0, 7},
        CycleCase{"asl_a", {0x0A}, 0, 0, 2}, CycleCase{"jsr", {0x20, 0x00, 0x90}, 0, 0, 6},
        CycleCase{"rts", {0x60}, 0, 0, 6}, CycleCase{"rti", {0x40}, 0, 0, 6}, CycleCase{"brk", {0x00}, 0, 0, 7},
        CycleCase{"pha", {0x48}, 0, 0, 3}, CycleCase{"php", {0x08}, 0, 0, 3}, CycleCase{"pla", {0x68}, 0, 0, 4},
        CycleCase{"plp", {0x28}, 0, 0, 4}, CycleCase{"jmp_abs", {0x4C, 0x00, 0x90}, 0, 0, 3},
        CycleCase{"jmp_ind", {0x6C, 0x00, 0x50}, 0, 0, 5}, CycleCase{"bne_not_taken", {0xF0, 0x10}, 0, 0, 2},
        CycleCase{"bne_taken", {0xD0, 0x10}, 0, 0, 3}, CycleCase{"bne_taken_backwards_cross", {0xD0, 0x80}, 0, 0, 4},
        CycleCase{"nop_absx_cross", {0x1C, 0xFF, 0x50}, 1, 0, 5},
        CycleCase{"nop_absx_same_page", {0x1C, 0x00, 0x50}, 1, 0, 4},
        CycleCase{"slo_absx", {0x1F, 0x00, 0x50}, 0, 0, 7}, CycleCase{"lax_indy_cross", {0xB3, 0x10}, 0, 1, 6},
        CycleCase{"dcp_indy", {0xD3, 0x10}, 0, 0, 8}, CycleCase{"shx_absy", {0x9E, 0x00, 0x50}, 0, 0, 5},
        CycleCase{"kil", {0x02}, 0, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct AccessCase {
  const char* name;
  std::vector<uint8_t> program;
  uint8_t x, y;
  std::vector<Access> accesses;  // cartridge-space accesses after the operand bytes
};

class CpuAccesses : public ::testing::TestWithParam<AccessCase> {};

TEST_P(CpuAccesses, MakesTheseBusAccesses) {
  const AccessCase& c = GetParam();
  auto m = make_machine(c.program);
  m.cpu().x = c.x;
  m.cpu().y = c.y;
  // INC needs a known old value here: it writes $41 back unchanged before it writes $42.
  m.board->poke(0x5000, std::vector<uint8_t>{0x41});
  m.step();
  std::vector<Access> seen;
  // The program runs from $8000 up, so this filter drops its opcode and operand fetches and keeps
  // the data accesses in order.
  for (const Access& a : m.board->accesses)
    if (a.addr < 0x8000) seen.push_back(a);
  EXPECT_EQ(seen, c.accesses);
}

// Reads are listed with value 0 even where $5000 holds $41; only writes carry their data. For LDA
// $52FF,X with X = 1, the low byte wraps to $00 before the high byte is corrected, so $5200 is
// read first and then $5300.
INSTANTIATE_TEST_SUITE_P(
    Table, CpuAccesses,
    ::testing::Values(
        AccessCase{
            "lda_absx_cross_dummy_reads_wrapped_page", {0xBD, 0xFF, 0x52}, 1, 0, {{'R', 0x5200, 0}, {'R', 0x5300, 0}}},
        AccessCase{"lda_absx_no_cross_no_dummy", {0xBD, 0x00, 0x52}, 1, 0, {{'R', 0x5201, 0}}},
        AccessCase{"sta_absx_always_dummy_reads", {0x9D, 0x00, 0x52}, 1, 0, {{'R', 0x5201, 0}, {'W', 0x5201, 0}}},
        AccessCase{
            "jmp_indirect_high_byte_does_not_carry", {0x6C, 0xFF, 0x50}, 0, 0, {{'R', 0x50FF, 0}, {'R', 0x5000, 0}}},
        AccessCase{"inc_writes_old_then_new",
                   {0xEE, 0x00, 0x50},
                   0,
                   0,
                   {{'R', 0x5000, 0}, {'W', 0x5000, 0x41}, {'W', 0x5000, 0x42}}},
        AccessCase{"nop_absx_reads_like_lda", {0x3C, 0xFF, 0x50}, 1, 0, {{'R', 0x5000, 0}, {'R', 0x5100, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A = $C3 exposes any mixing with the accumulator: a plain AND with $5A would give $42, and ORing
// A with $EE first would give $4A. Only a load of the operand itself gives $5A.
TEST(CpuUnofficial, LxaLoadsBothRegistersWhateverA) {
  const uint8_t program[] = {0xAB, 0x5A};
  auto m = make_machine(program);
  m.cpu().a = 0xC3;
  m.step();
  EXPECT_EQ(m.cpu().a, 0x5A);
  EXPECT_EQ(m.cpu().x, 0x5A);
}

// The result is (A | constant) & X & operand. With A = 0 and both masks $FF, A ends up as the
// constant itself, $EE.
TEST(CpuUnofficial, XaaMixesInTheMagicConstant) {
  const uint8_t program[] = {0x8B, 0xFF};
  auto m = make_machine(program);
  m.cpu().a = 0x00;
  m.cpu().x = 0xFF;
  m.step();
  EXPECT_EQ(m.cpu().a, 0xEE);
}

// The stored value is X & (high byte + 1) = $0F & $13 = $03. Because $12FF + 1 crosses a page,
// that value also replaces the high address byte, so the write lands at $0300.
TEST(CpuUnofficial, ShxAndsWithHighBytePlusOneAndCorruptsTheAddressOnACross) {
  const uint8_t program[] = {0x9E, 0xFF, 0x12};  // SHX $12FF,Y
  auto m = make_machine(program);
  m.cpu().y = 0x01;
  m.cpu().x = 0x0F;
  m.step();
  EXPECT_EQ(m.bus().ram[0x0300], 0x03);
  EXPECT_EQ(m.bus().ram[0x1300 & 0x7FF], 0x03) << "$1300 mirrors $0300, so it shows the same byte";
}

// The halt removes the AND with the high byte, so X is stored whole as $0F at the proper address
// $5300. Without it the value would be $0F & $53 = $03.
TEST(CpuUnofficial, ShxStoresUnchangedWhenAHaltCycleRunsInItsDummyRead) {
  const uint8_t program[] = {0x9E, 0xFF, 0x52};  // SHX $52FF,Y
  auto m = make_machine(program, /*ticking=*/true);
  m.cpu().y = 0x01;
  m.cpu().x = 0x0F;
  int ticks = 0;
  Bus* bus = &m.bus();
  // After the high operand byte, the DMC halts the CPU at its next read,
  // which is the dummy read.
  m.board->on_tick = [&ticks, bus] {
    // Ticks 1 to 3 are the opcode and the two operand bytes, so the request is raised on the last
    // fetch before the dummy read.
    if (++ticks == 3) bus->apu.dmc.halt_request = true;
  };
  // Five cycles for SHX plus one for the halt.
  EXPECT_EQ(m.step(), 6u);
  ASSERT_FALSE(m.board->accesses.empty());
  EXPECT_EQ(m.board->accesses.back(), (Access{'W', 0x5300, 0x0F}));
}

TEST(CpuJam, JammedCpuSpendsOneCyclePerStepUntilReset) {
  const uint8_t program[] = {0x02};
  auto m = make_machine(program);
  EXPECT_EQ(m.step(), 2u);
  EXPECT_TRUE(m.cpu().jammed);
  EXPECT_EQ(m.cpu().pc, 0x8001);
  EXPECT_EQ(m.step(), 1u);
  EXPECT_EQ(m.step(), 1u);
  // The idle steps after the jam spend cycles but do not count as instructions.
  EXPECT_EQ(m.cpu().instructions, 1u);
  m.nes->reset();
  EXPECT_FALSE(m.cpu().jammed);
  // Reset lowers S by 3, from $FD to $FA, instead of loading a fixed value.
  EXPECT_EQ(m.cpu().s, 0xFA);
  EXPECT_EQ(m.cpu().pc, 0x8000);
}

TEST(CpuFlags, PullsStoreStatusWithoutBreakBit) {
  const uint8_t program[] = {0xA9, 0xFF, 0x48, 0x28};  // LDA #$FF; PHA; PLP
  auto m = make_machine(program);
  m.step();
  m.step();
  m.step();
  // The pulled byte is $FF; bit 4 (B) is dropped and bit 5 stays set, which leaves $EF.
  EXPECT_EQ(m.cpu().p, 0xEF);
}

// Decimal addition of 09 and 01 would give $10, so $0A shows that D is ignored. For the
// subtraction, 10 - (-128) = 138 does not fit a signed byte: A becomes $8A with V set, and C is
// clear because $0A is below $80 and a borrow was needed.
TEST(CpuArithmetic, AdcAndSbcAreBinaryEvenWithDecimalSet) {
  const uint8_t program[] = {0xF8, 0x18, 0xA9, 0x09, 0x69, 0x01, 0x38, 0xE9, 0x80};
  auto m = make_machine(program);  // SED; CLC; LDA #$09; ADC #$01; SEC; SBC #$80
  m.step();
  m.step();
  m.step();
  m.step();
  EXPECT_EQ(m.cpu().a, 0x0A);
  m.step();
  m.step();
  EXPECT_EQ(m.cpu().a, 0x8A);
  EXPECT_TRUE(m.cpu().p & kFlagV) << "positive minus negative overflowed to negative";
  EXPECT_FALSE(m.cpu().p & kFlagC);
}

}  // namespace
}  // namespace nes::cpu_instructions_test
