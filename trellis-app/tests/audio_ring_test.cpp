/*
 * Exercises a bounded ring of packed stereo frames and the device callbacks that drain it into
 * sample buffers. One side pushes frames and applies a start rule; the other pops them directly or
 * through a callback, which writes silence until the rule has latched. A discard takes effect in
 * two steps: the producer's request empties the count and clears the latch at once, but slots
 * become free only when the consumer catches up. Single-threaded tests pin these rules and the
 * conversion per format, and two threaded tests check that frame order survives real contention.
 */
#include "audio/ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace trellis::audio_ring_test {
namespace {

// A ring already playing, holding the given frames.
std::shared_ptr<AudioRing> playing_ring(std::uint64_t capacity, const std::vector<PackedFrame>& frames) {
  auto ring = std::make_shared<AudioRing>(capacity);
  for (PackedFrame f : frames) EXPECT_TRUE(ring->push(f));
  // A target of 0 is met by whatever is queued, so the latch closes at once. Callers must not pass
  // more frames than the capacity, or a push above is refused and the test fails.
  ring->apply_start_rule(0);
  return ring;
}

std::vector<PackedFrame> counting_frames(int n) {
  std::vector<PackedFrame> frames;
  // Right is the negative of left, so swapped channels or a frame split in the wrong place show up
  // in the output.
  for (int i = 1; i <= n; ++i)
    frames.push_back(pack_frame(static_cast<std::int16_t>(i), static_cast<std::int16_t>(-i)));
  return frames;
}

TEST(AudioRing, PushRefusesWhenFullAndKeepsQueuedFrames) {
  AudioRing ring(3);
  EXPECT_TRUE(ring.push(1));
  EXPECT_TRUE(ring.push(2));
  EXPECT_TRUE(ring.push(3));
  EXPECT_FALSE(ring.push(4));
  EXPECT_EQ(ring.fill(), 3u);
  EXPECT_EQ(ring.pop(), 1u);
  // The earlier pop freed one slot. The refused 4 must not turn up below: the order is 2, 3, 5.
  EXPECT_TRUE(ring.push(5));
  EXPECT_EQ(ring.pop(), 2u);
  EXPECT_EQ(ring.pop(), 3u);
  EXPECT_EQ(ring.pop(), 5u);
  EXPECT_EQ(ring.pop(), std::nullopt);
}

TEST(AudioRing, ZeroCapacityStillHoldsOneFrame) {
  AudioRing ring(0);
  // A requested capacity of 0 is raised to 1; with no slots at all, every push would be refused.
  EXPECT_EQ(ring.capacity(), 1u);
  EXPECT_TRUE(ring.push(7));
  EXPECT_FALSE(ring.push(8));
}

TEST(AudioRing, StartRuleWaitsForTargetAndSurvivesRunningEmpty) {
  AudioRing ring(100);
  // Nine frames are one short of the target of 10, so the rule must not latch until the tenth is
  // pushed.
  for (int i = 0; i < 9; ++i) ring.push(0);
  ring.apply_start_rule(10);
  EXPECT_FALSE(ring.started());
  ring.push(0);
  ring.apply_start_rule(10);
  EXPECT_TRUE(ring.started());
  // The loop ends on an empty optional, not on a zero value, so the zero frames pushed above all
  // come out.
  while (ring.pop()) {
  }
  // The ring is now empty and far below its target, yet stays started: the latch is not
  // re-evaluated once set.
  ring.apply_start_rule(10);
  EXPECT_TRUE(ring.started());
}

TEST(AudioRing, GainIsCappedAtFour) {
  AudioRing ring(1);
  EXPECT_EQ(ring.gain(), 1.0f);
  ring.set_gain(0.25f);
  EXPECT_EQ(ring.gain(), 0.25f);
  ring.set_gain(9.0f);
  EXPECT_EQ(ring.gain(), 4.0f);
}

TEST(AudioRing, DiscardEmptiesTheQueueAndRestartsTheLatch) {
  auto ring = playing_ring(8, counting_frames(5));
  ring->request_discard();
  EXPECT_EQ(ring->fill(), 0u);
  EXPECT_FALSE(ring->started());
  ring->push(pack_frame(42, 0));
  // Only the frame pushed after the discard counts, even though the five old ones have not been
  // skipped yet.
  EXPECT_EQ(ring->fill(), 1u);
  // The consumer skips the discarded frames.
  EXPECT_EQ(ring->pop(), pack_frame(42, 0));
  EXPECT_EQ(ring->pop(), std::nullopt);
}

TEST(AudioRing, DiscardedFramesKeepTheirSlotsUntilTheConsumerMovesOn) {
  // A consumer may be reading the oldest slot while the producer discards,
  // so the discarded slots are reused only once the consumer has skipped
  // them.
  auto ring = playing_ring(4, counting_frames(4));
  ring->request_discard();
  // All four slots still belong to discarded frames, so this push is refused although nothing is
  // left to play.
  EXPECT_FALSE(ring->push(99));
  ring->honour_discard();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring->push(100 + i));
  EXPECT_FALSE(ring->push(200));
  EXPECT_EQ(ring->pop(), 100u);
}

