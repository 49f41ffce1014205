// Every board through a save state: a machine built fresh for the same
// cartridge takes the image and gives the same image back, and both machines
// then run alike. Cartridges are built in memory (see fuzz_machines.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../fuzz/fuzz_machines.h"
#include "cart/cartridge.h"
#include "core/nes.h"

namespace nes::state_boards_test {
namespace {

// The state fuzzer finds a machine by the CRC an image carries: each
// cartridge's salt must give it a CRC of its own.
TEST(StateBoardsCartridges, EachHasACrcOfItsOwn) {
  std::map<uint32_t, uint16_t> mapper_of;
  for (const fuzz::CartSpec& spec : fuzz::carts()) {
    const auto cart = parse_ines(fuzz::build_image(spec));
    ASSERT_TRUE(cart.has_value()) << "mapper " << spec.mapper;
    const auto [at, added] = mapper_of.emplace(cart->crc32, spec.mapper);
    EXPECT_TRUE(added) << "mapper " << spec.mapper << " has the CRC of a cartridge for mapper " << at->second;
  }
}

class StateBoards : public ::testing::TestWithParam<size_t> {};

TEST_P(StateBoards, ImageRoundTripsThroughAFreshMachine) {
  const fuzz::CartSpec spec = fuzz::carts()[GetParam()];
  const auto image_bytes = fuzz::build_image(spec);
  auto running = Nes::from_image(image_bytes);
  ASSERT_TRUE(running.has_value()) << "mapper " << spec.mapper << ": " << running.error().full();
  for (int i = 0; i < 4; ++i) running->step_frame();
  // Stop inside a frame.
  for (int i = 0; i < 5000; ++i) running->cpu.step(running->bus);

  const auto image = running->save_state();
  auto fresh = Nes::from_image(image_bytes);
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(fresh->load_state(image).has_value());
  EXPECT_EQ(fresh->save_state(), image) << "mapper " << spec.mapper;

  running->bus.apu.samples.clear();
  fresh->bus.apu.samples.clear();
  for (int i = 0; i < 3; ++i) {
    running->step_frame();
    fresh->step_frame();
  }
  EXPECT_EQ(fresh->save_state(), running->save_state()) << "mapper " << spec.mapper;
  EXPECT_EQ(fresh->bus.apu.samples, running->bus.apu.samples) << "mapper " << spec.mapper;
}

INSTANTIATE_TEST_SUITE_P(AllBoards, StateBoards, ::testing::Range(size_t{0}, fuzz::carts().size()),
                         [](const auto& info) {
                           const fuzz::CartSpec s = fuzz::carts()[info.param];
                           return "Mapper" + std::to_string(s.mapper) + "_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace nes::state_boards_test
