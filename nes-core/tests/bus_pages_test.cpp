// The bus reads $8000-$FFFF, and rendering fetches read pattern tables and
// nametables, straight from pages the board keeps; every such read must give
// what the board itself answers, after each bank or arrangement switch and
// after a state load has put older banks back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/nes.h"

namespace nes::bus_pages_test {
namespace {

struct Write {
  uint16_t addr;
  uint8_t value;
};

struct PageCase {
  const char* name;
  uint16_t mapper;
  uint8_t prg_16k;
  uint8_t chr_8k;
  std::vector<Write> writes;
};

// PRG bytes that differ between every 8 KB bank and within one.
std::vector<uint8_t> image(const PageCase& c) {
  std::vector<uint8_t> img{'N',
                           'E',
                           'S',
                           0x1A,
                           c.prg_16k,
                           c.chr_8k,
                           static_cast<uint8_t>((c.mapper & 0x0F) << 4),
                           static_cast<uint8_t>(c.mapper & 0xF0),
                           1,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0};
  const size_t prg = size_t{c.prg_16k} * 16384;
  for (size_t i = 0; i < prg; ++i) img.push_back(static_cast<uint8_t>((i >> 13) * 37 + (i & 0xFF)));
  const size_t chr = size_t{c.chr_8k} * 8192;
  for (size_t i = 0; i < chr; ++i) img.push_back(static_cast<uint8_t>((i >> 10) * 29 + (i & 0xFF)));
  return img;
}

constexpr uint16_t kProbes[] = {0x8000, 0x9FFF, 0xA123, 0xBFFF, 0xC000, 0xD456, 0xE000, 0xFFFC, 0xFFFF};

std::vector<uint8_t> bus_reads(Nes& nes) {
  std::vector<uint8_t> out;
  for (uint16_t a : kProbes) out.push_back(nes.bus.read(a));
  return out;
}

std::vector<uint8_t> board_reads(const Nes& nes) {
  std::vector<uint8_t> out;
  for (uint16_t a : kProbes) out.push_back(nes.bus.board->cpu_peek(a).value_or(0));
  return out;
}

constexpr uint16_t kPpuProbes[] = {0x0000, 0x03FF, 0x0512, 0x0BFF, 0x1000, 0x17A5, 0x1FFF,
                                   0x2000, 0x2345, 0x27FF, 0x2800, 0x2ABC, 0x2FFF};

// A rendering fetch as the picture processor makes it through the pages.
uint8_t paged_fetch(Nes& nes, uint16_t a) {
  const Mapper& board = *nes.bus.board;
  if (a < 0x2000) {
    if (const uint8_t* page = board.chr_pages()[a >> 10]) return page[a & 0x3FF];
  } else if (const int offset = board.nametable_pages()[(a >> 10) & 3]; offset >= 0) {
    return nes.bus.ppu.nametable_ram[static_cast<unsigned>(offset) | (a & 0x3FFu)];
  }
  return board.ppu_peek(a, nes.bus.ppu.nametable_ram);
}

std::vector<uint8_t> fetch_reads(Nes& nes) {
  std::vector<uint8_t> out;
  for (uint16_t a : kPpuProbes) out.push_back(paged_fetch(nes, a));
  return out;
}

std::vector<uint8_t> board_fetches(const Nes& nes) {
  std::vector<uint8_t> out;
  for (uint16_t a : kPpuProbes) out.push_back(nes.bus.board->ppu_peek(a, nes.bus.ppu.nametable_ram));
  return out;
}

// A write and an idle cycle after it (serial boards ignore back-to-back writes).
void poke(Nes& nes, const Write& w) {
  nes.bus.write(w.addr, w.value);
  (void)nes.bus.read_cycle(0x0000);
}

// Runs the case's writes, comparing `paged` with `reference` after each, then
// loads the state saved at the first switched mapping and compares again.
template <class Paged, class Reference>
void check_switches(const PageCase& c, Paged paged, Reference reference) {
  auto built = Nes::from_image(image(c));
  ASSERT_TRUE(built.has_value()) << built.error().full();
  Nes& nes = *built;
  for (size_t i = 0; i < nes.bus.ppu.nametable_ram.size(); ++i)
    nes.bus.ppu.nametable_ram[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  EXPECT_EQ(paged(nes), reference(nes)) << "at power-on";

  std::vector<uint8_t> saved_reads = paged(nes);
  std::vector<uint8_t> saved_state = nes.save_state();
  bool switched = false;
  for (size_t i = 0; i < c.writes.size(); ++i) {
    poke(nes, c.writes[i]);
    const std::vector<uint8_t> now = paged(nes);
    EXPECT_EQ(now, reference(nes)) << "after write " << i;
    if (now != saved_reads && !switched) {
      // Keep the first switched mapping; later writes move away from it.
      switched = true;
      saved_reads = now;
      saved_state = nes.save_state();
    }
  }
  ASSERT_TRUE(switched || c.writes.empty()) << "the writes never switched a bank";
  if (c.writes.empty()) return;
  ASSERT_NE(paged(nes), saved_reads) << "the last writes must leave the saved mapping";

  ASSERT_TRUE(nes.load_state(saved_state).has_value());
  EXPECT_EQ(paged(nes), saved_reads) << "after the state load";
  EXPECT_EQ(paged(nes), reference(nes)) << "after the state load";
}

class BusPrgPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(BusPrgPages, ReadsMatchTheBoardAcrossSwitchesAndStateLoads) {
  check_switches(GetParam(), bus_reads, board_reads);
}

class PpuFetchPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(PpuFetchPages, FetchesMatchTheBoardAcrossSwitchesAndStateLoads) {
  check_switches(GetParam(), fetch_reads, board_fetches);
}

// A state load replaces the CHR RAM: the pages must follow it, so a byte
// written after the load is what the fetch sees.
TEST(PpuFetchPages, ChrRamPagesFollowAStateLoad) {
  auto built = Nes::from_image(image({"NromChrRam", 0, 2, 0, {}}));
  ASSERT_TRUE(built.has_value());
  Nes& nes = *built;
  ASSERT_NE(nes.bus.board->chr_pages()[0], nullptr) << "plain CHR RAM is read through pages";
  const std::vector<uint8_t> state = nes.save_state();
  ASSERT_TRUE(nes.load_state(state).has_value());
  for (const Write& w : std::vector<Write>{{0x2006, 0x00}, {0x2006, 0x10}, {0x2007, 0xAB}}) poke(nes, w);
  EXPECT_EQ(nes.bus.board->ppu_peek(0x0010, nes.bus.ppu.nametable_ram), 0xAB);
  EXPECT_EQ(paged_fetch(nes, 0x0010), 0xAB);
}

// The MMC2/MMC4 latches flip on pattern fetches the board sees and switch
// the pages of later fetches, and 185's pattern tables open after two
// pattern fetches: after each fetch of a row the pages must show what the
// board answers.
TEST(PpuFetchPages, LatchFetchesSwitchThePages) {
  struct Row {
    const char* name;
    uint16_t mapper;
    std::vector<uint16_t> fetches;
  };
  const Row rows[] = {
      {"mmc2", 9, {0x0FD8, 0x0FE8, 0x0FD9, 0x1FD8, 0x1FEF, 0x1FDA, 0x0FD8, 0x0FE9}},
      {"mmc4", 10, {0x0FD9, 0x0FEF, 0x0FD8, 0x1FDF, 0x1FE8, 0x0FE0, 0x1FD0}},
      {"more185", 185, {0x2000, 0x0000, 0x1008, 0x0010}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto built = Nes::from_image(image({row.name, row.mapper, 8, 16, {}}));
    ASSERT_TRUE(built.has_value()) << built.error().full();
    Nes& nes = *built;
    // Four different banks for the two latch states of each table.
    for (const Write& w : std::vector<Write>{{0xB000, 1}, {0xC000, 2}, {0xD000, 3}, {0xE000, 4}}) poke(nes, w);
    EXPECT_EQ(fetch_reads(nes), board_fetches(nes)) << "before the fetches";
    for (const uint16_t a : row.fetches) {
      (void)nes.bus.board->ppu_read(a, nes.bus.ppu.nametable_ram);
      EXPECT_EQ(fetch_reads(nes), board_fetches(nes)) << "after fetching " << a;
    }
  }
}

// MMC1 takes five serial writes per register: $E000 <- 3 selects PRG bank 3,
// then bank 6.
std::vector<Write> mmc1_prg(uint8_t bank) {
  std::vector<Write> w;
  for (int i = 0; i < 5; ++i) w.push_back({0xE000, static_cast<uint8_t>((bank >> i) & 1)});
  return w;
}

std::vector<PageCase> cases() {
  std::vector<Write> mmc1 = mmc1_prg(3);
  for (const Write& w : mmc1_prg(6)) mmc1.push_back(w);
  return {
      {"Nrom", 0, 2, 1, {}},
      {"UxRom", 2, 8, 0, {{0x8000, 3}, {0x8000, 5}}},
      {"Mmc1", 1, 8, 0, mmc1},
      {"Mmc3", 4, 8, 16, {{0x8000, 6}, {0x8001, 3}, {0x8000, 7}, {0x8001, 9}, {0x8000, 0x46}, {0x8001, 12}}},
      // 48 KB is not a power of two: every read goes to the board.
      {"Mmc3OddSize", 4, 3, 16, {{0x8000, 6}, {0x8001, 3}, {0x8000, 0x46}, {0x8001, 4}}},
      {"Vrc6", 24, 8, 16, {{0x8000, 2}, {0xC000, 7}, {0x8000, 5}}},
      {"Vrc7", 85, 8, 0, {{0x8000, 4}, {0x8010, 9}, {0x9000, 11}, {0x8000, 13}}},
      {"Mmc2", 9, 8, 16, {{0xA000, 3}, {0xA000, 0x1F}, {0xA000, 6}}},
      {"Mmc4", 10, 8, 16, {{0xA000, 3}, {0xA000, 0x1E}, {0xA000, 1}}},
      // One number per PRG arrangement of the multi-number board.
      {"More18", 18, 8, 16, {{0x8000, 3}, {0x8001, 1}, {0x8002, 9}, {0x9000, 5}}},
      {"More32Swapped", 32, 8, 16, {{0x8000, 3}, {0xA000, 5}, {0x9000, 2}, {0x8000, 7}}},
      {"More33", 33, 8, 16, {{0x8000, 3}, {0x8001, 9}, {0x8000, 0x45}}},
      {"More68", 68, 8, 16, {{0xF000, 3}, {0xF000, 5}}},
      {"More77", 77, 8, 16, {{0x8000, 1}, {0x8000, 0x32}}},
      {"More92", 92, 8, 16, {{0x8000, 0x83}, {0x8000, 0x05}, {0x8000, 0x86}}},
      // 48 KB: every read goes to the board.
      {"More33OddSize", 33, 3, 16, {{0x8000, 3}, {0x8001, 2}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Boards, BusPrgPages, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// MMC1 control: vertical arrangement with 4 KB CHR banks, then horizontal.
std::vector<PageCase> ppu_cases() {
  std::vector<Write> mmc1;
  auto serial = [&](uint16_t addr, uint8_t v) {
    for (int i = 0; i < 5; ++i) mmc1.push_back({addr, static_cast<uint8_t>((v >> i) & 1)});
  };
  serial(0x8000, 0x12);
  serial(0xA000, 3);
  serial(0xC000, 5);
  serial(0x8000, 0x13);
  return {
      {"Nrom", 0, 2, 1, {}},
      {"CnRom", 3, 2, 4, {{0x8000, 1}, {0x8000, 3}}},
      {"AxRom", 7, 8, 0, {{0x8000, 0x10}, {0x8000, 0x01}}},
      {"Mmc1", 1, 8, 2, mmc1},
      // Boards without pages answer through ppu_peek.
      {"Vrc6", 24, 8, 16, {{0xD000, 2}, {0xE001, 9}}},
      {"Mmc2", 9, 8, 16, {{0xB000, 3}, {0xC000, 4}, {0xD000, 5}, {0xE000, 6}, {0xF000, 1}, {0xE000, 9}}},
      // Banks past the end of CHR ROM wrap.
      {"Mmc4", 10, 8, 2, {{0xC000, 5}, {0xE000, 0x1F}, {0xF000, 1}}},
      {"More18", 18, 8, 16, {{0xA000, 3}, {0xA001, 2}, {0xD003, 7}, {0xF002, 2}}},
      {"More33", 33, 8, 16, {{0x8002, 3}, {0xA001, 7}, {0x8000, 0x40}}},
      {"More68RomNametables", 68, 8, 16, {{0x8000, 5}, {0xC000, 2}, {0xE000, 0x10}, {0xE000, 0x00}}},
      {"More75", 75, 8, 16, {{0xE000, 3}, {0xF000, 9}, {0x9000, 0x07}}},
      {"More77ChrRam", 77, 8, 16, {{0x8000, 0x10}, {0x8000, 0x30}}},
      {"More82Swapped", 82, 8, 16, {{0x7EF0, 4}, {0x7EF2, 9}, {0x7EF6, 2}, {0x7EF6, 1}}},
      {"More95", 95, 8, 16, {{0x8000, 0}, {0x8001, 0x22}, {0x8000, 1}, {0x8001, 0x04}}},
      {"More210", 210, 8, 16, {{0x8000, 3}, {0xB800, 11}, {0xE000, 0xC0}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Boards, PpuFetchPages, ::testing::ValuesIn(ppu_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain board's bank write, made while the picture processor runs behind,
// lends it the pages it had for the dots before the write: a PPUDATA read
// that lands there reads the old bank, as it did on the console. Quiet
// writes (CNROM) and busy ones (MMC1, whose serial port counts cycles).
TEST(PlainBoardWrites, ReadLandingBeforeABankSwitchReadsTheOldBank) {
  struct Row {
    const char* name;
    uint16_t mapper;
    std::vector<uint8_t> before;  // set-up ahead of the read
    std::vector<uint8_t> write;   // the bank switch, right after the read
  };
  const Row rows[] = {
      // LDA #1, STA $8000: CHR bank 1.
      {"cnrom", 3, {}, {0xA9, 0x01, 0x8D, 0x00, 0x80}},
      // Bits 0-3 of 2 into CHR bank 0 ($A000), a write apart each; the
      // fifth bit switches $0000-$0FFF to 4 KB bank 2.
      {"mmc1",
       1,
       {0xA9, 0x00, 0x8D, 0x00, 0xA0, 0xA9, 0x01, 0x8D, 0x00, 0xA0, 0xA9, 0x00, 0x8D, 0x00, 0xA0, 0x8D, 0x00, 0xA0},
       {0xA9, 0x00, 0x8D, 0x00, 0xA0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The set-up, LDA #0 and STA $2006 twice (PPU address $0000), LDA $2007
    // (whose byte lands in the read buffer a few dots later), the switch,
    // LDA $2007 (the buffer), STA $0300, JMP *.
    std::vector<uint8_t> program = row.before;
    program.insert(program.end(), {0xA9, 0x00, 0x8D, 0x06, 0x20, 0x8D, 0x06, 0x20, 0xAD, 0x07, 0x20});
    program.insert(program.end(), row.write.begin(), row.write.end());
    program.insert(program.end(), {0xAD, 0x07, 0x20, 0x8D, 0x00, 0x03});
    const auto here = static_cast<uint16_t>(0x8000 + program.size());
    program.insert(program.end(), {0x4C, static_cast<uint8_t>(here), static_cast<uint8_t>(here >> 8)});
    std::vector<uint8_t> img = image({row.name, row.mapper, 2, 4, {}});
    std::copy(program.begin(), program.end(), img.begin() + 16);
    img[16 + 0x7FFC] = 0x00;
    img[16 + 0x7FFD] = 0x80;
    auto built = Nes::from_image(img);
    ASSERT_TRUE(built.has_value()) << built.error().full();
    Nes& nes = *built;
    const uint8_t old_bank = nes.bus.board->ppu_peek(0x0000, nes.bus.ppu.nametable_ram);
    nes.step_frame();
    EXPECT_NE(nes.bus.board->ppu_peek(0x0000, nes.bus.ppu.nametable_ram), old_bank) << "the bank switched";
    EXPECT_EQ(nes.bus.ram[0x300], old_bank);
  }
}

}  // namespace
}  // namespace nes::bus_pages_test
