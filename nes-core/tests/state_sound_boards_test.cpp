// The boards with a sound generator of their own (VRC7, FME-7/5B, Namco 163)
// through save states: run-ahead saves after every frame, runs on and loads
// back, and its frames must sound and look like a plain run's. Images written
// before those records carried the running sound still load, for every
// served number, and play on as they did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "board_record_layouts.h"
#include "core/nes.h"
#include "mappers/boards.h"
#include "nes_test_support.h"
#include "param_names.h"

namespace nes::state_sound_boards_test {
namespace {

// ---------------------------------------------------------------- run-ahead

// The project's own ROMs for the three boards: their workloads keep the
// sound, the banks and the IRQ busy with the picture on (the VRC7 and Namco
// 163 board-test ROMs are silent by the frames compared).
// clang-format off
const char* const kSoundBoardRoms[] = {
    "bench-vrc7.nes", "banks-vrc7.nes", "vrc7-irq-stress.nes",
    "bench-fme7.nes", "banks-fme7.nes", "fme7-irq-stress.nes", "board-fme7.nes",
    "bench-n163.nes", "banks-n163.nes", "n163-irq-stress.nes",
};
// clang-format on

constexpr int kWarmupFrames = 120;
constexpr int kComparedFrames = 120;
constexpr int kFramesAhead = 2;

std::vector<uint32_t> take_samples(Nes& nes) {
  std::vector<uint32_t> out;
  nes.take_samples(out);
  return out;
}

class SoundBoardRunAhead : public ::testing::TestWithParam<const char*> {};

// What the session's run-ahead does: each frame is run, saved, run two
// frames further and loaded back. The frames run for real must give the
// plain run's samples, pictures, IRQ line and images.
TEST_P(SoundBoardRunAhead, FramesMatchAPlainRun) {
  const std::filesystem::path path = testing::own_rom(GetParam());
  ASSERT_TRUE(testing::own_rom_built(path));
  const auto plain = testing::machine_for_rom(path);
  const auto ahead = testing::machine_for_rom(path);
  ASSERT_TRUE(plain && ahead);
  for (int i = 0; i < kWarmupFrames; ++i) {
    plain->step_frame();
    ahead->step_frame();
  }
  (void)take_samples(*plain);
  (void)take_samples(*ahead);

  std::vector<uint32_t> plain_samples;
  std::vector<uint32_t> ahead_samples;
  int pictures_differ = 0;
  int irq_lines_differ = 0;
  int images_differ = 0;
  for (int f = 0; f < kComparedFrames; ++f) {
    plain->step_frame();
    ahead->step_frame();
    for (uint32_t s : take_samples(*plain)) plain_samples.push_back(s);
    for (uint32_t s : take_samples(*ahead)) ahead_samples.push_back(s);
    pictures_differ += plain->bus.ppu.frame_buffer != ahead->bus.ppu.frame_buffer;
    irq_lines_differ += plain->bus.board->irq() != ahead->bus.board->irq();
    const std::vector<uint8_t> image = ahead->save_state();
    images_differ += image != plain->save_state();
    for (int i = 0; i < kFramesAhead; ++i) ahead->step_frame();
    ASSERT_TRUE(ahead->load_state(image).has_value());
    (void)take_samples(*ahead);  // only the frames run for real are compared
  }

  ASSERT_EQ(ahead_samples.size(), plain_samples.size());
  ASSERT_NE(std::count(plain_samples.begin(), plain_samples.end(), plain_samples.front()),
            static_cast<std::ptrdiff_t>(plain_samples.size()))
      << "the ROM plays nothing";
  size_t samples_differ = 0;
  for (size_t i = 0; i < plain_samples.size(); ++i) samples_differ += plain_samples[i] != ahead_samples[i];
  EXPECT_EQ(samples_differ, 0u) << "samples differing, of " << plain_samples.size();
  EXPECT_EQ(pictures_differ, 0);
  EXPECT_EQ(irq_lines_differ, 0);
  EXPECT_EQ(images_differ, 0);
}

INSTANTIATE_TEST_SUITE_P(OwnRoms, SoundBoardRunAhead, ::testing::ValuesIn(kSoundBoardRoms), [](const auto& info) {
  return testing::param_name(std::filesystem::path(info.param).stem().string());
});

// ---------------------------------------------------------------- older images

// FNV-1a over what a machine gave.
struct Digest {
  uint64_t value = 0xCBF29CE484222325ull;
  void add_byte(uint8_t b) {
    value ^= b;
    value *= 0x100000001B3ull;
  }
  void add(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) add_byte(b);
  }
  // Little-endian, whatever the host.
  template <class T>
  void add_values(std::span<const T> values) {
    for (T v : values) {
      for (size_t i = 0; i < sizeof(T); ++i) add_byte(static_cast<uint8_t>(v >> (8 * i)));
    }
  }
};

struct BoardWrite {
  uint16_t addr;
  uint8_t value;
};

// The program of every 8 KB PRG bank: it makes the board writes of `setup`,
// then keeps the picture, a pulse, a looping DMC sample and OAM DMA busy and
// writes into the board's register and RAM windows.
std::vector<uint8_t> program_bank(std::span<const BoardWrite> setup) {
  std::vector<uint8_t> bank(0x2000, 0xEA);
  constexpr uint16_t kTable = 0xE100;  // the writes: address low, high, value; a high byte of 0 ends them
  // clang-format off
  std::vector<uint8_t> code = {
      0x78, 0xD8, 0xA2, 0xFF, 0x9A,  // SEI CLD LDX #$FF TXS
      0xA2, 0x00,                    // LDX #0
      0xBD, 0x01, 0xE1,              // next: LDA table+1,X
      0xF0, 0x13,                    // BEQ done
      0x85, 0x01,                    // STA $01
      0xBD, 0x00, 0xE1,              // LDA table,X
      0x85, 0x00,                    // STA $00
      0xBD, 0x02, 0xE1,              // LDA table+2,X
      0xA0, 0x00,                    // LDY #0
      0x91, 0x00,                    // STA ($00),Y
      0xE8, 0xE8, 0xE8,              // INX INX INX
      0xD0, 0xE8,                    // BNE next
      0xA9, 0x80, 0x8D, 0x00, 0x20,  // done: PPUCTRL = $80
      0xA9, 0x1E, 0x8D, 0x01, 0x20,  // PPUMASK = $1E
      0xA9, 0x0F, 0x8D, 0x15, 0x40,  // $4015 = $0F
      0xA9, 0xBF, 0x8D, 0x00, 0x40,  // pulse 1 volume
      0xA9, 0x08, 0x8D, 0x03, 0x40,  // pulse 1 length
      0xA9, 0x4F, 0x8D, 0x10, 0x40,  // DMC loop, fast rate
      0xA9, 0xFF, 0x8D, 0x13, 0x40,  // DMC length
      0xA9, 0x1F, 0x8D, 0x15, 0x40,  // DMC on
  };
  const uint16_t loop = static_cast<uint16_t>(0xE000 + code.size());
  const std::vector<uint8_t> body = {
      0xE6, 0x10,                    // loop: INC $10
      0xA5, 0x10,                    // LDA $10
      0x8D, 0x05, 0x20,              // STA $2005
      0x8D, 0x00, 0x80,              // STA $8000
      0x8D, 0x01, 0xA0,              // STA $A001
      0x8D, 0x00, 0x60,              // STA $6000
      0xA9, 0x02, 0x8D, 0x14, 0x40,  // OAM DMA from $0200
      0x4C, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8),
      0x40,  // NMI, IRQ: RTI
  };
  // clang-format on
  code.insert(code.end(), body.begin(), body.end());
  std::copy(code.begin(), code.end(), bank.begin());
  size_t at = kTable - 0xE000;
  for (const BoardWrite& w : setup) {
    bank[at++] = static_cast<uint8_t>(w.addr);
    bank[at++] = static_cast<uint8_t>(w.addr >> 8);
    bank[at++] = w.value;
  }
  bank[at + 1] = 0;
  const uint16_t rti = static_cast<uint16_t>(0xE000 + code.size() - 1);
  bank[0x1FFA] = static_cast<uint8_t>(rti), bank[0x1FFB] = static_cast<uint8_t>(rti >> 8);  // NMI
  bank[0x1FFC] = 0x00, bank[0x1FFD] = 0xE0;                                                 // reset
  bank[0x1FFE] = static_cast<uint8_t>(rti), bank[0x1FFF] = static_cast<uint8_t>(rti >> 8);  // IRQ
  return bank;
}

