// Board records load whole or not at all: a save state whose board record is
// cut short or damaged is refused with the record's name, and the machine
// keeps running as if the load had never been tried.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../fuzz/fuzz_machines.h"
#include "board_record_layouts.h"
#include "core/nes.h"
#include "mappers/boards.h"

namespace nes::state_board_records_test {
namespace {

// The record names a refusal shows, one number of each board type.
struct BoardCase {
  uint16_t mapper;
  const char* record;
};

const BoardCase kRecordNames[] = {
    {0, "NROM"},  // no registers of its own: an empty record
    {1, "MMC1"},      {2, "discrete latch"}, {34, "discrete register"}, {4, "MMC3"},  {5, "MMC5"},
    {9, "MMC2/MMC4"}, {19, "Namco 163"},     {21, "VRC2/VRC4"},         {24, "VRC6"}, {85, "VRC7"},
    {69, "FME-7"},    {16, "Bandai FCG"},    {13, "multi-number"},
};

// Boards whose records hold a flag item, with its offset: a byte of 2 there
// is damage the codec sees.
struct FlagCase {
  uint16_t mapper;
  size_t flag;
};

const FlagCase kFlags[] = {
    {4, 9}, {5, 1062}, {19, 15}, {21, 2}, {24, 3}, {85, 18}, {69, 2}, {16, 9}, {13, 34},
};

// Builds the machine for a served number, saves an image, then runs on.
class BoardMachine {
 protected:
  void build(uint16_t mapper) {
    mapper_ = mapper;
    const std::vector<fuzz::CartSpec> carts = fuzz::carts();
    for (size_t i = 0; i < carts.size(); ++i) {
      if (carts[i].mapper != mapper_) continue;
      auto built = Nes::from_image(fuzz::build_image(carts[i], static_cast<uint8_t>(i)));
      ASSERT_TRUE(built.has_value()) << built.error().full();
      nes_.emplace(std::move(*built));
      break;
    }
    ASSERT_TRUE(nes_) << "no cartridge for mapper " << mapper_;
    for (int i = 0; i < 3; ++i) nes_->step_frame();
    image_ = nes_->save_state();
    record_size_ = nes_->bus.board->save_state().size();
    // Move on, so a load that changed anything would show.
    for (int i = 0; i < 2; ++i) nes_->step_frame();
    for (int i = 0; i < 1234; ++i) nes_->cpu.step(nes_->bus);
    before_ = nes_->save_state();
    ASSERT_NE(before_, image_);
  }

  // The board record is the image's last item: a 64-bit count, the bytes.
  size_t record_at() const { return image_.size() - record_size_; }
  void set_count(std::vector<uint8_t>& image, uint64_t count) const {
    for (size_t i = 0; i < 8; ++i) image[record_at() - 8 + i] = static_cast<uint8_t>(count >> (8 * i));
  }

  // Refused with the fault, naming the board's record, and nothing changed.
  void expect_refused(const std::vector<uint8_t>& image, const std::string& fault) {
    const auto result = nes_->load_state(image);
    ASSERT_FALSE(result.has_value());
    const std::string message = result.error().message();
    const std::string head = "savestate is corrupt: ";
    const std::string tail = " board record: " + fault;
    ASSERT_TRUE(message.starts_with(head) && message.ends_with(tail) && message.size() > head.size() + tail.size())
        << message;
    const std::string name = message.substr(head.size(), message.size() - head.size() - tail.size());
    for (const BoardCase& c : kRecordNames) {
      if (c.mapper == mapper_) {
        EXPECT_EQ(name, c.record);
      }
    }
    EXPECT_EQ(nes_->save_state(), before_);
  }

  uint16_t mapper_ = 0;
  std::optional<Nes> nes_;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> before_;
  size_t record_size_ = 0;
};

class StateBoardRecords : public BoardMachine, public ::testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override { build(GetParam()); }
};

TEST_P(StateBoardRecords, WholeRecordLoads) {
  ASSERT_TRUE(nes_->load_state(image_).has_value());
  EXPECT_EQ(nes_->save_state(), image_);
}

TEST_P(StateBoardRecords, EveryShortenedRecordIsRefused) {
  // Cut after each item boundary and inside each item alike; a record cut
  // to the length it had before it grew is that older record, and loads
  // (state_sound_boards_test).
  const std::optional<size_t> older = testing::older_record_length(mapper_);
  for (size_t keep = 0; keep < record_size_; ++keep) {
    if (keep == older) continue;
    auto cut = image_;
    cut.resize(record_at() + keep);
    set_count(cut, keep);
    expect_refused(cut, "unexpected end of input");
    if (HasFailure()) return ADD_FAILURE() << "record cut to " << keep << " bytes";
  }
}

// Trailing bytes after a record are ignored, as after an image.
TEST_P(StateBoardRecords, LongerRecordLoads) {
  auto longer = image_;
  longer.insert(longer.end(), {0xAA, 0x55});
  set_count(longer, record_size_ + 2);
  ASSERT_TRUE(nes_->load_state(longer).has_value());
  EXPECT_EQ(nes_->save_state(), image_);
}

INSTANTIATE_TEST_SUITE_P(EveryNumber, StateBoardRecords, ::testing::ValuesIn(kServedMappers),
                         [](const auto& info) { return "Mapper" + std::to_string(info.param); });

class StateBoardFlags : public BoardMachine, public ::testing::TestWithParam<FlagCase> {
 protected:
  void SetUp() override { build(GetParam().mapper); }
};

TEST_P(StateBoardFlags, DamagedFlagIsRefused) {
  auto damaged = image_;
  damaged[record_at() + GetParam().flag] = 2;
  expect_refused(damaged, "flag byte 2 is not 0 or 1");
}

INSTANTIATE_TEST_SUITE_P(FlagBoards, StateBoardFlags, ::testing::ValuesIn(kFlags),
                         [](const auto& info) { return "Mapper" + std::to_string(info.param.mapper); });

}  // namespace
}  // namespace nes::state_board_records_test
