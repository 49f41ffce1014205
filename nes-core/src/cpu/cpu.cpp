#include "cpu/cpu.h"

#include "bus/bus.h"

namespace nes {

namespace {

constexpr uint16_t kStack = 0x0100;

// Mode of the read family (ORA AND EOR ADC STA LDA CMP SBC) by the low five
// opcode bits; only the odd entries are used.
constexpr AddrMode read_mode(uint8_t op) {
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

constexpr AddrMode rmw_mode(uint8_t op) {
  switch (op & 0x1F) {
    case 0x06: return AddrMode::ZeroPage;
    case 0x0E: return AddrMode::Absolute;
    case 0x16: return AddrMode::ZeroPageX;
    default: return AddrMode::AbsoluteX;  // 0x1E
  }
}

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

uint8_t op_asl(Cpu& c, uint8_t v) {
  c.set_flag(kFlagC, v & 0x80);
  v = static_cast<uint8_t>(v << 1);
  c.set_nz(v);
  return v;
}
uint8_t op_lsr(Cpu& c, uint8_t v) {
  c.set_flag(kFlagC, v & 0x01);
  v >>= 1;
  c.set_nz(v);
  return v;
}
uint8_t op_rol(Cpu& c, uint8_t v) {
  const uint8_t carry = c.p & kFlagC;
  c.set_flag(kFlagC, v & 0x80);
  v = static_cast<uint8_t>((v << 1) | carry);
  c.set_nz(v);
  return v;
}
uint8_t op_ror(Cpu& c, uint8_t v) {
  const uint8_t carry = c.p & kFlagC;
  c.set_flag(kFlagC, v & 0x01);
  v = static_cast<uint8_t>((v >> 1) | (carry << 7));
  c.set_nz(v);
  return v;
}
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
uint8_t op_rra(Cpu& c, uint8_t v) {
  v = op_ror(c, v);
  c.adc(v);
  return v;
}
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

using RmwOp = uint8_t (*)(Cpu&, uint8_t);
constexpr RmwOp kRmwOfficial[8] = {op_asl, op_rol, op_lsr, op_ror, nullptr, nullptr, op_dec, op_inc};
constexpr RmwOp kRmwUnofficial[8] = {op_slo, op_rla, op_sre, op_rra, nullptr, nullptr, op_dcp, op_isb};

}  // namespace

void Cpu::adc(uint8_t v) {
  const unsigned sum = a + v + (p & kFlagC);
  const auto result = static_cast<uint8_t>(sum);
  set_flag(kFlagC, sum > 0xFF);
  set_flag(kFlagV, (~(a ^ v) & (a ^ result) & 0x80) != 0);
  a = result;
  set_nz(a);
}

void Cpu::compare(uint8_t reg, uint8_t v) {
  set_flag(kFlagC, reg >= v);
  set_nz(static_cast<uint8_t>(reg - v));
}

// Runs after every access; kept inline in the access helpers below.
[[gnu::always_inline]] inline void Cpu::poll_interrupts(Bus& bus) {
  nmi_pending_prev = nmi_pending;
  const bool nmi = bus.ppu.nmi_output;
  if (nmi && !nmi_level) nmi_pending = true;
  nmi_level = nmi;
  irq_pending_prev = irq_pending;
  irq_pending = (bus.apu.irq_line || bus.board_irq()) && !(p & kFlagI);
}

[[gnu::always_inline]] inline uint8_t Cpu::read(Bus& bus, uint16_t addr) {
  const uint8_t v = bus.cpu_read(addr);
  poll_interrupts(bus);
  return v;
}

inline void Cpu::write(Bus& bus, uint16_t addr, uint8_t value) {
  bus.cpu_write(addr, value);
  poll_interrupts(bus);
}

inline void Cpu::push(Bus& bus, uint8_t value) {
  write(bus, kStack + s, value);
  --s;
}

inline uint8_t Cpu::pull(Bus& bus) {
  ++s;
  return read(bus, kStack + s);
}

uint16_t Cpu::operand_address(Bus& bus, AddrMode mode, bool force) {
  auto indexed = [&](uint16_t base, uint8_t index) -> uint16_t {
    const auto sum = static_cast<uint16_t>(base + index);
    if (force || ((sum ^ base) & 0xFF00)) read(bus, static_cast<uint16_t>((base & 0xFF00) | (sum & 0xFF)));
    return sum;
  };
  auto absolute = [&]() -> uint16_t {
    const uint8_t lo = read(bus, pc++);
    const uint8_t hi = read(bus, pc++);
    return static_cast<uint16_t>(lo | (hi << 8));
  };
  switch (mode) {
    case AddrMode::Immediate: return pc++;
    case AddrMode::ZeroPage: return read(bus, pc++);
    case AddrMode::ZeroPageX:
    case AddrMode::ZeroPageY: {
      const uint8_t op = read(bus, pc++);
      read(bus, op);
      return static_cast<uint8_t>(op + (mode == AddrMode::ZeroPageX ? x : y));
    }
    case AddrMode::Absolute: return absolute();
    case AddrMode::AbsoluteX: return indexed(absolute(), x);
    case AddrMode::AbsoluteY: return indexed(absolute(), y);
    case AddrMode::IndirectX: {
      const uint8_t op = read(bus, pc++);
      read(bus, op);
      const auto ptr = static_cast<uint8_t>(op + x);
      const uint8_t lo = read(bus, ptr);
      const uint8_t hi = read(bus, static_cast<uint8_t>(ptr + 1));
      return static_cast<uint16_t>(lo | (hi << 8));
    }
    case AddrMode::IndirectY: {
      const uint8_t op = read(bus, pc++);
      const uint8_t lo = read(bus, op);
      const uint8_t hi = read(bus, static_cast<uint8_t>(op + 1));
      return indexed(static_cast<uint16_t>(lo | (hi << 8)), y);
    }
  }
  return 0;
}

uint8_t Cpu::read_operand(Bus& bus, AddrMode mode) { return read(bus, operand_address(bus, mode, false)); }

void Cpu::store(Bus& bus, AddrMode mode, uint8_t value) { write(bus, operand_address(bus, mode, true), value); }

void Cpu::read_modify_write(Bus& bus, AddrMode mode, RmwOp op) {
  const uint16_t addr = operand_address(bus, mode, true);
  uint8_t v = read(bus, addr);
  write(bus, addr, v);
  v = op(*this, v);
  write(bus, addr, v);
}

void Cpu::implied(Bus& bus) { read(bus, pc); }

void Cpu::branch(Bus& bus, bool taken) {
  // The latches as they stood after the opcode fetch's poll.
  const bool nmi_at_fetch = nmi_pending;
  const bool irq_at_fetch = irq_pending;
  const auto offset = static_cast<int8_t>(read(bus, pc++));
  if (!taken) return;
  read(bus, pc);
  const auto target = static_cast<uint16_t>(pc + offset);
  if (((target ^ pc) & 0xFF00) == 0) {
    pc = target;
    nmi_pending_prev = nmi_at_fetch;
    irq_pending_prev = irq_at_fetch;
    return;
  }
  read(bus, static_cast<uint16_t>((pc & 0xFF00) | (target & 0xFF)));
  pc = target;
  nmi_pending_prev = nmi_at_fetch || nmi_pending_prev;
  irq_pending_prev = irq_at_fetch || irq_pending_prev;
}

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
  if (nmi_pending) {
    nmi_pending = false;
    vector = 0xFFFA;
  }
  --s;
  write(bus, kStack + s, static_cast<uint8_t>(p | (brk ? 0x30 : 0x20)));
  --s;
  p |= kFlagI;
  const uint8_t lo = read(bus, vector);
  const uint8_t hi = read(bus, static_cast<uint16_t>(vector + 1));
  pc = static_cast<uint16_t>(lo | (hi << 8));
  nmi_pending_prev = false;
  irq_pending_prev = false;
}

void Cpu::reset_sequence(Bus& bus) {
  read(bus, pc);
  read(bus, pc);
  read(bus, static_cast<uint16_t>(kStack + s));
  read(bus, static_cast<uint16_t>(kStack + static_cast<uint8_t>(s - 1)));
  read(bus, static_cast<uint16_t>(kStack + static_cast<uint8_t>(s - 2)));
  s = static_cast<uint8_t>(s - 3);
  p |= kFlagI;
  const uint8_t lo = read(bus, 0xFFFC);
  const uint8_t hi = read(bus, 0xFFFD);
  pc = static_cast<uint16_t>(lo | (hi << 8));
  jammed = false;
  nmi_pending = false;
  nmi_pending_prev = false;
  interrupt_due = false;
}

void Cpu::unstable_store(Bus& bus, uint16_t base, uint8_t index, uint8_t value) {
  bus.dma_occurred = false;
  const auto sum = static_cast<uint16_t>(base + index);
  read(bus, static_cast<uint16_t>((base & 0xFF00) | (sum & 0xFF)));
  if (bus.dma_occurred) {
    // A halted cycle in the dummy read hides the high-byte AND.
    bus.dma_occurred = false;
    write(bus, sum, value);
    return;
  }
  value &= static_cast<uint8_t>((base >> 8) + 1);
  const uint16_t addr = ((sum ^ base) & 0xFF00) ? static_cast<uint16_t>((value << 8) | (sum & 0xFF)) : sum;
  write(bus, addr, value);
}

void Cpu::step(Bus& bus) {
  bus.begin_lazy();
  run_step(bus);
  bus.end_lazy();
}

void Cpu::run_step(Bus& bus) {
  if (reset_pending) {
    reset_pending = false;
    reset_sequence(bus);
    return;
  }
  if (jammed) {
    read(bus, 0xFFFF);
    return;
  }
  if (interrupt_due) {
    interrupt_due = false;
    interrupt_sequence(bus, false);
    return;
  }
  const uint8_t opcode = read(bus, pc++);
  execute(opcode, bus);
  ++instructions;
  interrupt_due = nmi_pending_prev || irq_pending_prev;
}

void Cpu::execute(uint8_t op, Bus& bus) {
  switch (op) {
    // --- Read family: ORA AND EOR ADC LDA CMP SBC --------------------------
    case 0x01: case 0x05: case 0x09: case 0x0D: case 0x11: case 0x15: case 0x19: case 0x1D:
      a |= read_operand(bus, read_mode(op));
      set_nz(a);
      return;
    case 0x21: case 0x25: case 0x29: case 0x2D: case 0x31: case 0x35: case 0x39: case 0x3D:
      a &= read_operand(bus, read_mode(op));
      set_nz(a);
      return;
    case 0x41: case 0x45: case 0x49: case 0x4D: case 0x51: case 0x55: case 0x59: case 0x5D:
      a ^= read_operand(bus, read_mode(op));
      set_nz(a);
      return;
    case 0x61: case 0x65: case 0x69: case 0x6D: case 0x71: case 0x75: case 0x79: case 0x7D:
      adc(read_operand(bus, read_mode(op)));
      return;
    case 0xA1: case 0xA5: case 0xA9: case 0xAD: case 0xB1: case 0xB5: case 0xB9: case 0xBD:
      a = read_operand(bus, read_mode(op));
      set_nz(a);
      return;
    case 0xC1: case 0xC5: case 0xC9: case 0xCD: case 0xD1: case 0xD5: case 0xD9: case 0xDD:
      compare(a, read_operand(bus, read_mode(op)));
      return;
    case 0xE1: case 0xE5: case 0xE9: case 0xED: case 0xF1: case 0xF5: case 0xF9: case 0xFD: case 0xEB:
      sbc(read_operand(bus, read_mode(op)));
      return;
    // STA
    case 0x81: case 0x85: case 0x8D: case 0x91: case 0x95: case 0x99: case 0x9D:
      store(bus, read_mode(op), a);
      return;

    // --- Read-modify-write families ------------------------------------------
    case 0x06: case 0x0E: case 0x16: case 0x1E:
    case 0x26: case 0x2E: case 0x36: case 0x3E:
    case 0x46: case 0x4E: case 0x56: case 0x5E:
    case 0x66: case 0x6E: case 0x76: case 0x7E:
    case 0xC6: case 0xCE: case 0xD6: case 0xDE:
    case 0xE6: case 0xEE: case 0xF6: case 0xFE:
      read_modify_write(bus, rmw_mode(op), kRmwOfficial[op >> 5]);
      return;
    case 0x03: case 0x07: case 0x0F: case 0x13: case 0x17: case 0x1B: case 0x1F:
    case 0x23: case 0x27: case 0x2F: case 0x33: case 0x37: case 0x3B: case 0x3F:
    case 0x43: case 0x47: case 0x4F: case 0x53: case 0x57: case 0x5B: case 0x5F:
    case 0x63: case 0x67: case 0x6F: case 0x73: case 0x77: case 0x7B: case 0x7F:
    case 0xC3: case 0xC7: case 0xCF: case 0xD3: case 0xD7: case 0xDB: case 0xDF:
    case 0xE3: case 0xE7: case 0xEF: case 0xF3: case 0xF7: case 0xFB: case 0xFF:
      read_modify_write(bus, rmw_mode_unofficial(op), kRmwUnofficial[op >> 5]);
      return;
    case 0x0A: implied(bus); a = op_asl(*this, a); return;
    case 0x2A: implied(bus); a = op_rol(*this, a); return;
    case 0x4A: implied(bus); a = op_lsr(*this, a); return;
    case 0x6A: implied(bus); a = op_ror(*this, a); return;

    // --- Loads and stores of X and Y -----------------------------------------
    case 0xA2: x = read_operand(bus, AddrMode::Immediate); set_nz(x); return;
    case 0xA6: x = read_operand(bus, AddrMode::ZeroPage); set_nz(x); return;
    case 0xB6: x = read_operand(bus, AddrMode::ZeroPageY); set_nz(x); return;
    case 0xAE: x = read_operand(bus, AddrMode::Absolute); set_nz(x); return;
    case 0xBE: x = read_operand(bus, AddrMode::AbsoluteY); set_nz(x); return;
    case 0xA0: y = read_operand(bus, AddrMode::Immediate); set_nz(y); return;
    case 0xA4: y = read_operand(bus, AddrMode::ZeroPage); set_nz(y); return;
    case 0xB4: y = read_operand(bus, AddrMode::ZeroPageX); set_nz(y); return;
    case 0xAC: y = read_operand(bus, AddrMode::Absolute); set_nz(y); return;
    case 0xBC: y = read_operand(bus, AddrMode::AbsoluteX); set_nz(y); return;
    case 0x86: store(bus, AddrMode::ZeroPage, x); return;
    case 0x96: store(bus, AddrMode::ZeroPageY, x); return;
    case 0x8E: store(bus, AddrMode::Absolute, x); return;
    case 0x84: store(bus, AddrMode::ZeroPage, y); return;
    case 0x94: store(bus, AddrMode::ZeroPageX, y); return;
    case 0x8C: store(bus, AddrMode::Absolute, y); return;

    // --- Compares with X and Y, BIT ------------------------------------------
    case 0xE0: compare(x, read_operand(bus, AddrMode::Immediate)); return;
    case 0xE4: compare(x, read_operand(bus, AddrMode::ZeroPage)); return;
    case 0xEC: compare(x, read_operand(bus, AddrMode::Absolute)); return;
    case 0xC0: compare(y, read_operand(bus, AddrMode::Immediate)); return;
    case 0xC4: compare(y, read_operand(bus, AddrMode::ZeroPage)); return;
    case 0xCC: compare(y, read_operand(bus, AddrMode::Absolute)); return;
    case 0x24:
    case 0x2C: {
      const uint8_t v = read_operand(bus, op == 0x24 ? AddrMode::ZeroPage : AddrMode::Absolute);
      p = static_cast<uint8_t>((p & ~(kFlagN | kFlagV | kFlagZ)) | (v & (kFlagN | kFlagV)) | ((a & v) ? 0 : kFlagZ));
      return;
    }

    // --- Implied ------------------------------------------------------------
    case 0x18: implied(bus); p &= ~kFlagC; return;
    case 0x38: implied(bus); p |= kFlagC; return;
    case 0x58: implied(bus); p &= ~kFlagI; return;
    case 0x78: implied(bus); p |= kFlagI; return;
    case 0xB8: implied(bus); p &= ~kFlagV; return;
    case 0xD8: implied(bus); p &= ~kFlagD; return;
    case 0xF8: implied(bus); p |= kFlagD; return;
    case 0xAA: implied(bus); x = a; set_nz(x); return;
    case 0xA8: implied(bus); y = a; set_nz(y); return;
    case 0x8A: implied(bus); a = x; set_nz(a); return;
    case 0x98: implied(bus); a = y; set_nz(a); return;
    case 0xBA: implied(bus); x = s; set_nz(x); return;
    case 0x9A: implied(bus); s = x; return;
    case 0xE8: implied(bus); ++x; set_nz(x); return;
    case 0xC8: implied(bus); ++y; set_nz(y); return;
    case 0xCA: implied(bus); --x; set_nz(x); return;
    case 0x88: implied(bus); --y; set_nz(y); return;
    case 0xEA: case 0x1A: case 0x3A: case 0x5A: case 0x7A: case 0xDA: case 0xFA:
      implied(bus);
      return;

    // --- Stack ----------------------------------------------------------------
    case 0x48: implied(bus); push(bus, a); return;
    case 0x08: implied(bus); push(bus, p | 0x30); return;
    case 0x68:
      implied(bus);
      read(bus, kStack + s);
      a = pull(bus);
      set_nz(a);
      return;
    case 0x28:
      implied(bus);
      read(bus, kStack + s);
      p = static_cast<uint8_t>((pull(bus) & 0xCF) | 0x20);
      return;

    // --- Jumps and subroutines ---------------------------------------------------
    case 0x00: interrupt_sequence(bus, true); return;
    case 0x20: {
      const uint8_t lo = read(bus, pc++);
      read(bus, kStack + s);
      push(bus, static_cast<uint8_t>(pc >> 8));
      push(bus, static_cast<uint8_t>(pc));
      const uint8_t hi = read(bus, pc);
      pc = static_cast<uint16_t>(lo | (hi << 8));
      return;
    }
    case 0x60: {
      implied(bus);
      read(bus, kStack + s);
      const uint8_t lo = pull(bus);
      const uint8_t hi = pull(bus);
      const auto target = static_cast<uint16_t>(lo | (hi << 8));
      read(bus, target);
      pc = static_cast<uint16_t>(target + 1);
      return;
    }
    case 0x40: {
      implied(bus);
      read(bus, kStack + s);
      p = static_cast<uint8_t>((pull(bus) & 0xCF) | 0x20);
      const uint8_t lo = pull(bus);
      const uint8_t hi = pull(bus);
      pc = static_cast<uint16_t>(lo | (hi << 8));
      return;
    }
    case 0x4C: pc = operand_address(bus, AddrMode::Absolute, false); return;
    case 0x6C: {
      const uint16_t ptr = operand_address(bus, AddrMode::Absolute, false);
      const uint8_t lo = read(bus, ptr);
      const uint8_t hi = read(bus, static_cast<uint16_t>((ptr & 0xFF00) | ((ptr + 1) & 0xFF)));
      pc = static_cast<uint16_t>(lo | (hi << 8));
      return;
    }

    // --- Branches -------------------------------------------------------------
    case 0x10: branch(bus, !(p & kFlagN)); return;
    case 0x30: branch(bus, p & kFlagN); return;
    case 0x50: branch(bus, !(p & kFlagV)); return;
    case 0x70: branch(bus, p & kFlagV); return;
    case 0x90: branch(bus, !(p & kFlagC)); return;
    case 0xB0: branch(bus, p & kFlagC); return;
    case 0xD0: branch(bus, !(p & kFlagZ)); return;
    case 0xF0: branch(bus, p & kFlagZ); return;

    // --- Unofficial -------------------------------------------------------------
    case 0x83: store(bus, AddrMode::IndirectX, a & x); return;
    case 0x87: store(bus, AddrMode::ZeroPage, a & x); return;
    case 0x8F: store(bus, AddrMode::Absolute, a & x); return;
    case 0x97: store(bus, AddrMode::ZeroPageY, a & x); return;
    case 0xA3: case 0xA7: case 0xAF: case 0xB3: case 0xB7: case 0xBF: {
      AddrMode mode = AddrMode::IndirectX;
      switch (op) {
        case 0xA7: mode = AddrMode::ZeroPage; break;
        case 0xAF: mode = AddrMode::Absolute; break;
        case 0xB3: mode = AddrMode::IndirectY; break;
        case 0xB7: mode = AddrMode::ZeroPageY; break;
        case 0xBF: mode = AddrMode::AbsoluteY; break;
        default: break;
      }
      a = x = read_operand(bus, mode);
      set_nz(a);
      return;
    }
    case 0x0B: case 0x2B:
      a &= read_operand(bus, AddrMode::Immediate);
      set_nz(a);
      set_flag(kFlagC, a & 0x80);
      return;
    case 0x4B: {
      const uint8_t t = a & read_operand(bus, AddrMode::Immediate);
      set_flag(kFlagC, t & 0x01);
      a = t >> 1;
      set_nz(a);
      return;
    }
    case 0x6B: {
      const uint8_t t = a & read_operand(bus, AddrMode::Immediate);
      a = static_cast<uint8_t>(((p & kFlagC) << 7) | (t >> 1));
      set_nz(a);
      set_flag(kFlagC, a & 0x40);
      set_flag(kFlagV, ((a >> 6) ^ (a >> 5)) & 1);
      return;
    }
    case 0x8B:
      a = (a | 0xEE) & x & read_operand(bus, AddrMode::Immediate);
      set_nz(a);
      return;
    case 0xAB:
      a = x = read_operand(bus, AddrMode::Immediate);
      set_nz(a);
      return;
    case 0xCB: {
      const uint8_t imm = read_operand(bus, AddrMode::Immediate);
      const uint8_t t = a & x;
      set_flag(kFlagC, t >= imm);
      x = static_cast<uint8_t>(t - imm);
      set_nz(x);
      return;
    }
    case 0xBB:
      a = x = s = read_operand(bus, AddrMode::AbsoluteY) & s;
      set_nz(a);
      return;
    case 0x93: {
      const uint8_t zp = read(bus, pc++);
      const uint8_t lo = read(bus, zp);
      const uint8_t hi = read(bus, static_cast<uint8_t>(zp + 1));
      unstable_store(bus, static_cast<uint16_t>(lo | (hi << 8)), y, a & x);
      return;
    }
    case 0x9F: case 0x9C: case 0x9E: case 0x9B: {
      const uint8_t lo = read(bus, pc++);
      const uint8_t hi = read(bus, pc++);
      const auto base = static_cast<uint16_t>(lo | (hi << 8));
      switch (op) {
        case 0x9F: unstable_store(bus, base, y, a & x); break;
        case 0x9C: unstable_store(bus, base, x, y); break;
        case 0x9E: unstable_store(bus, base, y, x); break;
        default:
          s = a & x;
          unstable_store(bus, base, y, s);
          break;
      }
      return;
    }
    // NOPs with operands: accesses of a read instruction, nothing else.
    case 0x80: case 0x82: case 0x89: case 0xC2: case 0xE2:
      read_operand(bus, AddrMode::Immediate);
      return;
    case 0x04: case 0x44: case 0x64:
      read_operand(bus, AddrMode::ZeroPage);
      return;
    case 0x14: case 0x34: case 0x54: case 0x74: case 0xD4: case 0xF4:
      read_operand(bus, AddrMode::ZeroPageX);
      return;
    case 0x0C:
      read_operand(bus, AddrMode::Absolute);
      return;
    case 0x1C: case 0x3C: case 0x5C: case 0x7C: case 0xDC: case 0xFC:
      read_operand(bus, AddrMode::AbsoluteX);
      return;
    case 0x02: case 0x12: case 0x22: case 0x32: case 0x42: case 0x52:
    case 0x62: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2:
      read(bus, pc);
      jammed = true;
      return;
  }
}

}  // namespace nes