// Notes on the three sound boards: two FM channels (one with tremolo), the
// 5B's three channels with noise and a repeating envelope, two wavetable
// channels.
std::vector<BoardWrite> sound_setup(uint16_t mapper) {
  std::vector<BoardWrite> w;
  const auto vrc7 = [&](uint8_t reg, uint8_t v) { w.insert(w.end(), {{0x9010, reg}, {0x9030, v}}); };
  const auto fme7 = [&](uint8_t reg, uint8_t v) { w.insert(w.end(), {{0xC000, reg}, {0xE000, v}}); };
  switch (mapper) {
    case 85:
      vrc7(0x30, 0x30), vrc7(0x10, 0xAC), vrc7(0x20, 0x16);
      vrc7(0x31, 0xA2), vrc7(0x11, 0x40), vrc7(0x21, 0x3A);
      break;
    case 69:
      fme7(0, 0x80), fme7(1, 0x00), fme7(2, 0xC3), fme7(4, 0x51), fme7(5, 0x01), fme7(6, 0x05);
      fme7(7, 0x18), fme7(8, 0x0F), fme7(9, 0x10), fme7(10, 0x0A), fme7(11, 0x40), fme7(13, 0x0E);
      break;
    case 19: {
      w.push_back({0xF800, 0x80});  // sound RAM from 0, counting up
      for (int i = 0; i < 16; ++i) w.push_back({0x4800, static_cast<uint8_t>(i < 8 ? 0x11 * i : 0xFF - 0x11 * i)});
      w.push_back({0xF800, 0xF0});  // channels 6 and 7: frequency, phase, length, wave, volume
      constexpr uint8_t kChannels[] = {0x00, 0x00, 0x18, 0x00, 0xE0, 0x00, 0x00, 0x0A,
                                       0x00, 0x00, 0x28, 0x00, 0xE0, 0x00, 0x00, 0x1F};
      for (uint8_t v : kChannels) w.push_back({0x4800, v});
      break;
    }
    default: break;
  }
  return w;
}

