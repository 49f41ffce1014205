/*
 * Runs 6502 instructions one bus access at a time, so the number and order of reads and writes,
 * dummy ones included, are the timing. The loop in run fetches an opcode, and a switch leads to a
 * handler built for that opcode, which reaches memory through read and write. Those try a quiet
 * short path first and otherwise make the access and update the interrupt latches as needed. Each
 * latch has a copy one access older, and that copy decides after an instruction whether an
 * interrupt comes next. Reset, a jam and interrupts take the place of an instruction in
 * special_step. Callers of run must open a stretch on the bus before it and close it afterwards,
 * as step does.
 */
#include "cpu/cpu.h"

#include "bus/bus.h"

#include <initializer_list>
#include <utility>

namespace nes {

namespace {

// Base of the stack page; the 8-bit `s` is added to it, so the stack wraps within $0100-$01FF.
constexpr uint16_t kStack = 0x0100;

// Mode of the read family (ORA AND EOR ADC STA LDA CMP SBC) by the low five
// opcode bits; only the odd entries are used.
constexpr AddrMode read_mode(uint8_t op) {
  // Bits 2-4 pick the mode and the top three pick the operation, so one switch serves all eight
  // rows. exec asks only for opcodes that pass read_family, which leaves 0x1D as the sole one to
  // reach the default.
  switch (op & 0x1F) {
    case 0x01: return AddrMode::IndirectX;
    case 0x05: return AddrMode::ZeroPage;
    case 0x09: return AddrMode::Immediate;
    case 0x0B: return AddrMode::Immediate;
    case 0x0D: return AddrMode::Absolute;
    case 0x11: return AddrMode::IndirectY;
    case 0x15: return AddrMode::ZeroPageX;
    case 0x19: return AddrMode::AbsoluteY;
    default: return AddrMode::AbsoluteX;  // 0x1D
  }
}

// Modes of the official shifts, INC and DEC on memory. The accumulator forms such as 0x0A are
// separate branches in exec, and rmw_family keeps all but 0x1E from the default.
constexpr AddrMode rmw_mode(uint8_t op) {
  switch (op & 0x1F) {
    case 0x06: return AddrMode::ZeroPage;
    case 0x0E: return AddrMode::Absolute;
    case 0x16: return AddrMode::ZeroPageX;
    default: return AddrMode::AbsoluteX;  // 0x1E
  }
}

// The unofficial combined operations have three modes more than the official ones: both indirect
// modes and absolute indexed by Y.
constexpr AddrMode rmw_mode_unofficial(uint8_t op) {
  switch (op & 0x1F) {
    case 0x03: return AddrMode::IndirectX;
    case 0x07: return AddrMode::ZeroPage;
    case 0x0F: return AddrMode::Absolute;
    case 0x13: return AddrMode::IndirectY;
    case 0x17: return AddrMode::ZeroPageX;
    case 0x1B: return AddrMode::AbsoluteY;
    default: return AddrMode::AbsoluteX;  // 0x1F
  }
}

// The op_ functions are the modify step of read_modify_write: they take the byte read, set flags
// and return the byte to store. This one and the other plain shifts also serve the accumulator
// opcodes. Carry is taken before the shift drops bit 7: 0x81 gives 0x02 with C set.
uint8_t op_asl(Cpu& c, uint8_t v) {
  c.set_flag(kFlagC, v & 0x80);
  v = static_cast<uint8_t>(v << 1);
  c.set_nz(v);
  return v;
}
// Bit 0 goes to C and zero enters at the top: 0x01 gives 0x00 with C set.
uint8_t op_lsr(Cpu& c, uint8_t v) {
  c.set_flag(kFlagC, v & 0x01);
  v >>= 1;
  c.set_nz(v);
  return v;
}
// The old carry must be saved before set_flag overwrites it, since it becomes the new bit 0: 0x80
// with C clear gives 0x00 with C set.
uint8_t op_rol(Cpu& c, uint8_t v) {
  const uint8_t carry = c.p & kFlagC;
  c.set_flag(kFlagC, v & 0x80);
  v = static_cast<uint8_t>((v << 1) | carry);
  c.set_nz(v);
  return v;
}
// The old carry enters at bit 7: 0x01 with C set gives 0x80, and C stays set from the bit shifted
// out.
uint8_t op_ror(Cpu& c, uint8_t v) {
  const uint8_t carry = c.p & kFlagC;
  c.set_flag(kFlagC, v & 0x01);
  v = static_cast<uint8_t>((v >> 1) | (carry << 7));
  c.set_nz(v);
  return v;
}
// Wraps from 0xFF to 0x00 and leaves C alone, unlike an addition.
uint8_t op_inc(Cpu& c, uint8_t v) {
  ++v;
  c.set_nz(v);
  return v;
}
uint8_t op_dec(Cpu& c, uint8_t v) {
  --v;
  c.set_nz(v);
  return v;
}
// N and Z are set a second time because they must describe A, not the shifted byte; C keeps the
// bit shifted out. The shifted byte, not A, returns to memory.
uint8_t op_slo(Cpu& c, uint8_t v) {
  v = op_asl(c, v);
  c.a |= v;
  c.set_nz(c.a);
  return v;
}
uint8_t op_rla(Cpu& c, uint8_t v) {
  v = op_rol(c, v);
  c.a &= v;
  c.set_nz(c.a);
  return v;
}
uint8_t op_sre(Cpu& c, uint8_t v) {
  v = op_lsr(c, v);
  c.a ^= v;
  c.set_nz(c.a);
  return v;
}
// The rotate goes first because the bit it moves into C is the carry the addition then uses.
uint8_t op_rra(Cpu& c, uint8_t v) {
  v = op_ror(c, v);
  c.adc(v);
  return v;
}
// Flags come from comparing A with the decremented byte, so C is set here although a plain
// decrement leaves it alone.
uint8_t op_dcp(Cpu& c, uint8_t v) {
  --v;
  c.compare(c.a, v);
  return v;
}
uint8_t op_isb(Cpu& c, uint8_t v) {
  ++v;
  c.sbc(v);
  return v;
}

// Indexed by the opcode's top three bits: 0xC6 >> 5 is 6, op_dec. Entries 4 and 5 are null because
// opcodes 0x80-0xBF hold loads and stores there; the family tests below keep those rows out.
constexpr RmwOp kRmwOfficial[8] = {op_asl, op_rol, op_lsr, op_ror, nullptr, nullptr, op_dec, op_inc};
constexpr RmwOp kRmwUnofficial[8] = {op_slo, op_rla, op_sre, op_rra, nullptr, nullptr, op_dcp, op_isb};

}  // namespace

// Runs after every access; kept inline in the access helpers below.
[[gnu::always_inline]] inline void Cpu::poll_interrupts(Bus& bus) {
  // The copies take the previous poll's result before the new one is made. After an instruction
  // they hold the state from its second to last access, so an interrupt arriving on the last
  // access waits for one more instruction.
  nmi_pending_prev = nmi_pending;
  const bool nmi = bus.nmi_line();
  // NMI acts on the rising edge: a line that stays up is counted once, and the latch holds until
  // interrupt_sequence takes it.
  if (nmi && !nmi_level) nmi_pending = true;
  nmi_level = nmi;
  irq_pending_prev = irq_pending;
  irq_pending = bus.irq_line() && !(p & kFlagI);
}

// Quiet cycles skip the poll, which is exact while the latches stand as a
// repeated poll would leave them: no NMI edge or IRQ line can move in such a
// cycle, and every change of the I flag or direct edit of a latch makes the
// next access poll (on the short path still, when the cycle is quiet).
[[gnu::always_inline]] inline void Cpu::keep_polls_exact(Bus& bus) {
  // A latch that differs from its copy still has to move into it. Without a poll at the next
  // access, a fresh NMI would sit in `nmi_pending` and never reach the test in run.
  if ((nmi_pending != nmi_pending_prev) | (irq_pending != irq_pending_prev)) bus.poll_next();
}

// Accesses of a stretch with quiet cycles that the short path refused: one
// shared copy of each, out of line. The bus makes the access (a held one
// still on the short path when the plan allows) and says whether to poll.
uint8_t Cpu::lazy_read(Cpu& cpu, Bus& bus, uint16_t addr) {
  // Static, with the CPU as a parameter, because the bus holds a plain pointer to it, set in run.
  // After a read the poll is unconditional; only the write path can skip it.
  const uint8_t v = bus.stretch_read(addr);
  cpu.poll_interrupts(bus);
  cpu.keep_polls_exact(bus);
  return v;
}

void Cpu::lazy_write(Bus& bus, uint16_t addr, uint8_t value) {
  // True means the write is complete and needs no poll; false leaves it to the board path.
  if (bus.stretch_write(addr, value)) return;
  lazy_board_write(bus, addr, value);
}

// Kept apart from lazy_write so that the common board write, made quietly
// in one board call, holds only the bus and the CPU across it.
void Cpu::lazy_board_write(Bus& bus, uint16_t addr, uint8_t value) {
  // The result tells whether this write calls for a poll, which must follow the write to see its
  // effect on the lines.
  if (!bus.board_write(addr, value)) return;
  poll_interrupts(bus);
  keep_polls_exact(bus);
}

// Boards kept exact on every cycle have the whole cycle in line.
[[gnu::always_inline]] inline uint8_t Cpu::read(Bus& bus, uint16_t addr) {
  uint8_t v;
  // `v` is filled only when this returns true. False means that the access has not been made, so
  // exactly one of the three paths makes it.
  if (bus.quiet_read(addr, v)) [[likely]]
    return v;
  if (bus.quiet_possible()) return bus.lazy_read(*this, bus, addr);
  return busy_read(bus, addr);
}

[[gnu::always_inline]] inline void Cpu::write(Bus& bus, uint16_t addr, uint8_t value) {
  if (bus.quiet_write(addr, value)) [[likely]]
    return;
  if (bus.quiet_possible()) return lazy_write(bus, addr, value);
  busy_write(bus, addr, value);
}

// The whole cycle of a board kept exact on every cycle: one shared copy, so
// the step loop holds only the short paths of its hundreds of accesses.
uint8_t Cpu::busy_read(Bus& bus, uint16_t addr) {
  // Polling after the access lets the latches see line changes this very access caused.
  const uint8_t v = bus.busy_read(addr);
  poll_interrupts(bus);
  return v;
}

void Cpu::busy_write(Bus& bus, uint16_t addr, uint8_t value) {
  bus.busy_write(addr, value);
  poll_interrupts(bus);
}

// A new I flag changes what the next poll makes of an asserted IRQ line.
[[gnu::always_inline]] inline void Cpu::i_flag_set_from(Bus& bus, uint8_t before) {
  if ((before ^ p) & kFlagI) bus.poll_next();
}

[[gnu::always_inline]] inline void Cpu::push(Bus& bus, uint8_t value) {
  // `s` points at the next free byte, so a push writes and then decrements: with s at 0x00 it
  // writes $0100 and leaves 0xFF. pull mirrors this by incrementing first.
  write(bus, kStack + s, value);
  --s;
}

[[gnu::always_inline]] inline uint8_t Cpu::pull(Bus& bus) {
  ++s;
  return read(bus, kStack + s);
}

// Operand address of mode M; with Force the indexed modes always make the
// dummy read of the uncorrected address (stores and read-modify-writes).
template <AddrMode M, bool Force>
[[gnu::always_inline]] inline uint16_t Cpu::operand_address(Bus& bus) {
  // Gives the address of the operand byte without touching the bus; the caller's own read of it is
  // the cycle.
  if constexpr (M == AddrMode::Immediate) {
    return pc++;
  } else if constexpr (M == AddrMode::ZeroPage) {
    return read(bus, pc++);
  } else if constexpr (M == AddrMode::ZeroPageX || M == AddrMode::ZeroPageY) {
    const uint8_t op = read(bus, pc++);
    // The value is discarded, but the access fills the cycle in which the index is added.
    read(bus, op);
    // The cast keeps the sum in page zero: 0xF0 + 0x20 is 0x10.
    return static_cast<uint8_t>(op + (M == AddrMode::ZeroPageX ? x : y));
  } else if constexpr (M == AddrMode::Absolute) {
    const uint8_t lo = read(bus, pc++);
    const uint8_t hi = read(bus, pc++);
    return static_cast<uint16_t>(lo | (hi << 8));
  } else if constexpr (M == AddrMode::AbsoluteX || M == AddrMode::AbsoluteY) {
    const uint8_t lo = read(bus, pc++);
    const uint8_t hi = read(bus, pc++);
    return indexed<Force>(bus, static_cast<uint16_t>(lo | (hi << 8)), M == AddrMode::AbsoluteX ? x : y);
  } else if constexpr (M == AddrMode::IndirectX) {
    // The index is added to the pointer's address, not to the address it holds. Both pointer bytes
    // stay in page zero: a pointer at 0xFF takes its high byte from 0x00.
    const uint8_t op = read(bus, pc++);
    read(bus, op);
    const auto ptr = static_cast<uint8_t>(op + x);
    const uint8_t lo = read(bus, ptr);
    const uint8_t hi = read(bus, static_cast<uint8_t>(ptr + 1));
    return static_cast<uint16_t>(lo | (hi << 8));
  } else {
    // Stops the build if a new mode reaches this branch, instead of treating it as IndirectY. Here
    // Y is added only after the pointer has been read.
    static_assert(M == AddrMode::IndirectY);
    const uint8_t op = read(bus, pc++);
    const uint8_t lo = read(bus, op);
    const uint8_t hi = read(bus, static_cast<uint8_t>(op + 1));
    return indexed<Force>(bus, static_cast<uint16_t>(lo | (hi << 8)), y);
  }
}

// The low byte is summed first, so a carry costs a read from the wrong page: $10F0 + $20 reads
// $1010, then returns $1110. Without a carry that read is skipped, unless Force is set. It is a
// real bus access, so a register at that address sees it.
template <bool Force>
[[gnu::always_inline]] inline uint16_t Cpu::indexed(Bus& bus, uint16_t base, uint8_t index) {
  const auto sum = static_cast<uint16_t>(base + index);
  if (Force || ((sum ^ base) & 0xFF00)) read(bus, static_cast<uint16_t>((base & 0xFF00) | (sum & 0xFF)));
  return sum;
}

// Loads leave Force off, so the extra cycle is paid only when the index crosses a page.
template <AddrMode M>
[[gnu::always_inline]] inline uint8_t Cpu::read_operand(Bus& bus) {
  return read(bus, operand_address<M, false>(bus));
}

// A store cannot write before its address is final, so it makes the extra read in every indexed
// case except zero page, which has its own.
template <AddrMode M>
[[gnu::always_inline]] inline void Cpu::store(Bus& bus, uint8_t value) {
  write(bus, operand_address<M, true>(bus), value);
}

template <AddrMode M, RmwOp Op>
[[gnu::always_inline]] inline void Cpu::read_modify_write(Bus& bus) {
  const uint16_t addr = operand_address<M, true>(bus);
  uint8_t v = read(bus, addr);
  // The unmodified byte is written back before the new one. Both writes reach the bus, so a
  // register sees two; merging them would also lose a cycle.
  write(bus, addr, v);
  v = Op(*this, v);
  write(bus, addr, v);
}

// One-byte instructions still read the byte after the opcode; PC does not advance, so it is
// fetched again as the next opcode.
[[gnu::always_inline]] inline void Cpu::implied(Bus& bus) { read(bus, pc); }

// Costs two accesses with the opcode fetch when not taken, three when taken within a page and four
// across pages. A taken branch also shifts the point at which interrupts are noticed, hence the
// saved latches.
[[gnu::always_inline]] inline void Cpu::branch(Bus& bus, bool taken) {
  // The latches as they stood after the opcode fetch's poll.
  const bool nmi_at_fetch = nmi_pending;
  const bool irq_at_fetch = irq_pending;
  const auto offset = static_cast<int8_t>(read(bus, pc++));
  if (!taken) return;
  read(bus, pc);
  // Relative to PC after the operand: from $80F0 an offset of 0x20 gives $8110, a page crossing
  // whose extra read goes to $8010.
  const auto target = static_cast<uint16_t>(pc + offset);
  if (((target ^ pc) & 0xFF00) == 0) {
    pc = target;
    // Puts back the state from the fetch, so an interrupt that arrived during the operand read
    // waits for one more instruction.
    nmi_pending_prev = nmi_at_fetch;
    irq_pending_prev = irq_at_fetch;
    keep_polls_exact(bus);
    return;
  }
  read(bus, static_cast<uint16_t>((pc & 0xFF00) | (target & 0xFF)));
  pc = target;
  // Across a page either moment counts: an IRQ seen at the fetch is still taken if its line has
  // dropped since.
  nmi_pending_prev = nmi_at_fetch || nmi_pending_prev;
  irq_pending_prev = irq_at_fetch || irq_pending_prev;
  keep_polls_exact(bus);
}

// Shared by BRK, IRQ and NMI, seven accesses each; for BRK the opcode fetch in run is the first.
// BRK steps over the byte after its opcode, so the return address is the opcode's plus two, while
// an interrupt returns to the instruction it displaced.
void Cpu::interrupt_sequence(Bus& bus, bool brk) {
  if (brk) {
    read(bus, pc);
    ++pc;
  } else {
    read(bus, pc);
    read(bus, pc);
  }
  write(bus, kStack + s, static_cast<uint8_t>(pc >> 8));
  --s;
  write(bus, kStack + s, static_cast<uint8_t>(pc));
  // An NMI that became pending up to here takes over the sequence.
  uint16_t vector = 0xFFFE;
  // This test is also how an ordinary NMI is told from an IRQ, as special_step does not say which
  // it was. Clearing the latch makes one edge give one NMI; an edge seen later in the sequence
  // stays pending.
  if (nmi_pending) {
    nmi_pending = false;
    vector = 0xFFFA;
  }
  --s;
  // Bit 4 is set in the pushed copy for BRK only, so a handler can tell it from an interrupt even
  // when an NMI took over the vector.
  write(bus, kStack + s, static_cast<uint8_t>(p | (brk ? 0x30 : 0x20)));
  --s;
  i_flag_set_from(bus, std::exchange(p, static_cast<uint8_t>(p | kFlagI)));
  const uint8_t lo = read(bus, vector);
  const uint8_t hi = read(bus, static_cast<uint16_t>(vector + 1));
  pc = static_cast<uint16_t>(lo | (hi << 8));
  // With the copies cleared, the handler's first instruction runs before another interrupt can
  // start.
  nmi_pending_prev = false;
  irq_pending_prev = false;
  keep_polls_exact(bus);
}

// Has the seven accesses of an interrupt, but the three stack cycles read instead of writing: `s`
// drops by three, 0x00 to 0xFD, and the stack's contents survive.
void Cpu::reset_sequence(Bus& bus) {
  read(bus, pc);
  read(bus, pc);
  read(bus, static_cast<uint16_t>(kStack + s));
  read(bus, static_cast<uint16_t>(kStack + static_cast<uint8_t>(s - 1)));
  read(bus, static_cast<uint16_t>(kStack + static_cast<uint8_t>(s - 2)));
  s = static_cast<uint8_t>(s - 3);
  i_flag_set_from(bus, std::exchange(p, static_cast<uint8_t>(p | kFlagI)));
  const uint8_t lo = read(bus, 0xFFFC);
  const uint8_t hi = read(bus, 0xFFFD);
  pc = static_cast<uint16_t>(lo | (hi << 8));
  // special_step tests for a reset before a jam, which is what lets a reset get here and free a
  // stopped CPU.
  jammed = false;
  nmi_pending = false;
  nmi_pending_prev = false;
  interrupt_due = false;
  keep_polls_exact(bus);
}

// Serves the unofficial stores whose value is masked with the base address's high byte plus one.
// The dummy read is made whether or not a page is crossed.
void Cpu::unstable_store(Bus& bus, uint16_t base, uint8_t index, uint8_t value) {
  // Cleared first so that the test below tells of the dummy read alone, not of an earlier halt.
  bus.dma_occurred = false;
  const auto sum = static_cast<uint16_t>(base + index);
  read(bus, static_cast<uint16_t>((base & 0xFF00) | (sum & 0xFF)));
  if (bus.dma_occurred) {
    // A halted cycle in the dummy read hides the high-byte AND.
    bus.dma_occurred = false;
    write(bus, sum, value);
    return;
  }
  // The mask comes from the address before indexing: base $12F0 gives 0x13, and a high byte of
  // 0xFF wraps to a mask of 0x00.
  value &= static_cast<uint8_t>((base >> 8) + 1);
  // On a crossing the masked value also becomes the address's high byte: base $12F0, index 0x20
  // and value 0x01 write 0x01 to $0110 instead of $1310.
  const uint16_t addr = ((sum ^ base) & 0xFF00) ? static_cast<uint16_t>((value << 8) | (sum & 0xFF)) : sum;
  write(bus, addr, value);
}

void Cpu::step(Bus& bus) {
  bus.begin_stretch();
  run_step(bus);
  bus.end_stretch();
}

void Cpu::run_step(Bus& bus) {
  // Already true when run starts; as run tests it after its body, this gives exactly one
  // instruction or special step.
  static constexpr bool kOne = true;
  run(bus, kOne);
}

// The order is the priority: reset beats a jam, and a jam beats interrupts, so a jammed CPU does
// not answer them.
void Cpu::special_step(Bus& bus) {
  if (reset_pending) {
    reset_pending = false;
    reset_sequence(bus);
  } else if (jammed) {
    // The read's only purpose is to let a cycle pass, so the other chips go on.
    read(bus, 0xFFFF);
  } else {
    // Must be cleared, or run would start the same interrupt again in place of the handler's first
    // instruction.
    interrupt_due = false;
    interrupt_sequence(bus, false);
  }
}

namespace {

constexpr bool in(uint8_t v, std::initializer_list<uint8_t> set) {
  for (const uint8_t e : set) {
    if (e == v) return true;
  }
  return false;
}

// The regular families by the low five bits and the top three.
constexpr bool read_family(uint8_t op) { return in(op & 0x1F, {0x01, 0x05, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1D}); }
// The row test is needed: 0x86, a store of X, has the low bits 0x06 too, and its row 4 would pick
// a null operation.
constexpr bool rmw_family(uint8_t op) {
  return in(op & 0x1F, {0x06, 0x0E, 0x16, 0x1E}) && in(op >> 5, {0, 1, 2, 3, 6, 7});
}
constexpr bool rmw_unofficial_family(uint8_t op) {
  return in(op & 0x1F, {0x03, 0x07, 0x0F, 0x13, 0x17, 0x1B, 0x1F}) && in(op >> 5, {0, 1, 2, 3, 6, 7});
}

}  // namespace

// One opcode, with its mode and operation fixed at compile time.
// clang-format off
template <uint8_t Op>
[[gnu::always_inline]] inline void Cpu::exec(Bus& bus) {
  using enum AddrMode;
  // 0x89 fits the pattern of a store with an immediate operand, which has nowhere to write; it is
  // handled as a NOP further down.
  if constexpr (read_family(Op) && Op != 0x89) {
    constexpr AddrMode M = read_mode(Op);
    switch (Op >> 5) {
      case 0: a |= read_operand<M>(bus); set_nz(a); return;
      case 1: a &= read_operand<M>(bus); set_nz(a); return;
      case 2: a ^= read_operand<M>(bus); set_nz(a); return;
      case 3: adc(read_operand<M>(bus)); return;
      case 4: store<M>(bus, a); return;
      case 5: a = read_operand<M>(bus); set_nz(a); return;
      case 6: compare(a, read_operand<M>(bus)); return;
      default: sbc(read_operand<M>(bus)); return;
    }
  } else if constexpr (Op == 0xEB) {
    sbc(read_operand<Immediate>(bus));
  } else if constexpr (rmw_family(Op)) {
    read_modify_write<rmw_mode(Op), kRmwOfficial[Op >> 5]>(bus);
  } else if constexpr (rmw_unofficial_family(Op)) {
    read_modify_write<rmw_mode_unofficial(Op), kRmwUnofficial[Op >> 5]>(bus);
  } else if constexpr (Op == 0x0A) { implied(bus); a = op_asl(*this, a);
  } else if constexpr (Op == 0x2A) { implied(bus); a = op_rol(*this, a);
  } else if constexpr (Op == 0x4A) { implied(bus); a = op_lsr(*this, a);
  } else if constexpr (Op == 0x6A) { implied(bus); a = op_ror(*this, a);

  // Loads and stores of X and Y.
  } else if constexpr (Op == 0xA2) { x = read_operand<Immediate>(bus); set_nz(x);
  } else if constexpr (Op == 0xA6) { x = read_operand<ZeroPage>(bus); set_nz(x);
  } else if constexpr (Op == 0xB6) { x = read_operand<ZeroPageY>(bus); set_nz(x);
  } else if constexpr (Op == 0xAE) { x = read_operand<Absolute>(bus); set_nz(x);
  } else if constexpr (Op == 0xBE) { x = read_operand<AbsoluteY>(bus); set_nz(x);
  } else if constexpr (Op == 0xA0) { y = read_operand<Immediate>(bus); set_nz(y);
  } else if constexpr (Op == 0xA4) { y = read_operand<ZeroPage>(bus); set_nz(y);
  } else if constexpr (Op == 0xB4) { y = read_operand<ZeroPageX>(bus); set_nz(y);
  } else if constexpr (Op == 0xAC) { y = read_operand<Absolute>(bus); set_nz(y);
  } else if constexpr (Op == 0xBC) { y = read_operand<AbsoluteX>(bus); set_nz(y);
  } else if constexpr (Op == 0x86) { store<ZeroPage>(bus, x);
  } else if constexpr (Op == 0x96) { store<ZeroPageY>(bus, x);
  } else if constexpr (Op == 0x8E) { store<Absolute>(bus, x);
  } else if constexpr (Op == 0x84) { store<ZeroPage>(bus, y);
  } else if constexpr (Op == 0x94) { store<ZeroPageX>(bus, y);
  } else if constexpr (Op == 0x8C) { store<Absolute>(bus, y);

  // Compares with X and Y, BIT.
  } else if constexpr (Op == 0xE0) { compare(x, read_operand<Immediate>(bus));
  } else if constexpr (Op == 0xE4) { compare(x, read_operand<ZeroPage>(bus));
  } else if constexpr (Op == 0xEC) { compare(x, read_operand<Absolute>(bus));
  } else if constexpr (Op == 0xC0) { compare(y, read_operand<Immediate>(bus));
  } else if constexpr (Op == 0xC4) { compare(y, read_operand<ZeroPage>(bus));
  } else if constexpr (Op == 0xCC) { compare(y, read_operand<Absolute>(bus));
  } else if constexpr (Op == 0x24 || Op == 0x2C) {
    const uint8_t v = read_operand<Op == 0x24 ? ZeroPage : Absolute>(bus);
    // N and V are copied from bits 7 and 6 of memory, while Z alone depends on A: A of 0x01 with
    // 0xC0 in memory sets all three. A itself is unchanged.
    p = static_cast<uint8_t>((p & ~(kFlagN | kFlagV | kFlagZ)) | (v & (kFlagN | kFlagV)) | ((a & v) ? 0 : kFlagZ));

  // Implied.
  } else if constexpr (Op == 0x18) { implied(bus); p &= ~kFlagC;
  } else if constexpr (Op == 0x38) { implied(bus); p |= kFlagC;
  } else if constexpr (Op == 0x58) { implied(bus); i_flag_set_from(bus, std::exchange(p, static_cast<uint8_t>(p & ~kFlagI)));
  } else if constexpr (Op == 0x78) { implied(bus); i_flag_set_from(bus, std::exchange(p, static_cast<uint8_t>(p | kFlagI)));
  } else if constexpr (Op == 0xB8) { implied(bus); p &= ~kFlagV;
  } else if constexpr (Op == 0xD8) { implied(bus); p &= ~kFlagD;
  } else if constexpr (Op == 0xF8) { implied(bus); p |= kFlagD;
  } else if constexpr (Op == 0xAA) { implied(bus); x = a; set_nz(x);
  } else if constexpr (Op == 0xA8) { implied(bus); y = a; set_nz(y);
  } else if constexpr (Op == 0x8A) { implied(bus); a = x; set_nz(a);
  } else if constexpr (Op == 0x98) { implied(bus); a = y; set_nz(a);
  } else if constexpr (Op == 0xBA) { implied(bus); x = s; set_nz(x);
  } else if constexpr (Op == 0x9A) { implied(bus); s = x;
  } else if constexpr (Op == 0xE8) { implied(bus); ++x; set_nz(x);
  } else if constexpr (Op == 0xC8) { implied(bus); ++y; set_nz(y);
  } else if constexpr (Op == 0xCA) { implied(bus); --x; set_nz(x);
  } else if constexpr (Op == 0x88) { implied(bus); --y; set_nz(y);
  } else if constexpr (in(Op, {0xEA, 0x1A, 0x3A, 0x5A, 0x7A, 0xDA, 0xFA})) {
    implied(bus);

  // Stack.
  } else if constexpr (Op == 0x48) { implied(bus); push(bus, a);
  } else if constexpr (Op == 0x08) { implied(bus); push(bus, p | 0x30);
  } else if constexpr (Op == 0x68) {
    implied(bus);
    // A discarded read at the old stack position, spent while the pointer is incremented.
    read(bus, kStack + s);
    a = pull(bus);
    set_nz(a);
  } else if constexpr (Op == 0x28) {
    implied(bus);
    read(bus, kStack + s);
    i_flag_set_from(bus, std::exchange(p, static_cast<uint8_t>((pull(bus) & 0xCF) | 0x20)));

  // Jumps and subroutines.
  } else if constexpr (Op == 0x00) {
    interrupt_sequence(bus, true);
  } else if constexpr (Op == 0x20) {
    // Only the low target byte is read before the pushes, so the pushed PC points at the
    // instruction's last byte: a JSR at $8000 pushes $8002. The high byte is fetched last.
    const uint8_t lo = read(bus, pc++);
    read(bus, kStack + s);
    push(bus, static_cast<uint8_t>(pc >> 8));
    push(bus, static_cast<uint8_t>(pc));
    const uint8_t hi = read(bus, pc);
    pc = static_cast<uint16_t>(lo | (hi << 8));
  } else if constexpr (Op == 0x60) {
    implied(bus);
    read(bus, kStack + s);
    const uint8_t lo = pull(bus);
    const uint8_t hi = pull(bus);
    const auto target = static_cast<uint16_t>(lo | (hi << 8));
    read(bus, target);
    // Makes up for JSR having pushed one less than the return address: $8002 resumes at $8003.
    pc = static_cast<uint16_t>(target + 1);
  } else if constexpr (Op == 0x40) {
    implied(bus);
    read(bus, kStack + s);
    i_flag_set_from(bus, std::exchange(p, static_cast<uint8_t>((pull(bus) & 0xCF) | 0x20)));
    const uint8_t lo = pull(bus);
    const uint8_t hi = pull(bus);
    // No increment, in contrast to RTS: the interrupt sequence pushed the exact address to resume
    // at.
    pc = static_cast<uint16_t>(lo | (hi << 8));
  } else if constexpr (Op == 0x4C) {
    pc = operand_address<Absolute, false>(bus);
  } else if constexpr (Op == 0x6C) {
    const uint16_t ptr = operand_address<Absolute, false>(bus);
    const uint8_t lo = read(bus, ptr);
    // The increment does not carry into the high byte: a pointer at $10FF takes its high byte from
    // $1000. trace_line follows the same rule.
    const uint8_t hi = read(bus, static_cast<uint16_t>((ptr & 0xFF00) | ((ptr + 1) & 0xFF)));
    pc = static_cast<uint16_t>(lo | (hi << 8));

  // Branches.
  } else if constexpr (Op == 0x10) { branch(bus, !(p & kFlagN));
  } else if constexpr (Op == 0x30) { branch(bus, p & kFlagN);
  } else if constexpr (Op == 0x50) { branch(bus, !(p & kFlagV));
  } else if constexpr (Op == 0x70) { branch(bus, p & kFlagV);
  } else if constexpr (Op == 0x90) { branch(bus, !(p & kFlagC));
  } else if constexpr (Op == 0xB0) { branch(bus, p & kFlagC);
  } else if constexpr (Op == 0xD0) { branch(bus, !(p & kFlagZ));
  } else if constexpr (Op == 0xF0) { branch(bus, p & kFlagZ);

  // Unofficial.
  } else if constexpr (Op == 0x83) { store<IndirectX>(bus, a & x);
  } else if constexpr (Op == 0x87) { store<ZeroPage>(bus, a & x);
  } else if constexpr (Op == 0x8F) { store<Absolute>(bus, a & x);
  } else if constexpr (Op == 0x97) { store<ZeroPageY>(bus, a & x);
  } else if constexpr (in(Op, {0xA3, 0xA7, 0xAF, 0xB3, 0xB7, 0xBF})) {
    constexpr AddrMode M = Op == 0xA7   ? ZeroPage
                           : Op == 0xAF ? Absolute
                           : Op == 0xB3 ? IndirectY
                           : Op == 0xB7 ? ZeroPageY
                           : Op == 0xBF ? AbsoluteY
                                        : IndirectX;
    // One read loads both registers.
    a = x = read_operand<M>(bus);
    set_nz(a);
  } else if constexpr (Op == 0x0B || Op == 0x2B) {
    a &= read_operand<Immediate>(bus);
    set_nz(a);
    // C repeats bit 7 of the result, so it equals N.
    set_flag(kFlagC, a & 0x80);
  } else if constexpr (Op == 0x4B) {
    const uint8_t t = a & read_operand<Immediate>(bus);
    // C takes the bit the shift is about to drop, from the ANDed value rather than from A: 0x03
    // leaves A at 0x01 with C set.
    set_flag(kFlagC, t & 0x01);
    a = t >> 1;
    set_nz(a);
  } else if constexpr (Op == 0x6B) {
    const uint8_t t = a & read_operand<Immediate>(bus);
    // The old C enters at bit 7 and must be used before it is replaced. The new C is bit 6 of the
    // result and V is bit 6 xor bit 5: an ANDed value of 0x80 with C clear gives 0x40 and sets
    // both.
    a = static_cast<uint8_t>(((p & kFlagC) << 7) | (t >> 1));
    set_nz(a);
    set_flag(kFlagC, a & 0x40);
    set_flag(kFlagV, ((a >> 6) ^ (a >> 5)) & 1);
  } else if constexpr (Op == 0x8B) {
    // The OR leaves only bits 0 and 4 of A able to affect the result: A of 0x00 with X and the
    // operand at 0xFF gives 0xEE.
    a = (a | 0xEE) & x & read_operand<Immediate>(bus);
    set_nz(a);
  } else if constexpr (Op == 0xAB) {
    a = x = read_operand<Immediate>(bus);
    set_nz(a);
  } else if constexpr (Op == 0xCB) {
    const uint8_t imm = read_operand<Immediate>(bus);
    const uint8_t t = a & x;
    // C is set as in a compare, and the old carry takes no part in the subtraction: A 0x0F, X 0x3C
    // and operand 0x02 give X 0x0A with C set. A keeps its value.
    set_flag(kFlagC, t >= imm);
    x = static_cast<uint8_t>(t - imm);
    set_nz(x);
  } else if constexpr (Op == 0xBB) {
    a = x = s = read_operand<AbsoluteY>(bus) & s;
    set_nz(a);
  } else if constexpr (Op == 0x93) {
    // The pointer is read by hand because unstable_store needs the address before indexing and
    // makes the dummy read itself; operand_address would return only the sum.
    const uint8_t zp = read(bus, pc++);
    const uint8_t lo = read(bus, zp);
    const uint8_t hi = read(bus, static_cast<uint8_t>(zp + 1));
    unstable_store(bus, static_cast<uint16_t>(lo | (hi << 8)), y, a & x);
  } else if constexpr (in(Op, {0x9F, 0x9C, 0x9E, 0x9B})) {
    const uint8_t lo = read(bus, pc++);
    const uint8_t hi = read(bus, pc++);
    const auto base = static_cast<uint16_t>(lo | (hi << 8));
    if constexpr (Op == 0x9F) {
      unstable_store(bus, base, y, a & x);
    } else if constexpr (Op == 0x9C) {
      unstable_store(bus, base, x, y);
    } else if constexpr (Op == 0x9E) {
      unstable_store(bus, base, y, x);
    } else {
      // The stack pointer receives A & X unmasked; the address mask applies only to the byte
      // stored.
      s = a & x;
      unstable_store(bus, base, y, s);
    }
  // NOPs with operands: accesses of a read instruction, nothing else.
  } else if constexpr (in(Op, {0x80, 0x82, 0x89, 0xC2, 0xE2})) {
    // The result is dropped but the access is made, so timing and side effects match a load.
    read_operand<Immediate>(bus);
  } else if constexpr (in(Op, {0x04, 0x44, 0x64})) {
    read_operand<ZeroPage>(bus);
  } else if constexpr (in(Op, {0x14, 0x34, 0x54, 0x74, 0xD4, 0xF4})) {
    read_operand<ZeroPageX>(bus);
  } else if constexpr (Op == 0x0C) {
    read_operand<Absolute>(bus);
  } else if constexpr (in(Op, {0x1C, 0x3C, 0x5C, 0x7C, 0xDC, 0xFC})) {
    // These also pay the extra read when X crosses a page.
    read_operand<AbsoluteX>(bus);
  } else {
    // An opcode that no branch above handles stops the build here unless it is one of the twelve
    // that jam.
    static_assert(in(Op, {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2}),
                  "every opcode has a handler");
    read(bus, pc);
    // From the next pass on run goes to special_step instead of fetching.
    jammed = true;
  }
}
// clang-format on

// The one dispatch: a case per opcode byte, each with its handler inlined.
[[gnu::always_inline]] inline void Cpu::execute(uint8_t op, Bus& bus) {
// These macros expand to the 256 cases. The arguments are unparenthesised sums, which works
// because they are only ever added to.
#define LARKSPIRE_OP(n) \
  case n:               \
    exec<n>(bus);       \
    return;
#define LARKSPIRE_OP4(n) LARKSPIRE_OP(n) LARKSPIRE_OP(n + 1) LARKSPIRE_OP(n + 2) LARKSPIRE_OP(n + 3)
#define LARKSPIRE_OP16(n) LARKSPIRE_OP4(n) LARKSPIRE_OP4(n + 4) LARKSPIRE_OP4(n + 8) LARKSPIRE_OP4(n + 12)
#define LARKSPIRE_OP64(n) LARKSPIRE_OP16(n) LARKSPIRE_OP16(n + 16) LARKSPIRE_OP16(n + 32) LARKSPIRE_OP16(n + 48)
  // Needs no default: four blocks of 64 cover each value of the byte.
  switch (op) {
    LARKSPIRE_OP64(0x00)
    LARKSPIRE_OP64(0x40)
    LARKSPIRE_OP64(0x80)
    LARKSPIRE_OP64(0xC0)
  }
#undef LARKSPIRE_OP64
#undef LARKSPIRE_OP16
#undef LARKSPIRE_OP4
#undef LARKSPIRE_OP
}

}  // namespace nes