TEST(AudioRing, CallbackHonoursDiscardWhileWaitingForTarget) {
  // A full ring that is discarded must make room even though playback is
  // held back, or it could never reach its target again.
  auto ring = playing_ring(4, counting_frames(4));
  ring->request_discard();
  OutputChannels out{ring, 2};
  // Filled with a non-silent value, so the check fails if the callback leaves samples untouched.
  std::vector<float> buffer(8, 1.0f);
  fill_output_f32(out, buffer);
  EXPECT_EQ(buffer, std::vector<float>(8, 0.0f));
  EXPECT_TRUE(ring->push(1));
  // Silence written while waiting for the target is not an underrun.
  EXPECT_EQ(ring->underruns(), 0u);
}

// The callback's conversion per device format: the values written for a
// loud, a negative full-scale and a half-scale sample, for an overdriven
// one (gain 4), and the format's silence.
template <class T, void (*Fill)(OutputChannels&, std::span<T>), T Silence, T Loud, T Negative, T Half, T Overdriven>
struct Format {
  using Sample = T;
  static void fill(OutputChannels& out, std::span<T> b) { Fill(out, b); }
  static constexpr T silence = Silence, loud = Loud, negative = Negative, half = Half, overdriven = Overdriven;
};

// The midpoint of the unsigned 64-bit range, which is silence there. Unsigned values are the
// signed ones shifted up by the midpoint: for 8 bits, half scale is 128 + 64 = 192.
constexpr std::uint64_t k63 = 1ull << 63;
using Formats = ::testing::Types<
    Format<std::int8_t, fill_output_i8, 0, 127, -128, 64, 127>,
    Format<std::int16_t, fill_output_i16, 0, 32767, -32768, 16384, 32767>,
    Format<std::int32_t, fill_output_i24, 0, 8388352, -8388608, 4194304, 8388607>,
    Format<std::int32_t, fill_output_i32, 0, 2147418112, std::numeric_limits<std::int32_t>::min(), 1073741824,
           std::numeric_limits<std::int32_t>::max()>,
    Format<std::int64_t, fill_output_i64, 0, 9223090561878065152ll, std::numeric_limits<std::int64_t>::min(),
           4611686018427387904ll, std::numeric_limits<std::int64_t>::max()>,
    Format<std::uint8_t, fill_output_u8, 128, 255, 0, 192, 255>,
    Format<std::uint16_t, fill_output_u16, 32768, 65535, 0, 49152, 65535>,
    Format<std::uint32_t, fill_output_u24, 8388608, 16776960, 0, 12582912, 16777215>,
    Format<std::uint32_t, fill_output_u32, 2147483648u, 4294901760u, 0, 3221225472u, 4294967295u>,
    Format<std::uint64_t, fill_output_u64, k63, 9223090561878065152ull + k63, 0, k63 + (k63 >> 1),
           std::numeric_limits<std::uint64_t>::max()>,
    Format<float, fill_output_f32, 0.0f, 32767.0f / 32768.0f, -1.0f, 0.5f, 1.0f>,
    Format<double, fill_output_f64, 0.0, 32767.0 / 32768.0, -1.0, 0.5, 1.0>>;