// A cartridge for any served number, built here so that it stays as it is.
std::vector<uint8_t> cartridge(uint16_t mapper) {
  std::vector<uint8_t> img(16, 0);
  img[0] = 'N', img[1] = 'E', img[2] = 'S', img[3] = 0x1A;
  img[4] = 8;   // 128 KB PRG
  img[5] = 16;  // 128 KB CHR
  img[6] = static_cast<uint8_t>((mapper & 0x0F) << 4);
  img[7] = static_cast<uint8_t>(mapper & 0xF0);
  img[8] = 1;  // 8 KB PRG RAM
  const std::vector<uint8_t> bank = program_bank(sound_setup(mapper));
  for (int i = 0; i < 16; ++i) img.insert(img.end(), bank.begin(), bank.end());
  for (size_t i = 0; i < 16 * 8192; ++i) img.push_back(static_cast<uint8_t>(i * 7 + (i >> 8) + mapper));
  return img;
}

// The image with its board record, the image's last item (a 64-bit count
// and the bytes), cut to `older` bytes.
std::vector<uint8_t> cut_record(std::vector<uint8_t> image, size_t record, std::optional<size_t> older) {
  if (!older || *older >= record) return image;
  image.resize(image.size() - record + *older);
  const size_t count_at = image.size() - *older - 8;
  for (size_t i = 0; i < 8; ++i) image[count_at + i] = static_cast<uint8_t>(uint64_t{*older} >> (8 * i));
  return image;
}

// The image as the board records were written before they first grew.
std::vector<uint8_t> older_layout(std::vector<uint8_t> image, size_t record, uint16_t mapper) {
  return cut_record(std::move(image), record, testing::older_record_length(mapper));
}

constexpr int kFramesBeforeSave = 8;
constexpr int kFramesAfterLoad = 3;

// The image version the rows below were frozen with: the console's records
// as images of that version lay them out.
constexpr uint32_t kRowsVersion = 2;

// An image as the code before the board's record grew wrote it.
std::vector<uint8_t> older_image(const Nes& nes, uint16_t mapper) {
  return older_layout(nes.save_state_as(kRowsVersion), nes.bus.board->save_state().size(), mapper);
}

