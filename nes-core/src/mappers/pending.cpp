// Board types not built yet: the factory refuses their mapper numbers.
// Each line goes away when its board lands.
#include "mappers/boards.h"

namespace nes {

namespace {
[[maybe_unused]] BoardResult not_yet(const BoardBase& base) { return std::unexpected(LoadError::unsupported_mapper(base.header.mapper)); }
}  // namespace


}  // namespace nes
