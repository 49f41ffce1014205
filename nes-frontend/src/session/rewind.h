// The rewind history: the newest machine snapshot kept whole, each older one
// as a backward XOR difference that rebuilds it from the next newer one.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace larkspire {

// Backward difference that turns the newer state back into the older one:
// the older length, then (skip, literal length, literal XOR bytes) records,
// all numbers unsigned LEB128.
std::vector<uint8_t> encode_state_delta(std::span<const uint8_t> older, std::span<const uint8_t> newer);

// Longest stretch a delta may add past the newer state's length: a damaged
// delta must not be able to ask for an absurd allocation.
inline constexpr uint64_t kMaxDeltaGrowth = uint64_t{1} << 24;

// Rebuilds the older state from the newer one and a delta. Damaged input
// never reads or writes out of bounds; a target length beyond the newer
// state's length plus kMaxDeltaGrowth gives none.
std::optional<std::vector<uint8_t>> decode_state_delta(std::span<const uint8_t> newer, std::span<const uint8_t> delta);

struct RewindHistory {
  std::deque<std::vector<uint8_t>> deltas;  // oldest at the front
  std::optional<std::vector<uint8_t>> kept;
  uint64_t capacity = 0;  // snapshots, `kept` included; 0 = rewind off

  // Takes a new full state; the previous one is kept as a delta.
  void record(std::vector<uint8_t> state);
  // The newest snapshot, stepping the history back by one.
  std::optional<std::vector<uint8_t>> pop();
  void clear();
  void set_capacity(uint64_t count);
  // Snapshots held, `kept` included.
  uint64_t size() const { return deltas.size() + (kept ? 1 : 0); }
};

}  // namespace larkspire
