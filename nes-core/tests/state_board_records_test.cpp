// Board records load whole or not at all: a save state whose board record is
// cut short or damaged is refused with the record's name, and the machine
// keeps running as if the load had never been tried.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../fuzz/fuzz_machines.h"
#include "board_record_layouts.h"
#include "core/nes.h"
#include "mappers/boards.h"

namespace nes::state_board_records_test {
namespace {

// The name a board's refusals carry: what its record's check says of no
// bytes at all, ahead of " board record: ". Empty for a record of no items.
std::string record_name(const Mapper& board) {
  const std::string fault = board.check_state({});
  return fault.substr(0, fault.find(" board record: "));
}

// The offsets of a record's flag items, as its codec reads them: a byte of
// 2 there is damage it sees.
constexpr const char* kBadFlag = "flag byte 2 is not 0 or 1";
std::vector<size_t> flag_offsets(const Mapper& board, std::vector<uint8_t> record) {
  std::vector<size_t> out;
  for (size_t i = 0; i < record.size(); ++i) {
    const uint8_t was = std::exchange(record[i], 2);
    if (board.check_state(record).ends_with(kBadFlag)) out.push_back(i);
    record[i] = was;
  }
  return out;
}

std::optional<Nes> machine_for(uint16_t mapper) {
  const std::vector<fuzz::CartSpec> carts = fuzz::carts();
  for (size_t i = 0; i < carts.size(); ++i) {
    if (carts[i].mapper != mapper) continue;
    auto built = Nes::from_image(fuzz::build_image(carts[i]));
    EXPECT_TRUE(built.has_value()) << built.error().full();
    if (built) return std::move(*built);
    break;
  }
  ADD_FAILURE() << "no cartridge for mapper " << mapper;
  return std::nullopt;
}

// One name per board type, from the factory's table: the same for every
// number a type serves, another for every other type, and there whenever
// the record has items.
TEST(StateBoardRecordNames, OnePerBoardType) {
  std::vector<std::pair<BoardResult (*)(BoardBase), std::string>> names;
  for (const BoardMaker& maker : kBoardMakers) {
    SCOPED_TRACE(::testing::Message() << "mapper " << maker.mapper);
    const std::optional<Nes> nes = machine_for(maker.mapper);
    ASSERT_TRUE(nes);
    const std::string name = record_name(*nes->bus.board);
    if (!nes->bus.board->save_state().empty()) {
      EXPECT_FALSE(name.empty()) << "a refusal names no record";
    }
    const auto same = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == maker.make; });
    if (same != names.end()) {
      EXPECT_EQ(name, same->second) << "another name than its board type's other numbers";
      continue;
    }
    for (const auto& n : names) {
      if (!name.empty()) {
        EXPECT_NE(name, n.second) << "the name of another board type";
      }
    }
    names.emplace_back(maker.make, name);
  }
}

// Builds the machine for a served number, saves an image, then runs on.
class BoardMachine {
 protected:
  void build(uint16_t mapper) {
    mapper_ = mapper;
    nes_ = machine_for(mapper);
    ASSERT_TRUE(nes_);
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
    EXPECT_EQ(name, record_name(*nes_->bus.board));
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
  // to a length it had before it grew is that older record, and loads
  // (state_sound_boards_test).
  for (size_t keep = 0; keep < record_size_; ++keep) {
    if (testing::is_older_record_length(mapper_, keep)) continue;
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

// The record's first, middle and last flag items, damaged in turn (each
// load of a whole image takes a while under the sanitizers); a record with
// none has nothing to damage here.
TEST_P(StateBoardRecords, DamagedFlagIsRefused) {
  const std::vector<uint8_t> record(image_.begin() + static_cast<std::ptrdiff_t>(record_at()), image_.end());
  std::vector<size_t> flags = flag_offsets(*nes_->bus.board, record);
  if (flags.size() > 3) flags = {flags.front(), flags[flags.size() / 2], flags.back()};
  for (const size_t flag : flags) {
    auto damaged = image_;
    damaged[record_at() + flag] = 2;
    expect_refused(damaged, kBadFlag);
    if (HasFailure()) return ADD_FAILURE() << "flag at byte " << flag;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryNumber, StateBoardRecords, ::testing::ValuesIn(kServedMappers),
                         [](const auto& info) { return "Mapper" + std::to_string(info.param); });

}  // namespace
}  // namespace nes::state_board_records_test
