// Trace and status lines: read-only views of the machine through Bus::peek.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/nes.h"

namespace nes {

namespace {

// The mode fixes how many instruction bytes are printed and how the operand is shown: one byte for
// Imp and Acc, three for Abs, Abx, Aby and Ind, two for the rest. BRK and the KILs count as Imp,
// so just their opcode byte appears.
enum class Mode : uint8_t { Imp, Acc, Imm, Zp, Zpx, Zpy, Abs, Abx, Aby, Ind, Izx, Izy, Rel };

// One row of the opcode table. `unofficial` changes the text only: it puts a '*' in front of the
// name.
struct OpInfo {
  const char* name;
  Mode mode;
  bool unofficial;
};

// clang-format off
#define O(n, m) {n, Mode::m, false}
#define U(n, m) {n, Mode::m, true}
// Indexed directly by the opcode byte, so position is meaning: a dropped entry would shift all
// later opcodes. Each 0x10 block is two lines of eight; $6C is the fifth entry on the second line
// of block 0x60, JMP with mode Ind. The names matter beyond display, since trace_line tests for
// JMP and JSR by text.
constexpr std::array<OpInfo, 256> kOps = {{
    // 0x00
    O("BRK", Imp), O("ORA", Izx), U("KIL", Imp), U("SLO", Izx), U("NOP", Zp), O("ORA", Zp), O("ASL", Zp), U("SLO", Zp),
    O("PHP", Imp), O("ORA", Imm), O("ASL", Acc), U("ANC", Imm), U("NOP", Abs), O("ORA", Abs), O("ASL", Abs), U("SLO", Abs),
    // 0x10
    O("BPL", Rel), O("ORA", Izy), U("KIL", Imp), U("SLO", Izy), U("NOP", Zpx), O("ORA", Zpx), O("ASL", Zpx), U("SLO", Zpx),
    O("CLC", Imp), O("ORA", Aby), U("NOP", Imp), U("SLO", Aby), U("NOP", Abx), O("ORA", Abx), O("ASL", Abx), U("SLO", Abx),
    // 0x20
    O("JSR", Abs), O("AND", Izx), U("KIL", Imp), U("RLA", Izx), O("BIT", Zp), O("AND", Zp), O("ROL", Zp), U("RLA", Zp),
    O("PLP", Imp), O("AND", Imm), O("ROL", Acc), U("ANC", Imm), O("BIT", Abs), O("AND", Abs), O("ROL", Abs), U("RLA", Abs),
    // 0x30
    O("BMI", Rel), O("AND", Izy), U("KIL", Imp), U("RLA", Izy), U("NOP", Zpx), O("AND", Zpx), O("ROL", Zpx), U("RLA", Zpx),
    O("SEC", Imp), O("AND", Aby), U("NOP", Imp), U("RLA", Aby), U("NOP", Abx), O("AND", Abx), O("ROL", Abx), U("RLA", Abx),
    // 0x40
    O("RTI", Imp), O("EOR", Izx), U("KIL", Imp), U("SRE", Izx), U("NOP", Zp), O("EOR", Zp), O("LSR", Zp), U("SRE", Zp),
    O("PHA", Imp), O("EOR", Imm), O("LSR", Acc), U("ALR", Imm), O("JMP", Abs), O("EOR", Abs), O("LSR", Abs), U("SRE", Abs),
    // 0x50
    O("BVC", Rel), O("EOR", Izy), U("KIL", Imp), U("SRE", Izy), U("NOP", Zpx), O("EOR", Zpx), O("LSR", Zpx), U("SRE", Zpx),
    O("CLI", Imp), O("EOR", Aby), U("NOP", Imp), U("SRE", Aby), U("NOP", Abx), O("EOR", Abx), O("LSR", Abx), U("SRE", Abx),
    // 0x60
    O("RTS", Imp), O("ADC", Izx), U("KIL", Imp), U("RRA", Izx), U("NOP", Zp), O("ADC", Zp), O("ROR", Zp), U("RRA", Zp),
    O("PLA", Imp), O("ADC", Imm), O("ROR", Acc), U("ARR", Imm), O("JMP", Ind), O("ADC", Abs), O("ROR", Abs), U("RRA", Abs),
    // 0x70
    O("BVS", Rel), O("ADC", Izy), U("KIL", Imp), U("RRA", Izy), U("NOP", Zpx), O("ADC", Zpx), O("ROR", Zpx), U("RRA", Zpx),
    O("SEI", Imp), O("ADC", Aby), U("NOP", Imp), U("RRA", Aby), U("NOP", Abx), O("ADC", Abx), O("ROR", Abx), U("RRA", Abx),
    // 0x80
    U("NOP", Imm), O("STA", Izx), U("NOP", Imm), U("SAX", Izx), O("STY", Zp), O("STA", Zp), O("STX", Zp), U("SAX", Zp),
    O("DEY", Imp), U("NOP", Imm), O("TXA", Imp), U("XAA", Imm), O("STY", Abs), O("STA", Abs), O("STX", Abs), U("SAX", Abs),
    // 0x90
    O("BCC", Rel), O("STA", Izy), U("KIL", Imp), U("AHX", Izy), O("STY", Zpx), O("STA", Zpx), O("STX", Zpy), U("SAX", Zpy),
    O("TYA", Imp), O("STA", Aby), O("TXS", Imp), U("TAS", Aby), U("SHY", Abx), O("STA", Abx), U("SHX", Aby), U("AHX", Aby),
    // 0xA0
    O("LDY", Imm), O("LDA", Izx), O("LDX", Imm), U("LAX", Izx), O("LDY", Zp), O("LDA", Zp), O("LDX", Zp), U("LAX", Zp),
    O("TAY", Imp), O("LDA", Imm), O("TAX", Imp), U("LXA", Imm), O("LDY", Abs), O("LDA", Abs), O("LDX", Abs), U("LAX", Abs),
    // 0xB0
    O("BCS", Rel), O("LDA", Izy), U("KIL", Imp), U("LAX", Izy), O("LDY", Zpx), O("LDA", Zpx), O("LDX", Zpy), U("LAX", Zpy),
    O("CLV", Imp), O("LDA", Aby), O("TSX", Imp), U("LAS", Aby), O("LDY", Abx), O("LDA", Abx), O("LDX", Aby), U("LAX", Aby),
    // 0xC0
    O("CPY", Imm), O("CMP", Izx), U("NOP", Imm), U("DCP", Izx), O("CPY", Zp), O("CMP", Zp), O("DEC", Zp), U("DCP", Zp),
    O("INY", Imp), O("CMP", Imm), O("DEX", Imp), U("AXS", Imm), O("CPY", Abs), O("CMP", Abs), O("DEC", Abs), U("DCP", Abs),
    // 0xD0
    O("BNE", Rel), O("CMP", Izy), U("KIL", Imp), U("DCP", Izy), U("NOP", Zpx), O("CMP", Zpx), O("DEC", Zpx), U("DCP", Zpx),
    O("CLD", Imp), O("CMP", Aby), U("NOP", Imp), U("DCP", Aby), U("NOP", Abx), O("CMP", Abx), O("DEC", Abx), U("DCP", Abx),
    // 0xE0
    O("CPX", Imm), O("SBC", Izx), U("NOP", Imm), U("ISB", Izx), O("CPX", Zp), O("SBC", Zp), O("INC", Zp), U("ISB", Zp),
    O("INX", Imp), O("SBC", Imm), O("NOP", Imp), U("SBC", Imm), O("CPX", Abs), O("SBC", Abs), O("INC", Abs), U("ISB", Abs),
    // 0xF0
    O("BEQ", Rel), O("SBC", Izy), U("KIL", Imp), U("ISB", Izy), U("NOP", Zpx), O("SBC", Zpx), O("INC", Zpx), U("ISB", Zpx),
    O("SED", Imp), O("SBC", Aby), U("NOP", Imp), U("ISB", Aby), U("NOP", Abx), O("SBC", Abx), O("INC", Abx), U("ISB", Abx),
}};
#undef O
#undef U
// clang-format on

template <class... Args>
std::string format(const char* pattern, Args... args) {
  // Arguments pass through C varargs, so strings must come as `const char*` and 64-bit counters
  // must be cast to match %llu. The full trace and status lines, the longest texts built here,
  // stay below 160 characters.
  char buf[160];
  const int n = std::snprintf(buf, sizeof buf, pattern, args...);
  // snprintf returns the length it wanted rather than what it stored, and a negative number on
  // error. Clamping to 159 keeps the copy inside the buffer when text was cut; an error gives an
  // empty string.
  return std::string(buf, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1));
}

}  // namespace

