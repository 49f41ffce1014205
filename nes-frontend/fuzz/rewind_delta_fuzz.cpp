// Feeds outside bytes to the rewind delta decoder, and checks that any two
// states survive an encode/decode round trip.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "session/rewind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: how much of the rest is the newer state.
  const size_t split = std::min<size_t>(data[0] * 4, size - 1);
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const std::span<const uint8_t> newer = rest.first(split);
  const std::span<const uint8_t> tail = rest.subspan(split);

  // The tail as a (likely damaged) delta against the newer state.
  (void)larkspire::decode_state_delta(newer, tail);

  // The tail as an older state: our own delta must rebuild it exactly.
  const std::vector<uint8_t> delta = larkspire::encode_state_delta(tail, newer);
  const auto back = larkspire::decode_state_delta(newer, delta);
  if (!back || back->size() != tail.size() || !std::equal(tail.begin(), tail.end(), back->begin())) std::abort();
  return 0;
}