template <class F>
class AudioCallbackFormat : public ::testing::Test {};
TYPED_TEST_SUITE(AudioCallbackFormat, Formats);

TYPED_TEST(AudioCallbackFormat, ConvertsAndClampsEachSample) {
  using T = typename TypeParam::Sample;
  auto ring = playing_ring(16, {pack_frame(32767, -32768), pack_frame(16384, 0)});
  OutputChannels out{ring, 2};
  std::vector<T> buffer(4);
  TypeParam::fill(out, buffer);
  EXPECT_EQ(buffer, (std::vector<T>{TypeParam::loud, TypeParam::negative, TypeParam::half, TypeParam::silence}));

  // At gain 4 the sample 32767 scales to almost 4.0 and must clamp to the format's maximum, which
  // for wide integers lies above the unamplified loud value: 8388607 against 32767 * 256 = 8388352
  // for 24 bits. The negative sample clamps to the minimum it already had.
  ring->set_gain(4.0f);
  ring->push(pack_frame(32767, -32768));
  std::vector<T> loud(2);
  TypeParam::fill(out, loud);
  EXPECT_EQ(loud, (std::vector<T>{TypeParam::overdriven, TypeParam::negative}));
  // Both callbacks asked for exactly the frames queued, and running empty that way is not an
  // underrun.
  EXPECT_EQ(ring->underruns(), 0u);
}

TYPED_TEST(AudioCallbackFormat, WritesSilenceUntilStartedAndTakesNothing) {
  using T = typename TypeParam::Sample;
  auto ring = std::make_shared<AudioRing>(16);
  ring->push(pack_frame(1000, 1000));
  OutputChannels out{ring, 2};
  std::vector<T> buffer(6, TypeParam::loud);
  TypeParam::fill(out, buffer);
  EXPECT_EQ(buffer, std::vector<T>(6, TypeParam::silence));
  // The frame stays queued, so audio gathered before the start is not lost.
  EXPECT_EQ(ring->fill(), 1u);
  EXPECT_EQ(ring->underruns(), 0u);
}

TYPED_TEST(AudioCallbackFormat, ZeroGainPlaysSilenceButDrains) {
  using T = typename TypeParam::Sample;
  auto ring = playing_ring(16, counting_frames(3));
  ring->set_gain(0.0f);
  OutputChannels out{ring, 2};
  std::vector<T> buffer(6, TypeParam::loud);
  TypeParam::fill(out, buffer);
  EXPECT_EQ(buffer, std::vector<T>(6, TypeParam::silence));
  // Six samples take three stereo frames. Muting must still consume them, or the ring would fill
  // up while silent.
  EXPECT_EQ(ring->fill(), 0u);
}

TEST(AudioCallback, UnderrunWritesSilenceAfterTheQueuedFramesAndCountsOnce) {
  auto ring = playing_ring(200, std::vector<PackedFrame>(100, pack_frame(16384, 16384)));
  OutputChannels out{ring, 2};
  std::vector<float> buffer(2 * 256, 9.0f);
  fill_output_f32(out, buffer);
  for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], i < 200 ? 0.5f : 0.0f) << i;
  // The buffer wants 256 frames and 100 are queued. The 156 missing ones count as one underrun,
  // because the count goes up per callback, not per frame.
  EXPECT_EQ(ring->underruns(), 1u);
  fill_output_f32(out, buffer);
  EXPECT_EQ(ring->underruns(), 2u);
}

struct ChannelCase {
  std::uint16_t channels;
  // Length of the device buffer in samples, which need not be a multiple of the channel count.
  std::size_t samples;
  std::vector<std::int16_t> expected;
  std::uint64_t left_in_ring;
};

class AudioCallbackChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(AudioCallbackChannels, LaysFramesOutPerDeviceFrame) {
  const ChannelCase& c = GetParam();
  auto ring = playing_ring(16, counting_frames(4));
  OutputChannels out{ring, c.channels};
  // 77 appears in no expected result, so a sample the callback skips is noticed.
  std::vector<std::int16_t> buffer(c.samples, 77);
  fill_output_i16(out, buffer);
  EXPECT_EQ(buffer, c.expected);
  EXPECT_EQ(ring->fill(), c.left_in_ring);
}

// Channels beyond the second get silence. With 2 channels and 5 samples the groups are (1, -1),
// (2, -2) and (3), so three of the four frames are taken and one is left.
INSTANTIATE_TEST_SUITE_P(Layouts, AudioCallbackChannels,
                         ::testing::Values(
                             // Mono takes the left samples only.
                             ChannelCase{1, 3, {1, 2, 3}, 1},
                             ChannelCase{6, 12, {1, -1, 0, 0, 0, 0, 2, -2, 0, 0, 0, 0}, 2},
                             // A trailing partial group still takes a frame of its own.
                             ChannelCase{2, 5, {1, -1, 2, -2, 3}, 1}, ChannelCase{3, 4, {1, -1, 0, 2}, 2}));

// Producer and consumer on their own threads over a small ring, so that
// positions wrap many times: every frame arrives once, in order.
TEST(AudioRingThreads, ProducerAndConsumerHandFramesOverInOrder) {
  constexpr std::uint32_t kFrames = 200'000;
  auto ring = std::make_shared<AudioRing>(64);
  std::thread producer([&] {
    for (std::uint32_t i = 1; i <= kFrames; ++i) {
      while (!ring->push(i)) std::this_thread::yield();
      // The rule first runs after 1000 pushes, more than 64 slots can hold, so the consumer's pops
      // must work before the ring has started.
      if (i % 1000 == 0) ring->apply_start_rule(16);
    }
  });
  std::uint32_t expected = 1;
  bool in_order = true;
  while (expected <= kFrames) {
    if (auto f = ring->pop()) {
      // The expected value advances on every pop, so a wrong frame only clears the flag and the
      // loop still ends after all frames.
      in_order = in_order && *f == expected;
      ++expected;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(ring->fill(), 0u);
}

// Discards requested by the producer while the device thread runs its
// callbacks: frames may be skipped but never repeated, reordered or torn.
TEST(AudioRingThreads, DiscardsWhileTheCallbackPlays) {
  constexpr std::uint32_t kFrames = 100'000;
  auto ring = std::make_shared<AudioRing>(256);
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    OutputChannels out{ring, 2};
    std::vector<float> buffer(64);
    std::uint32_t last = 0;
    bool increasing = true;
    while (!done.load()) {
      fill_output_f32(out, buffer);
      // Popping on the same thread as the callback keeps a single consumer. Frames start at 1 and
      // last at 0, so a strict comparison catches repeats while allowing the gaps that discards
      // leave.
      if (auto f = ring->pop()) {
        increasing = increasing && *f > last;
        last = *f;
      }
    }
    EXPECT_TRUE(increasing);
  });
  for (std::uint32_t i = 1; i <= kFrames; ++i) {
    while (!ring->push(i)) std::this_thread::yield();
    // Applied after every push because each discard clears the latch, and the callback takes no
    // frames until it is set again.
    ring->apply_start_rule(32);
    if (i % 997 == 0) {
      ring->request_discard();
      // Certain even with the consumer running, since only this thread pushes.
      EXPECT_EQ(ring->fill(), 0u);
    }
    ring->set_gain(static_cast<float>(i % 3));
  }
  // Set only after the last push: a push into a full ring waits for the consumer, so stopping it
  // earlier could hang the loop above.
  done.store(true);
  consumer.join();
  // The consumer may stop with frames still queued, so only the upper bound is certain.
  EXPECT_LE(ring->fill(), ring->capacity());
}

}  // namespace
}  // namespace trellis::audio_ring_test
