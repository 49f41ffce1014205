// The factory's table: the constructor of each board type, one per type,
// and the mapper numbers each serves. Each constructor takes the common part
// built by the factory and may refuse the image. A new board adds its
// constructor and its numbers here; the tests that cover every board take
// the numbers from this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "mappers/mapper.h"

namespace nes {

using BoardResult = std::expected<std::unique_ptr<Mapper>, LoadError>;

BoardResult make_nrom(BoardBase base);
BoardResult make_mmc1(BoardBase base);
BoardResult make_discrete_a(BoardBase base);
BoardResult make_discrete_b(BoardBase base);
BoardResult make_mmc3(BoardBase base);
BoardResult make_mmc5(BoardBase base);
BoardResult make_mmc2(BoardBase base);
BoardResult make_n163(BoardBase base);
BoardResult make_vrc24(BoardBase base);
BoardResult make_vrc6(BoardBase base);
BoardResult make_vrc7(BoardBase base);
BoardResult make_fme7(BoardBase base);
BoardResult make_bandai(BoardBase base);
BoardResult make_more_board(BoardBase base);

// A served mapper number and the constructor of its board type.
struct BoardMaker {
  uint16_t mapper;
  BoardResult (*make)(BoardBase);
};

// Every served number, once; any other is unsupported. A line per board
// type.
// clang-format off
inline constexpr BoardMaker kBoardMakers[] = {
    {0, make_nrom},
    {1, make_mmc1}, {155, make_mmc1},
    {2, make_discrete_a}, {3, make_discrete_a}, {7, make_discrete_a}, {11, make_discrete_a}, {66, make_discrete_a},
    {34, make_discrete_b}, {71, make_discrete_b}, {79, make_discrete_b}, {87, make_discrete_b},
    {140, make_discrete_b}, {146, make_discrete_b}, {180, make_discrete_b},
    {4, make_mmc3}, {118, make_mmc3}, {119, make_mmc3}, {206, make_mmc3},
    {5, make_mmc5},
    {9, make_mmc2}, {10, make_mmc2},
    {19, make_n163},
    {21, make_vrc24}, {22, make_vrc24}, {23, make_vrc24}, {25, make_vrc24},
    {24, make_vrc6}, {26, make_vrc6},
    {85, make_vrc7},
    {69, make_fme7},
    {16, make_bandai}, {153, make_bandai}, {159, make_bandai},
    {13, make_more_board}, {18, make_more_board}, {32, make_more_board}, {33, make_more_board}, {48, make_more_board},
    {65, make_more_board}, {67, make_more_board}, {68, make_more_board}, {70, make_more_board}, {72, make_more_board},
    {75, make_more_board}, {76, make_more_board}, {77, make_more_board}, {78, make_more_board}, {80, make_more_board},
    {82, make_more_board}, {88, make_more_board}, {89, make_more_board}, {92, make_more_board}, {93, make_more_board},
    {95, make_more_board}, {152, make_more_board}, {154, make_more_board}, {184, make_more_board},
    {185, make_more_board}, {210, make_more_board},
};
// clang-format on

// The served numbers in the table's order.
inline constexpr auto kServedMappers = [] {
  std::array<uint16_t, std::size(kBoardMakers)> numbers{};
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = kBoardMakers[i].mapper;
  return numbers;
}();

// No number twice.
static_assert([] {
  for (size_t i = 0; i < kServedMappers.size(); ++i) {
    for (size_t j = i + 1; j < kServedMappers.size(); ++j) {
      if (kServedMappers[i] == kServedMappers[j]) return false;
    }
  }
  return true;
}());

}  // namespace nes