// The frames, samples and IRQ line of a few frames, and the image after
// with its board record cut to `older` bytes.
uint64_t play_on(Nes& nes, std::optional<size_t> older) {
  Digest d;
  (void)take_samples(nes);
  for (int i = 0; i < kFramesAfterLoad; ++i) {
    nes.step_frame();
    d.add_values(std::span<const uint16_t>(nes.bus.ppu.frame_buffer));
    d.add_values(std::span<const uint32_t>(take_samples(nes)));
    d.add_byte(nes.bus.board->irq() ? 1 : 0);
  }
  d.add(cut_record(nes.save_state_as(kRowsVersion), nes.bus.board->save_state().size(), older));
  return d.value;
}

// What the code before the records carried the running sound gave, frozen:
// the digest of the image it wrote after kFramesBeforeSave frames, and of
// what played on after that image was loaded into a fresh machine, and into
// the saving machine after it had run two frames further (where the older
// records leave the running sound as it stands).
struct Played {
  uint16_t mapper;
  uint64_t image;
  uint64_t fresh;
  uint64_t ran_on;
};

// clang-format off
const Played kPlayedBefore[] = {
    {0, 0x02c81faeae63a5adull, 0x3c3044add172685aull, 0x3c3044add172685aull},
    {1, 0x249ecf5b6ec80b1aull, 0x11e161eb0cfdc618ull, 0x11e161eb0cfdc618ull},
    {155, 0x8c80ae0b7640e826ull, 0xc03bb5cb6ae3b608ull, 0xc03bb5cb6ae3b608ull},
    {2, 0x2d187c4ea341360dull, 0xad53957f74c6b5f1ull, 0xad53957f74c6b5f1ull},
    {3, 0x2fdca04e0413a264ull, 0x26e17fb7cf9e2ed0ull, 0x26e17fb7cf9e2ed0ull},
    {7, 0xf3a9e01305a1d9b5ull, 0x023d0a6e9864d51eull, 0x023d0a6e9864d51eull},
    {11, 0xae7e0420d13f9a2dull, 0x93553006f749471dull, 0x93553006f749471dull},
    {66, 0x0c652bee3e0a9a32ull, 0x04a9409be6344ceeull, 0x04a9409be6344ceeull},
    {34, 0x3bc50d770a4fc6adull, 0xb6f8b9a2a88d9ab8ull, 0xb6f8b9a2a88d9ab8ull},
    {71, 0x0e775587cf14d2a0ull, 0x0f68b868e5336685ull, 0x0f68b868e5336685ull},
    {79, 0x405738c5a4c7dfdeull, 0x0c43a8d925e47957ull, 0x0c43a8d925e47957ull},
    {87, 0x909572a619f869d5ull, 0x44abbeecaf310b66ull, 0x44abbeecaf310b66ull},
    {140, 0x6c28a65024845a9eull, 0xe89854431e857ac8ull, 0xe89854431e857ac8ull},
    {146, 0xca3637a37c387471ull, 0x745d5240748b4930ull, 0x745d5240748b4930ull},
    {180, 0x760e358b8f0617efull, 0xe92c912698a3844bull, 0xe92c912698a3844bull},
    {4, 0x48f393779baf390full, 0x89137248e8ade917ull, 0x89137248e8ade917ull},
    {118, 0x1ef09d4bda23786dull, 0x38327ce03d4be00dull, 0x38327ce03d4be00dull},
    {119, 0x16ec4497309d319cull, 0x33c7c93062c395b8ull, 0x33c7c93062c395b8ull},
    {206, 0xf7d44c470e401545ull, 0x35ca6cfb6864e3a4ull, 0x35ca6cfb6864e3a4ull},
    {5, 0x79767ec1c74c3dc7ull, 0xfde69f1f3419bc8full, 0xfde69f1f3419bc8full},
    {9, 0xe12c87e1535db463ull, 0xc4105b36071980dfull, 0xc4105b36071980dfull},
    {10, 0xd2a26cae4a9eacf4ull, 0x0f06db5bf50fd7c4ull, 0x0f06db5bf50fd7c4ull},
    {19, 0x18640dbfd601a261ull, 0x98e98c05875f6b24ull, 0x5d90e8ba1ebb1968ull},
    {21, 0xbf972c6c59c93070ull, 0x0319922a89c0f47dull, 0x0319922a89c0f47dull},
    {22, 0x08bbfdb48cc90573ull, 0xa8808dbe0b949bfeull, 0xa8808dbe0b949bfeull},
    {23, 0xd4f4ec517d0eda1bull, 0x6f20128ab2ecbb7eull, 0x6f20128ab2ecbb7eull},
    {25, 0xeadc1ac18db94faeull, 0xc838400a7bbf671full, 0xc838400a7bbf671full},
    {24, 0x020ff4d23c91fb7bull, 0x10fff09f457ca2d7ull, 0x10fff09f457ca2d7ull},
    {26, 0x4d74dcb5b5271bbeull, 0xd793dd05ed5f19caull, 0xd793dd05ed5f19caull},
    {85, 0xa1bc4698fd686843ull, 0xaddbf899bc4e0315ull, 0x5d48a25cbdcab32eull},
    {69, 0x573c508d11295a63ull, 0x6bdcf9b378fc6d58ull, 0x11f2c64415654fc2ull},
    {16, 0xad10774185cfe62aull, 0x7c4df1dbe83d15eeull, 0x7c4df1dbe83d15eeull},
    {153, 0x2c0c2728513459afull, 0xc6d264f694634d03ull, 0xc6d264f694634d03ull},
    {159, 0xff9ecb1be46d8519ull, 0x09b43d79e660dc75ull, 0x09b43d79e660dc75ull},
    {13, 0xd5120841a2cd790full, 0x3ba1707bb83ba84full, 0x3ba1707bb83ba84full},
    {18, 0xe70f1c9d4dc8af5dull, 0xcaf3c37410f844e5ull, 0xcaf3c37410f844e5ull},
    {32, 0xcc2b159e89eebc6eull, 0x85f707de5b3e4d77ull, 0x85f707de5b3e4d77ull},
    {33, 0x9fd2ee57b9003fb3ull, 0x5bc77de052f796d7ull, 0x5bc77de052f796d7ull},
    {48, 0xe1bb9ee29e692d93ull, 0xeeaad8336c9d7ee4ull, 0xeeaad8336c9d7ee4ull},
    {65, 0x1d96a4e074f41bdeull, 0x166a3126a12df4b2ull, 0x166a3126a12df4b2ull},
    {67, 0xee2570b44e347eceull, 0xd1dff42101dc3eadull, 0xd1dff42101dc3eadull},
    {68, 0x2e5e3730c968b69dull, 0xfdc3f779bcb87a7eull, 0xfdc3f779bcb87a7eull},
    {70, 0x2eeece0d39960627ull, 0x09a929d9be297254ull, 0x09a929d9be297254ull},
    {72, 0x6cc45adfb66e36d1ull, 0xf06b2a4db583e36dull, 0xf06b2a4db583e36dull},
    {75, 0x07d78b33324f5a45ull, 0xf68b45dfa5eb7120ull, 0xf68b45dfa5eb7120ull},
    {76, 0x79c1bded0e21322eull, 0x906f0e46e458477eull, 0x906f0e46e458477eull},
    {77, 0x27d2e99e89a9e6f3ull, 0xe893c42a525af3f0ull, 0xe893c42a525af3f0ull},
    {78, 0xf984ed6da742c675ull, 0xfdadb835219945a3ull, 0xfdadb835219945a3ull},
    {80, 0xc3b8b3ba4f7ac580ull, 0xf5bc3468baa6c330ull, 0xf5bc3468baa6c330ull},
    {82, 0x2c11e7970a706ab8ull, 0xc4c3721e75a7f577ull, 0xc4c3721e75a7f577ull},
    {88, 0xac85e95b17bf2369ull, 0xa27470a3d4988db9ull, 0xa27470a3d4988db9ull},
    {89, 0x0a40ccd337e4a31cull, 0x442aced5574c3b9aull, 0x442aced5574c3b9aull},
    {92, 0x930b7af55e523cfeull, 0x4bcfff9186f992d6ull, 0x4bcfff9186f992d6ull},
    {93, 0xf97882806c278ee4ull, 0x5005e08f90f71294ull, 0x5005e08f90f71294ull},
    {95, 0x573be66bea8a16bbull, 0x27581e6fe4f228c3ull, 0x27581e6fe4f228c3ull},
    {152, 0x1d60e74f71598d7cull, 0xa889816990adb50eull, 0xa889816990adb50eull},
    {154, 0x095ec8453ccd38c1ull, 0xd235276d82f21044ull, 0xd235276d82f21044ull},
    {184, 0xc8489cd2941c4177ull, 0x39eb5932394a5de3ull, 0x39eb5932394a5de3ull},
    {185, 0xe286aac9dd6bbb12ull, 0xafb83c783b61f569ull, 0xafb83c783b61f569ull},
    {210, 0xecaf2f02685d5781ull, 0xc5da2c4b3c3ad6a6ull, 0xc5da2c4b3c3ad6a6ull},
};
// clang-format on

