// Helpers for machine-level tests: where the real test ROMs and our own
// ROMs live, and a board of plain RAM over the whole cartridge space for
// hand-built programs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cart/cartridge.h"
#include "cart/rom_file.h"
#include "core/nes.h"
#include "mappers/mapper.h"

namespace nes::testing {

inline std::filesystem::path test_rom_dir() {
  if (const char* env = std::getenv("LARKSPIRE_TEST_ROMS"); env && *env) return env;
  return LARKSPIRE_TEST_ROMS_DEFAULT;
}

// Why a test of an outside ROM skips while the ROM is absent: the same words
// for every such test, which the run's report of its skips (`make test`)
// counts as one reason.
inline std::string missing_test_rom(const std::filesystem::path& path) {
  return "test ROM " + path.string() + " not found (set LARKSPIRE_TEST_ROMS)";
}

// Path of a test ROM, or nothing when the ROM set is not installed.
inline std::optional<std::filesystem::path> test_rom(const std::string& relative) {
  auto path = test_rom_dir() / relative;
  if (!std::filesystem::exists(path)) return std::nullopt;
  return path;
}

// One of our own ROMs (nes-core/tests/roms), built with the core's tests.
inline std::filesystem::path own_rom(const std::string& name) {
  return std::filesystem::path(LARKSPIRE_ASM_ROMS) / name;
}
// A missing one is a fault of the build, never a reason to skip: only the
// outside test ROMs may be absent.
inline ::testing::AssertionResult own_rom_built(const std::filesystem::path& path) {
  if (std::filesystem::exists(path)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path
                                       << " is missing: our own ROMs are built with nes-core-tests (needs ca65, ld65)";
}

// The length of a long comparison run on one of our own ROMs (frames or
// instructions): whole in release; under the sanitizers (`make
// test-asan`) a quarter, which still takes each ROM through its start and
// its main loop, and keeps the two-core test run in its time.
inline int own_rom_run(int length) {
#ifdef LARKSPIRE_SANITIZED
  return std::max(1, length / 4);
#else
  return length;
#endif
}

// The machine for a ROM file, its board passed through `wrap` when given
// (the comparison tests run one ROM on two paths of the bus). Null, with a
// test failure, when the file can't be loaded. `region` overrides the
// header's.
using BoardWrap = std::function<std::unique_ptr<Mapper>(std::unique_ptr<Mapper>)>;
inline std::unique_ptr<Nes> machine_for_rom(const std::filesystem::path& path, const BoardWrap& wrap = {},
                                            std::optional<Region> region_override = {}) {
  auto bytes = read_rom_bytes(path.string());
  EXPECT_TRUE(bytes.has_value()) << path;
  if (!bytes) return nullptr;
  auto cart = parse_ines(*bytes);
  EXPECT_TRUE(cart.has_value()) << path;
  if (!cart) return nullptr;
  const Region region = region_override.value_or(cart->header.region.value_or(Region::Ntsc));
  const uint32_t crc = cart->crc32;
  auto board = create_mapper(std::move(*cart));
  EXPECT_TRUE(board.has_value()) << path;
  if (!board) return nullptr;
  std::unique_ptr<Mapper> b = std::move(*board);
  if (wrap) b = wrap(std::move(b));
  return std::make_unique<Nes>(region, std::move(b), crc);
}

// $4020-$FFFF is RAM; pattern tables and nametables are RAM too. Records the
// CPU writes it sees, so tests can check dummy writes.
class RamBoard : public Mapper {
 public:
  // `ticking` makes the bus call cpu_tick (which runs `on_tick`) and irq.
  explicit RamBoard(bool ticking = false) {
    base_.prg_rom.assign(0x8000, 0);
    base_.chr_ram.assign(0x2000, 0);
    base_.mirroring = Mirroring::Vertical;
    // Logging reads is no side effect the machine sees.
    uses_ = {.cpu_tick = ticking, .irq = ticking, .audio = false, .cpu_read_watch = false, .ppu_watch = false};
  }
  std::optional<uint8_t> cpu_read(uint16_t addr) override {
    accesses.push_back({'R', addr, 0});
    if (on_read) on_read(addr);
    return cpu_peek(addr);
  }
  std::optional<uint8_t> cpu_peek(uint16_t addr) const override {
    if (addr < 0x4020) return std::nullopt;
    return mem_[addr];
  }
  void cpu_write(uint16_t addr, uint8_t value) override {
    accesses.push_back({'W', addr, value});
    if (addr >= 0x4020) mem_[addr] = value;
  }
  void cpu_tick() override {
    if (on_tick) on_tick();
  }
  uint8_t ppu_peek(uint16_t addr, const NametableRam& nt) const override {
    if (addr < 0x2000) return base_.chr_ram[addr];
    return base_.nametable_read(addr, nt);
  }
  void ppu_write(uint16_t addr, uint8_t value, NametableRam& nt) override {
    if (addr < 0x2000)
      base_.chr_ram[addr] = value;
    else
      base_.nametable(addr, nt) = value;
  }
  bool irq() const override { return irq_line; }
  const BoardBase& board() const override { return base_; }
  BoardBase& board_mut() override { return base_; }
  std::vector<uint8_t> save_state() const override { return {}; }

  void poke(uint16_t addr, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) mem_[addr++] = b;
  }
  void poke16(uint16_t addr, uint16_t value) {
    mem_[addr] = static_cast<uint8_t>(value);
    mem_[static_cast<uint16_t>(addr + 1)] = static_cast<uint8_t>(value >> 8);
  }

  // Cartridge-space accesses in order: 'R' or 'W', address, written value.
  struct Access {
    char kind;
    uint16_t addr;
    uint8_t value;
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> accesses;
  bool irq_line = false;
  std::function<void()> on_tick;
  std::function<void(uint16_t)> on_read;

 private:
  BoardBase base_;
  std::vector<uint8_t> mem_ = std::vector<uint8_t>(0x10000, 0);
};

// A machine on a RamBoard with `program` at $8000 and the reset vector
// pointing there; the reset sequence has run.
struct TestMachine {
  RamBoard* board = nullptr;
  std::unique_ptr<Nes> nes;

  Cpu& cpu() { return nes->cpu; }
  Bus& bus() { return nes->bus; }
  // Runs one CPU step and gives the CPU cycles it took.
  uint64_t step() {
    const uint64_t before = nes->bus.cpu_cycles;
    nes->cpu.step(nes->bus);
    return nes->bus.cpu_cycles - before;
  }
};

inline TestMachine make_machine(std::span<const uint8_t> program, bool ticking = false, Region region = Region::Ntsc) {
  auto board = std::make_unique<RamBoard>(ticking);
  board->poke(0x8000, program);
  board->poke16(0xFFFC, 0x8000);
  board->poke16(0xFFFA, 0x9000);  // NMI
  board->poke16(0xFFFE, 0xA000);  // IRQ/BRK
  TestMachine m;
  m.board = board.get();
  m.nes = std::make_unique<Nes>(region, std::move(board), 0);
  m.board->accesses.clear();
  return m;
}

}  // namespace nes::testing
