// Slot files are outside input: the header parser must refuse or describe
// any bytes without reading past them, and what it accepts must be usable
// as is (a full thumbnail of display-palette indices).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "slots/slots.h"

namespace {

void check(std::span<const std::uint8_t> bytes, std::uint64_t file_len) {
  auto h = trellis::parse_slot_header(bytes, file_len);
  if (!h) {
    if (h.error().kind != trellis::SlotError::Kind::Corrupt) std::abort();
    return;
  }
  if (h->thumbnail.size() != trellis::kThumbnailEntries) std::abort();
  for (auto v : h->thumbnail)
    if (v >= 512) std::abort();
  if (h->header_len > bytes.size() || h->header_len > file_len) std::abort();
  auto info = trellis::make_slot_info("x.s1.state", std::move(*h), file_len, 1);
  (void)info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  check(bytes, size);
  // The listing hands over a prefix of a possibly longer file.
  check(bytes, static_cast<std::uint64_t>(size) + 4096);
  if (size > 64) check(bytes.first(size / 2), size);
  return 0;
}
