// The 2A03's processor core: the 6502 instruction set without decimal
// arithmetic, plus the unofficial opcodes. Every cycle is one bus access.
#pragma once

#include <cstdint>

namespace nes {

struct Bus;

// Operand addressing of the regular instruction families.
enum class AddrMode : uint8_t {
  Immediate = 0,
  ZeroPage = 1,
  ZeroPageX = 2,
  ZeroPageY = 3,
  Absolute = 4,
  AbsoluteX = 5,
  AbsoluteY = 6,
  IndirectX = 7,
  IndirectY = 8,
};

// Status flag bits of `Cpu::p`.
enum CpuFlag : uint8_t {
  kFlagC = 0x01,
  kFlagZ = 0x02,
  kFlagI = 0x04,
  kFlagD = 0x08,
  kFlagB = 0x10,
  kFlagU = 0x20,
  kFlagV = 0x40,
  kFlagN = 0x80,
};

struct Cpu;
// A read-modify-write operation: the new value from the old one.
using RmwOp = uint8_t (*)(Cpu&, uint8_t);

// Registers and interrupt latches; the field order is the save-state order.
struct Cpu {
  uint8_t a = 0;
  uint8_t x = 0;
  uint8_t y = 0;
  uint8_t s = 0;
  uint8_t p = 0x24;
  uint16_t pc = 0;
  bool jammed = false;
  uint64_t instructions = 0;
  bool nmi_level = false;
  bool nmi_pending = false;
  bool nmi_pending_prev = false;
  bool irq_pending = false;
  bool irq_pending_prev = false;
  bool interrupt_due = false;
  bool reset_pending = true;

  // Every field is the saved state: a field added later is compared too.
  bool operator==(const Cpu&) const = default;

  // One unit of work: the reset sequence, one jammed cycle, one interrupt
  // sequence or one instruction.
  void step(Bus& bus);
  // The same inside a stretch opened by `Bus::begin_stretch`: the picture
  // processor is left behind the clock where nothing has seen it.
  void run_step(Bus& bus);
  // Units of work inside such a stretch until `done` reads true after one;
  // with `stop_at_jam` also once the CPU is jammed. At least one runs.
  void run(Bus& bus, const bool& done, bool stop_at_jam = false);
  // Interrupt poll, run after every CPU access (inline in cpu.cpp, where
  // every access is made). Quiet bus cycles skip it: there it would change
  // nothing (see keep_polls_exact).
  void poll_interrupts(Bus& bus);

 private:
  // Runs one instruction whose opcode byte was already fetched; inlined
  // into `run`, its only caller.
  void execute(uint8_t opcode, Bus& bus);
  // The units of work other than an instruction.
  void special_step(Bus& bus);
  uint8_t read(Bus& bus, uint16_t addr);
  // Reads the short path refused inside a stretch with quiet cycles; `run`
  // picks the entry for the stretch, so the common one pays nothing for
  // the board's.
  [[gnu::noinline]] static uint8_t lazy_read(Cpu& cpu, Bus& bus, uint16_t addr);
  [[gnu::noinline]] static uint8_t board_lazy_read(Cpu& cpu, Bus& bus, uint16_t addr);
  [[gnu::noinline]] void lazy_write(Bus& bus, uint16_t addr, uint8_t value);
  [[gnu::noinline]] void lazy_board_write(Bus& bus, uint16_t addr, uint8_t value);
  [[gnu::noinline]] uint8_t busy_read(Bus& bus, uint16_t addr);
  [[gnu::noinline]] void busy_write(Bus& bus, uint16_t addr, uint8_t value);
  void write(Bus& bus, uint16_t addr, uint8_t value);
  template <uint8_t Op>
  void exec(Bus& bus);
  template <AddrMode M, bool Force>
  uint16_t operand_address(Bus& bus);
  template <bool Force>
  uint16_t indexed(Bus& bus, uint16_t base, uint8_t index);
  template <AddrMode M>
  uint8_t read_operand(Bus& bus);
  template <AddrMode M>
  void store(Bus& bus, uint8_t value);
  template <AddrMode M, RmwOp Op>
  void read_modify_write(Bus& bus);
  void implied(Bus& bus);
  void i_flag_set_from(Bus& bus, uint8_t before);
  void keep_polls_exact(Bus& bus);
  void branch(Bus& bus, bool taken);
  void interrupt_sequence(Bus& bus, bool brk);
  void reset_sequence(Bus& bus);
  void unstable_store(Bus& bus, uint16_t base, uint8_t index, uint8_t value);
  void push(Bus& bus, uint8_t value);
  uint8_t pull(Bus& bus);

 public:
  // Operations shared by several opcodes; public so the RMW table can name
  // them. Forced in line: the step loop is too large for the compiler to
  // inline them by itself, and a call costs more than their work.
  [[gnu::always_inline]] void set_nz(uint8_t v) {
    p = static_cast<uint8_t>((p & ~(kFlagN | kFlagZ)) | (v & kFlagN) | (v == 0 ? kFlagZ : 0));
  }
  [[gnu::always_inline]] void set_flag(uint8_t flag, bool on) {
    p = static_cast<uint8_t>(on ? (p | flag) : (p & ~flag));
  }
  [[gnu::always_inline]] void adc(uint8_t v) {
    const unsigned sum = a + v + (p & kFlagC);
    const auto result = static_cast<uint8_t>(sum);
    set_flag(kFlagC, sum > 0xFF);
    set_flag(kFlagV, (~(a ^ v) & (a ^ result) & 0x80) != 0);
    a = result;
    set_nz(a);
  }
  [[gnu::always_inline]] void sbc(uint8_t v) { adc(static_cast<uint8_t>(~v)); }
  [[gnu::always_inline]] void compare(uint8_t reg, uint8_t v) {
    set_flag(kFlagC, reg >= v);
    set_nz(static_cast<uint8_t>(reg - v));
  }
};

}  // namespace nes
