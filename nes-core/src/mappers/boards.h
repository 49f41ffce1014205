// Constructors of the board types, one per type, used by the factory. Each
// takes the common part built by the factory and may refuse the image.
#pragma once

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

}  // namespace nes
