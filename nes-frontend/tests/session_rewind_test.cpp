/*
 * Checks the store behind rewinding. A delta is made from an older and a newer state and turns the
 * newer one back into the older. RewindHistory keeps its newest state whole in kept and the
 * earlier ones as deltas, so pop hands out the newest and rebuilds the one before it from that.
 * Fixed byte tables pin the encoding, random edits test the round trip, damaged input tests the
 * decoder's limits, and the remaining tests cover the history's order and capacity.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "session/rewind.h"

namespace larkspire::session_rewind_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes filled(size_t n, uint8_t v) { return Bytes(n, v); }

// Takes its bytes by value, so the shared k100 stays unchanged.
Bytes with(Bytes b, std::initializer_list<std::pair<size_t, uint8_t>> changes) {
  for (auto [i, v] : changes) b[i] = v;
  return b;
}

// A delta starts with the length of the older state. Then come records of a count of equal bytes
// to skip, a literal length, and that many bytes of older XOR newer. Numbers hold seven bits a
// byte, low part first, with the top bit set while more follow.
struct DeltaCase {
  const char* name;
  Bytes older, newer, delta;
};

class DeltaEncoding : public testing::TestWithParam<DeltaCase> {};

TEST_P(DeltaEncoding, EncodesExactBytesAndDecodesBack) {
  const DeltaCase& c = GetParam();
  EXPECT_EQ(encode_state_delta(c.older, c.newer), c.delta);
  auto back = decode_state_delta(c.newer, c.delta);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c.older);
}

const Bytes k100 = filled(100, 0x11);

// In byte_5_differs, 0x64 is the length 100, 0x05 skips five bytes, 0x01 announces one, and 0x0F ^
// 0x11 = 0x1E. The closing record skips the remaining 0x5E = 94 with an empty literal. For 300,
// 0xAC 0x02 reads as 44 + 2 * 128.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaEncoding,
    testing::Values(DeltaCase{"both_empty", {}, {}, {0x00}},
                    DeltaCase{
                        "equal_20000", filled(20000, 7), filled(20000, 7), {0xA0, 0x9C, 0x01, 0xA0, 0x9C, 0x01, 0x00}},
                    DeltaCase{"byte_5_differs", with(k100, {{5, 0x0F}}), k100, {0x64, 0x05, 0x01, 0x1E, 0x5E, 0x00}},
                    // Two equal bytes between changes stay inside one literal.
                    DeltaCase{"gap_of_two",
                              with(k100, {{10, 0x12}, {13, 0x13}}),
                              k100,
                              {0x64, 0x0A, 0x04, 0x03, 0x00, 0x00, 0x02, 0x56, 0x00}},
                    // Four equal bytes between changes end the literal.
                    DeltaCase{"gap_of_four",
                              with(k100, {{10, 0x12}, {15, 0x13}}),
                              k100,
                              {0x64, 0x0A, 0x01, 0x03, 0x04, 0x01, 0x02, 0x54, 0x00}},
                    // A change in the last byte: the literal reaches the end, no closing record.
                    DeltaCase{"last_byte", with(k100, {{99, 0x10}}), k100, {0x64, 0x63, 0x01, 0x01}},
                    // The older state is longer: its tail comes back from the literal.
                    DeltaCase{"older_longer", {1, 2, 3, 9, 9}, {1, 2, 3}, {0x05, 0x03, 0x02, 0x09, 0x09}},
                    // The newer state is longer: the target length cuts it back.
                    DeltaCase{"newer_longer", {1, 2, 3}, {1, 2, 3, 9, 9}, {0x03, 0x03, 0x02, 0x09, 0x09}},
                    DeltaCase{"target_300", filled(300, 0), filled(300, 0), {0xAC, 0x02, 0xAC, 0x02, 0x00}}),
    [](const testing::TestParamInfo<DeltaCase>& info) { return info.param.name; });

TEST(DeltaEncoding, RoundTripsRandomEdits) {
  // The fixed seed gives the same 200 rounds on each run, so a failing round number can be
  // repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Bytes older(rng() % 3000);
    for (auto& b : older) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
    Bytes newer = older;
    // From -20 to 19 bytes; the next line stops a short state from getting a negative length.
    const long grow = static_cast<long>(rng() % 40) - 20;
    newer.resize(static_cast<size_t>(std::max<long>(0, static_cast<long>(older.size()) + grow)));
    // An empty state is left out, as the remainder by its size would divide by zero.
    for (int k = rng() % 50; k > 0 && !newer.empty(); --k) newer[rng() % newer.size()] ^= static_cast<uint8_t>(rng());
    auto back = decode_state_delta(newer, encode_state_delta(older, newer));
    ASSERT_TRUE(back);
    ASSERT_EQ(*back, older) << "round " << round;
  }
}

struct DamagedCase {
  const char* name;
  Bytes delta;
  size_t expected_length;
};

class DamagedDelta : public testing::TestWithParam<DamagedCase> {};

// Damaged deltas end where they end; nothing reads or writes out of bounds
// (the address sanitizer build runs these too).
TEST_P(DamagedDelta, StaysInBounds) {
  const Bytes newer = filled(16, 0xAA);
  auto out = decode_state_delta(newer, GetParam().delta);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), GetParam().expected_length);
}

// Where a length can be read, it decides the size of the result. In length_runs_off, 0x90 promises
// another byte that is not there, and its low bits give 16. In literal_past_end, 14 of 16 bytes
// are skipped and 127 announced, with four present and room for two. The long skips must not wrap
// round to a small position.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedDelta,
    testing::Values(
        DamagedCase{"empty_delta", {}, 0}, DamagedCase{"length_runs_off", {0x90}, 16},
        DamagedCase{"literal_past_end", {0x10, 0x0E, 0x7F, 0x01, 0x02, 0x03, 0x04}, 16},
        DamagedCase{
            "skip_saturates", {0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x05}, 16},
        DamagedCase{"long_leb", {0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 4}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// Nine bytes of seven set bits make 2^63 - 1. Such a length has to be refused before memory is
// asked for.
TEST(DamagedDelta, AbsurdTargetLengthIsRefused) {
  const Bytes delta = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_FALSE(decode_state_delta(filled(16, 0), delta));
}

// States that tell themselves apart by their first byte.
Bytes state(uint8_t n) {
  Bytes s(64, 0);
  s[0] = n;
  // A second changed place, far from the first, so a delta between two states has more than one
  // record. The product wraps at 256.
  s[40] = static_cast<uint8_t>(n * 3);
  return s;
}

TEST(RewindHistory, PopsNewestFirstAndRebuildsOlder) {
  RewindHistory h;
  h.set_capacity(10);
  for (uint8_t i = 1; i <= 5; ++i) h.record(state(i));
  EXPECT_EQ(h.size(), 5u);
  for (uint8_t i = 5; i >= 1; --i) {
    auto s = h.pop();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, state(i));
  }
  EXPECT_FALSE(h.pop());
  // Popping the last state also gives up the whole copy.
  EXPECT_FALSE(h.kept);
}

struct CapacityCase {
  uint64_t capacity;
  int records;
  uint64_t expected_size;
};

class RewindCapacity : public testing::TestWithParam<CapacityCase> {};

TEST_P(RewindCapacity, HoldsAtMostCapacitySnapshots) {
  const CapacityCase& c = GetParam();
  RewindHistory h;
  h.set_capacity(c.capacity);
  for (int i = 0; i < c.records; ++i) h.record(state(static_cast<uint8_t>(i)));
  EXPECT_EQ(h.size(), c.expected_size);
  // The newest is always the last recorded; the oldest kept is the one
  // expected_size records back.
  for (uint64_t k = 0; k < c.expected_size; ++k) {
    auto s = h.pop();
    ASSERT_TRUE(s);
    // With capacity 2 and records 0 to 4, the pops give 4 and then 3, and the next finds nothing.
    EXPECT_EQ(*s, state(static_cast<uint8_t>(c.records - 1 - static_cast<int>(k))));
  }
  EXPECT_FALSE(h.pop());
}

// Capacity 1 leaves room for the whole copy and no delta; 3 with two records is never filled.
INSTANTIATE_TEST_SUITE_P(Cases, RewindCapacity,
                         testing::Values(CapacityCase{1, 5, 1}, CapacityCase{2, 5, 2}, CapacityCase{3, 2, 2},
                                         CapacityCase{300, 400, 300}));

TEST(RewindCapacity, LoweringDropsOldestAtOnce) {
  RewindHistory h;
  h.set_capacity(300);
  for (int i = 0; i < 320; ++i) h.record(state(static_cast<uint8_t>(i)));
  ASSERT_EQ(h.size(), 300u);
  h.set_capacity(150);
  EXPECT_EQ(h.size(), 150u);
  // Record 319 is cut to one byte, 319 - 256 = 63. Getting it back shows that the cut from 300 to
  // 150 took the oldest states.
  EXPECT_EQ(*h.pop(), state(static_cast<uint8_t>(319)));
  h.set_capacity(0);
  EXPECT_EQ(h.size(), 0u);
  EXPECT_EQ(h.capacity, 0u);
}

// Clearing drops the states but not the room for them, so recording can go on without setting the
// capacity again.
TEST(RewindHistory, ClearKeepsCapacity) {
  RewindHistory h;
  h.set_capacity(4);
  h.record(state(1));
  h.record(state(2));
  h.clear();
  EXPECT_EQ(h.size(), 0u);
  EXPECT_EQ(h.capacity, 4u);
}

}  // namespace
}  // namespace larkspire::session_rewind_test