// Shows the instruction at PC before it runs, so registers and memory values are those it will
// find, not those it leaves.
std::string Nes::trace_line() const {
  const uint16_t pc = cpu.pc;
  // Three bytes are fetched whatever the instruction's length; the mode decides below which are
  // shown. The casts wrap the address: with PC at $FFFF the next two come from $0000 and $0001.
  const uint8_t op = bus.peek(pc);
  const uint8_t b1 = bus.peek(static_cast<uint16_t>(pc + 1));
  const uint8_t b2 = bus.peek(static_cast<uint16_t>(pc + 2));
  const OpInfo& info = kOps[op];
  const auto w = static_cast<uint16_t>(b1 | b2 << 8);
  // Takes both byte addresses so that each caller applies its own wrap to the high one: zero-page
  // pointers and JMP's pointer do not carry into the next page.
  auto peek16 = [&](uint16_t lo_addr, uint16_t hi_addr) {
    return static_cast<unsigned>(bus.peek(lo_addr) | bus.peek(hi_addr) << 8);
  };

  std::string bytes;
  std::string operand;
  switch (info.mode) {
    case Mode::Imp: bytes = format("%02X", op); break;
    case Mode::Acc:
      bytes = format("%02X", op);
      operand = 'A';  // a char: g++ 12 falsely warns (-Wrestrict) on a one-letter string
      break;
    case Mode::Imm:
      bytes = format("%02X %02X", op, b1);
      operand = format("#$%02X", b1);
      break;
    case Mode::Zp:
      bytes = format("%02X %02X", op, b1);
      operand = format("$%02X = %02X", b1, bus.peek(b1));
      break;
    case Mode::Zpx:
    case Mode::Zpy: {
      bytes = format("%02X %02X", op, b1);
      const bool is_x = info.mode == Mode::Zpx;
      // Indexing stays in page zero: $F0 with an index of $20 gives $10, not $110.
      const auto e = static_cast<uint8_t>(b1 + (is_x ? cpu.x : cpu.y));
      operand = format("$%02X,%c @ %02X = %02X", b1, is_x ? 'X' : 'Y', e, bus.peek(e));
      break;
    }
    case Mode::Abs:
      bytes = format("%02X %02X %02X", op, b1, b2);
      // For jumps the operand is a destination, not data, so no memory value is shown.
      if (std::string_view(info.name) == "JMP" || std::string_view(info.name) == "JSR")
        operand = format("$%04X", w);
      else
        operand = format("$%04X = %02X", w, bus.peek(w));
      break;
    case Mode::Abx:
    case Mode::Aby: {
      bytes = format("%02X %02X %02X", op, b1, b2);
      const bool is_x = info.mode == Mode::Abx;
      const auto e = static_cast<uint16_t>(w + (is_x ? cpu.x : cpu.y));
      operand = format("$%04X,%c @ %04X = %02X", w, is_x ? 'X' : 'Y', e, bus.peek(e));
      break;
    }
    case Mode::Ind:
      bytes = format("%02X %02X %02X", op, b1, b2);
      // The pointer's high byte comes from the same page as its low byte, as the CPU reads it: for
      // ($10FF) the bytes are at $10FF and $1000.
      operand = format("($%04X) = %04X", w, peek16(w, static_cast<uint16_t>((w & 0xFF00) | ((w + 1) & 0xFF))));
      break;
    case Mode::Izx: {
      bytes = format("%02X %02X", op, b1);
      // X is added before the pointer is read, and both the sum and the high byte's address wrap
      // in page zero: z of $FF takes its high byte from $00.
      const auto z = static_cast<uint8_t>(b1 + cpu.x);
      const auto e = static_cast<uint16_t>(peek16(z, static_cast<uint8_t>(z + 1)));
      operand = format("($%02X,X) @ %02X = %04X = %02X", b1, z, e, bus.peek(e));
      break;
    }
    case Mode::Izy: {
      bytes = format("%02X %02X", op, b1);
      // Here the pointer is read first and Y is added to the 16-bit result, so the sum may cross a
      // page.
      const auto base = static_cast<uint16_t>(peek16(b1, static_cast<uint8_t>(b1 + 1)));
      const auto e = static_cast<uint16_t>(base + cpu.y);
      operand = format("($%02X),Y = %04X @ %04X = %02X", b1, base, e, bus.peek(e));
      break;
    }
    case Mode::Rel:
      bytes = format("%02X %02X", op, b1);
      // The signed offset counts from the instruction after the two-byte branch: at $8000 an
      // operand of $FE is -2 and shows $8000, a branch to itself.
      operand = format("$%04X", static_cast<uint16_t>(pc + 2 + static_cast<int8_t>(b1)));
      break;
  }
  // Official names get a space where unofficial ones get '*', so names line up in the column.
  std::string disasm = format("%c%s", info.unofficial ? '*' : ' ', info.name);
  if (!operand.empty()) disasm += " " + operand;

  // The picture unit may lag behind the CPU's clock, so its own dot counter would show a stale
  // position here.
  const BeamPosition beam = projected_beam(bus);
  // The padding keeps columns fixed: three hex bytes take 8 of the 9 places, and the longest
  // disassembly, an indirect one indexed by Y, takes 31 of the 33.
  return format("%04X  %-9s%-33sA:%02X X:%02X Y:%02X P:%02X SP:%02X PPU:%3u,%3u CYC:%llu", pc, bytes.c_str(),
                disasm.c_str(), cpu.a, cpu.x, cpu.y, cpu.p, cpu.s, beam.line, beam.dot,
                static_cast<unsigned long long>(bus.cpu_cycles));
}

// Uses the projected beam as trace_line does, so both give the same position for the same machine
// state.
std::string Nes::status_line() const {
  const BeamPosition beam = projected_beam(bus);
  return format("pc=%04X a=%02X x=%02X y=%02X p=%02X s=%02X cycles=%llu instrs=%llu ppu=%u,%u frame=%llu%s", cpu.pc,
                cpu.a, cpu.x, cpu.y, cpu.p, cpu.s, static_cast<unsigned long long>(bus.cpu_cycles),
                static_cast<unsigned long long>(cpu.instructions), beam.line, beam.dot,
                static_cast<unsigned long long>(bus.ppu.frame), cpu.jammed ? " JAMMED" : "");
}

}  // namespace nes
