/*
 * Keeps the positions of AudioRing and fills device buffers from it. Positions are frame counts
 * that keep growing, and a frame's slot is its position modulo the capacity. On the device's
 * thread a fill function first honours a requested discard, then, once playback has started, pops
 * one frame per group of channels, scales it by the gain and converts it. Release stores paired
 * with acquire loads make a slot's contents visible before the position that covers it.
 */
#include "audio/ring.h"

#include <algorithm>
#include <cstdint>

#include "base/saturate.h"

namespace trellis {

// capacity_ is declared before slots_, so the array is sized by the raised value: a capacity of 0
// gives one slot.
AudioRing::AudioRing(std::uint64_t capacity)
    : capacity_(std::max<std::uint64_t>(capacity, 1)), slots_(std::make_unique<PackedFrame[]>(capacity_)) {}

// Discarded frames don't count even before the consumer skips them: written 100, read 40 and
// discarded to 90 gives 10. On the producer's thread neither position can pass the write position,
// so the subtraction can't wrap.
std::uint64_t AudioRing::fill() const {
  const std::uint64_t w = write_pos_.load(std::memory_order_relaxed);
  const std::uint64_t r =
      std::max(read_pos_.load(std::memory_order_acquire), discard_pos_.load(std::memory_order_relaxed));
  return std::min(capacity_, w - r);
}

void AudioRing::set_gain(float gain) { gain_.store(std::min(gain, 4.0f), std::memory_order_relaxed); }

// Only sets the flag. An empty ring does not clear it, so after an underrun playback resumes with
// the next frame pushed.
void AudioRing::apply_start_rule(std::uint64_t target) {
  if (!started_.load(std::memory_order_relaxed) && fill() >= target) started_.store(true, std::memory_order_release);
}

// Marks the current write position, so frames pushed later are kept.
void AudioRing::request_discard() {
  discard_pos_.store(write_pos_.load(std::memory_order_relaxed), std::memory_order_release);
  started_.store(false, std::memory_order_release);
}

// Must run even while playback is held and pop() isn't called. Otherwise a ring that was full at
// the discard would refuse every push and never reach its target again.
void AudioRing::honour_discard() {
  const std::uint64_t d = discard_pos_.load(std::memory_order_acquire);
  if (d > read_pos_.load(std::memory_order_relaxed)) {
    // Capacity 12000 and position 30000 give slot 6000, where the write slot stood at the request.
    read_slot_ = d % capacity_;
    read_pos_.store(d, std::memory_order_release);
  }
}

namespace {

// Conversions of a clamped float sample x in [-1, 1] into each format.
// Every product is a 32-bit float; integer results truncate toward zero.
std::int8_t to_i8(float x) { return static_cast<std::int8_t>(std::clamp(128.0f * x, -128.0f, 127.0f)); }
std::int16_t to_i16(float x) { return static_cast<std::int16_t>(std::clamp(32768.0f * x, -32768.0f, 32767.0f)); }
// 24-bit samples are clamped to their own range like the narrower formats;
// a full-scale positive sample would otherwise leave 24 bits (and wrap to
// full negative in the unsigned form).
std::int32_t to_i24(float x) { return static_cast<std::int32_t>(std::clamp(8388608.0f * x, -8388608.0f, 8388607.0f)); }
// 2147483647 has no exact float, so a float clamp can't express the upper limit; it is left to the
// cast.
std::int32_t to_i32(float x) { return base::saturate_cast<std::int32_t>(2147483648.0f * x); }
std::int64_t to_i64(float x) { return base::saturate_cast<std::int64_t>(9223372036854775808.0f * x); }
std::uint8_t to_u8(float x) { return static_cast<std::uint8_t>(to_i8(x) + 128); }
std::uint16_t to_u16(float x) { return static_cast<std::uint16_t>(to_i16(x) + 32768); }
std::uint32_t to_u24(float x) { return static_cast<std::uint32_t>(to_i24(x) + 8388608); }
// Flipping the top bit adds 2^31 without signed overflow, so 0 becomes 0x80000000.
std::uint32_t to_u32(float x) { return static_cast<std::uint32_t>(to_i32(x)) ^ 0x8000'0000u; }
std::uint64_t to_u64(float x) { return static_cast<std::uint64_t>(to_i64(x)) ^ 0x8000'0000'0000'0000ull; }
float to_f32(float x) { return x; }
double to_f64(float x) { return x; }

float scale(std::int16_t sample, float gain) {
  const float v = static_cast<float>(sample) * (1.0f / 32768.0f) * gain;
  return std::min(1.0f, std::max(-1.0f, v));
}

template <class T, T (*Convert)(float)>
void fill_output(OutputChannels& out, std::span<T> buffer) {
  // Not zero in the unsigned formats: for u8 it is 128.
  const T silence = Convert(0.0f);
  AudioRing& ring = *out.ring;
  ring.honour_discard();
  const std::size_t channels = out.channels;
  if (!ring.started() || channels == 0) {
    std::fill(buffer.begin(), buffer.end(), silence);
    return;
  }
  const float gain = ring.gain();
  bool ran_short = false;
  const std::size_t n = buffer.size();
  for (std::size_t i = 0; i < n; i += channels) {
    // The last group may be partial: 5 samples at 2 channels end in a group of one.
    const std::size_t end = std::min(n, i + channels);
    const std::optional<PackedFrame> frame = ring.pop();
    if (!frame) {
      std::fill(buffer.begin() + i, buffer.begin() + end, silence);
      ran_short = true;
      continue;
    }
    buffer[i] = Convert(scale(frame_left(*frame), gain));
    // A mono device gets the left sample only; channels past the second stay silent.
    if (i + 1 < end) buffer[i + 1] = Convert(scale(frame_right(*frame), gain));
    for (std::size_t c = i + 2; c < end; ++c) buffer[c] = silence;
  }
  if (ran_short) ring.count_underrun();
}

}  // namespace

void fill_output_i8(OutputChannels& out, std::span<std::int8_t> buffer) {
  fill_output<std::int8_t, to_i8>(out, buffer);
}
void fill_output_i16(OutputChannels& out, std::span<std::int16_t> buffer) {
  fill_output<std::int16_t, to_i16>(out, buffer);
}
void fill_output_i24(OutputChannels& out, std::span<std::int32_t> buffer) {
  fill_output<std::int32_t, to_i24>(out, buffer);
}
void fill_output_i32(OutputChannels& out, std::span<std::int32_t> buffer) {
  fill_output<std::int32_t, to_i32>(out, buffer);
}
void fill_output_i64(OutputChannels& out, std::span<std::int64_t> buffer) {
  fill_output<std::int64_t, to_i64>(out, buffer);
}
void fill_output_u8(OutputChannels& out, std::span<std::uint8_t> buffer) {
  fill_output<std::uint8_t, to_u8>(out, buffer);
}
void fill_output_u16(OutputChannels& out, std::span<std::uint16_t> buffer) {
  fill_output<std::uint16_t, to_u16>(out, buffer);
}
void fill_output_u24(OutputChannels& out, std::span<std::uint32_t> buffer) {
  fill_output<std::uint32_t, to_u24>(out, buffer);
}
void fill_output_u32(OutputChannels& out, std::span<std::uint32_t> buffer) {
  fill_output<std::uint32_t, to_u32>(out, buffer);
}
void fill_output_u64(OutputChannels& out, std::span<std::uint64_t> buffer) {
  fill_output<std::uint64_t, to_u64>(out, buffer);
}
void fill_output_f32(OutputChannels& out, std::span<float> buffer) { fill_output<float, to_f32>(out, buffer); }
void fill_output_f64(OutputChannels& out, std::span<double> buffer) { fill_output<double, to_f64>(out, buffer); }

}  // namespace trellis