namespace nes {

// The step loop with the dispatch inlined: one instruction costs no call.
void Cpu::run(Bus& bus, const bool& done, bool stop_at_jam) {
  // Chosen once per call, so the board's answer is taken to hold for the whole run.
  bus.lazy_read = bus.quiet_board_reads() ? &board_lazy_read : &lazy_read;
  // `done` is a reference because the accesses inside the loop can change it. With stop_at_jam the
  // loop may end while `done` is still false, which is how step_frame_noting_jam detects a jam.
  do {
    // The flags are joined with a bitwise or, so the common case costs a single branch.
    if (reset_pending | jammed | interrupt_due) [[unlikely]] {
      special_step(bus);
      // In a do loop this jumps to the condition, so `done` is still tested; the special step is
      // not counted as an instruction.
      continue;
    }
    const uint8_t opcode = read(bus, pc++);
    execute(opcode, bus);
    ++instructions;
    // Reads the older copies, not the latches themselves, which gives the one-access delay and
    // lets branch adjust it.
    interrupt_due = nmi_pending_prev || irq_pending_prev;
  } while (!done && !(stop_at_jam && jammed));
}

// Boards with registers whose reads are quiet cycles (a multiplier in a
// game's inner loop): such a read outside a hold needs no poll either.
uint8_t Cpu::board_lazy_read(Cpu& cpu, Bus& bus, uint16_t addr) {
  uint8_t v;
  // A refused read has not been made, so the fallback makes it once, with its poll.
  if (bus.quiet_board_read(addr, v)) return v;
  return lazy_read(cpu, bus, addr);
}

}  // namespace nes