// The rows change only by a decision, said in the commit that makes it.
constexpr const char* kRefreezeVariable = "LARKSPIRE_PRINT_OLDER_IMAGE_ROWS";
constexpr const char* kRefreezeHow =
    "say so in the commit and take the rows this build gives with LARKSPIRE_PRINT_OLDER_IMAGE_ROWS=1";

class OlderImages : public ::testing::TestWithParam<uint16_t> {};

TEST_P(OlderImages, LoadAndPlayOnAsBefore) {
  const uint16_t mapper = GetParam();
  const std::vector<uint8_t> rom = cartridge(mapper);
  auto saving = Nes::from_image(rom);
  ASSERT_TRUE(saving.has_value()) << saving.error().full();
  for (int i = 0; i < kFramesBeforeSave; ++i) saving->step_frame();
  const std::vector<uint8_t> older = older_image(*saving, mapper);

  auto fresh = Nes::from_image(rom);
  ASSERT_TRUE(fresh.has_value());
  const auto loaded = fresh->load_state(older);
  ASSERT_TRUE(loaded.has_value()) << "an image written as before is refused: " << loaded.error().message();
  if (testing::older_record_length(mapper)) {
    EXPECT_EQ(older_image(*fresh, mapper), older);
  } else {
    EXPECT_EQ(fresh->save_state_as(kRowsVersion), older)
        << "a record that did not change re-saves the image byte for byte";
  }
  const uint64_t fresh_played = play_on(*fresh, testing::older_record_length(mapper));

  for (int i = 0; i < 2; ++i) saving->step_frame();
  ASSERT_TRUE(saving->load_state(older).has_value());
  const uint64_t ran_on_played = play_on(*saving, testing::older_record_length(mapper));

  Digest image_digest;
  image_digest.add(older);
  const Played now{mapper, image_digest.value, fresh_played, ran_on_played};
  const auto before = std::find_if(std::begin(kPlayedBefore), std::end(kPlayedBefore),
                                   [&](const Played& p) { return p.mapper == mapper; });
  if (before == std::end(kPlayedBefore)) {
    // A record that never grew has no older images: the re-save above is
    // its check. One that grew needs a row frozen by the code before it
    // grew, never one printed from the board as it is now.
    if (testing::older_record_length(mapper))
      ADD_FAILURE() << "mapper " << mapper << ": its record grew, but it has no row frozen before it grew";
    return;
  }
  // A row that differs is never refrozen from the code as it is: that would
  // hide the saves players hold that no longer load, or play otherwise.
  if (now.image != before->image) {
    ADD_FAILURE() << "mapper " << mapper << ": what this build writes as a version-" << kRowsVersion
                  << " image differs from the one written before. If a record changed, images saved before this "
                     "change stop loading, or load into the wrong fields: keep them loading (a console field: "
                     "its item in later_items with the record's version stepped, ARCHITECTURE.md, \"Adding a "
                     "console field\"; a board's: its items at the record's end in later_items, its length before "
                     "in board_record_layouts.h). If instead the machine runs its first frames otherwise by design, "
                     "and StateImage.* and StateBoardRecords.* pass, "
                  << kRefreezeHow;
  } else if (now.fresh != before->fresh || now.ran_on != before->ran_on) {
    ADD_FAILURE() << "mapper " << mapper << ": an image saved before this change loads but plays on differently"
                  << (now.fresh != before->fresh ? ", in a fresh machine" : "")
                  << (now.ran_on != before->ran_on ? ", in the machine that ran on" : "")
                  << ". Where the change does not mean to alter what the machine plays, loading an older image "
                     "has gone wrong (the fields such an image lacks, or what later_items works out for them). "
                     "Where it does, "
                  << kRefreezeHow;
  }
  if (HasFailure() && std::getenv(kRefreezeVariable) != nullptr) {
    std::printf("    {%u, 0x%016llxull, 0x%016llxull, 0x%016llxull},\n", unsigned{mapper},
                static_cast<unsigned long long>(now.image), static_cast<unsigned long long>(now.fresh),
                static_cast<unsigned long long>(now.ran_on));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryNumber, OlderImages, ::testing::ValuesIn(kServedMappers),
                         [](const auto& info) { return "Mapper" + std::to_string(info.param); });

// A record that grew more than once: an image of each layout after its
// first (the first is OlderImages') loads into a fresh machine and into
// the one that saved it after two frames more, re-saves its record's
// older part byte for byte, and plays on as the code of that layout did:
// rows frozen by that code, keyed by the record's length then.
struct PlayedLayout {
  uint16_t mapper;
  size_t length;
  Played played;
};

// clang-format off
const PlayedLayout kPlayedBeforeLater[] = {
    {85, 379, {85, 0x16a2f7878f307f42ull, 0x84330a064bb038d9ull, 0x84330a064bb038d9ull}},
};
// clang-format on

std::vector<testing::OlderRecord> later_layouts() {
  std::vector<testing::OlderRecord> out;
  for (const testing::OlderRecord& r : testing::kOlderRecords) {
    if (testing::older_record_length(r.mapper) != r.length) out.push_back(r);
  }
  return out;
}

class LaterOlderImages : public ::testing::TestWithParam<testing::OlderRecord> {};

TEST_P(LaterOlderImages, LoadAndPlayOnAsBefore) {
  const auto [mapper, length] = GetParam();
  const std::vector<uint8_t> rom = cartridge(mapper);
  auto saving = Nes::from_image(rom);
  ASSERT_TRUE(saving.has_value()) << saving.error().full();
  for (int i = 0; i < kFramesBeforeSave; ++i) saving->step_frame();
  const std::vector<uint8_t> older =
      cut_record(saving->save_state_as(kRowsVersion), saving->bus.board->save_state().size(), length);

  auto fresh = Nes::from_image(rom);
  ASSERT_TRUE(fresh.has_value());
  const auto loaded = fresh->load_state(older);
  ASSERT_TRUE(loaded.has_value()) << "an image written as before is refused: " << loaded.error().message();
  EXPECT_EQ(cut_record(fresh->save_state_as(kRowsVersion), fresh->bus.board->save_state().size(), length), older);
  const uint64_t fresh_played = play_on(*fresh, length);

  for (int i = 0; i < 2; ++i) saving->step_frame();
  ASSERT_TRUE(saving->load_state(older).has_value());
  const uint64_t ran_on_played = play_on(*saving, length);

  Digest image_digest;
  image_digest.add(older);
  const Played now{mapper, image_digest.value, fresh_played, ran_on_played};
  const auto before = std::find_if(std::begin(kPlayedBeforeLater), std::end(kPlayedBeforeLater),
                                   [&](const PlayedLayout& p) { return p.mapper == mapper && p.length == length; });
  ASSERT_NE(before, std::end(kPlayedBeforeLater))
      << "mapper " << mapper << ": its record grew from " << length << " bytes, but it has no row frozen before";
  EXPECT_EQ(now.image, before->played.image)
      << "the image differs from the one written before: images of this layout stop loading, or load into the "
         "wrong fields; keep them loading rather than refreeze the row";
  EXPECT_EQ(now.fresh, before->played.fresh) << "loaded into a fresh machine, it plays on differently";
  EXPECT_EQ(now.ran_on, before->played.ran_on) << "loaded into the machine that ran on, it plays on differently";
  if (HasFailure() && std::getenv(kRefreezeVariable) != nullptr) {
    std::printf("    {%u, %zu, {%u, 0x%016llxull, 0x%016llxull, 0x%016llxull}},\n", unsigned{mapper}, length,
                unsigned{mapper}, static_cast<unsigned long long>(now.image),
                static_cast<unsigned long long>(now.fresh), static_cast<unsigned long long>(now.ran_on));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LaterOlderImages, ::testing::ValuesIn(later_layouts()), [](const auto& info) {
  return "Mapper" + std::to_string(info.param.mapper) + "Bytes" + std::to_string(info.param.length);
});

}  // namespace
}  // namespace nes::state_sound_boards_test
