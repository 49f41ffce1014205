// The sample ring between the game (producer, main thread) and the audio
// device's thread (consumer), with no lock on either side, and the data
// callbacks that turn ring frames into the device's sample format.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace trellis {

// One stereo frame: left sample (int16) in bits 0-15, right in bits 16-31.
using PackedFrame = std::uint32_t;

inline constexpr PackedFrame pack_frame(std::int16_t left, std::int16_t right) {
  return static_cast<std::uint16_t>(left) | (static_cast<PackedFrame>(static_cast<std::uint16_t>(right)) << 16);
}
inline constexpr std::int16_t frame_left(PackedFrame f) { return static_cast<std::int16_t>(f & 0xFFFF); }
inline constexpr std::int16_t frame_right(PackedFrame f) { return static_cast<std::int16_t>(f >> 16); }

// Single producer, single consumer. Each side writes only its own position:
// the producer asks for queued audio to be discarded and the consumer
// carries the request out, so a slot is never rewritten while it may still
// be read.
class AudioRing {
 public:
  // A ring of `capacity` silent frames (at least one).
  explicit AudioRing(std::uint64_t capacity);
  AudioRing(const AudioRing&) = delete;
  AudioRing& operator=(const AudioRing&) = delete;

  std::uint64_t capacity() const { return capacity_; }

  // Producer side (main thread).
  // Queues one frame; false when the ring is full (the frame is not queued).
  bool push(PackedFrame frame);
  // Frames queued and not yet played (or discarded), at most `capacity`.
  std::uint64_t fill() const;
  // Stores min(gain, 4.0) as the playback gain.
  void set_gain(float gain);
  float gain() const { return gain_.load(std::memory_order_relaxed); }
  // Lets playback begin once at least `target` frames are queued.
  void apply_start_rule(std::uint64_t target);
  // Drops everything queued and holds playback until the target is queued
  // again. The consumer skips the dropped frames on its next take.
  void request_discard();
  bool started() const { return started_.load(std::memory_order_acquire); }
  // Callbacks that found the ring empty for at least one device frame.
  std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

  // Consumer side (the device's thread).
  // Skips frames the producer asked to discard.
  void honour_discard();
  // Takes the oldest queued frame; nothing when the ring is empty.
  std::optional<PackedFrame> pop();
  void count_underrun() { underruns_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::uint64_t capacity_;
  std::unique_ptr<PackedFrame[]> slots_;
  // Written by the consumer only. The slot indexes follow the positions so
  // that no frame pays for a division.
  alignas(64) std::atomic<std::uint64_t> read_pos_{0};
  std::uint64_t read_slot_ = 0;
  std::atomic<std::uint64_t> underruns_{0};
  // Written by the producer only.
  alignas(64) std::atomic<std::uint64_t> write_pos_{0};
  std::uint64_t write_slot_ = 0;
  // Position up to which queued frames are to be skipped.
  std::atomic<std::uint64_t> discard_pos_{0};
  std::atomic<float> gain_{1.0f};
  std::atomic<bool> started_{false};
};

// The two per-frame operations, inline for the callback and the producer's
// block loop.
inline bool AudioRing::push(PackedFrame frame) {
  const std::uint64_t w = write_pos_.load(std::memory_order_relaxed);
  // Frames waiting to be discarded still occupy their slots until the
  // consumer has moved past them.
  const std::uint64_t r = read_pos_.load(std::memory_order_acquire);
  if (w - r >= capacity_) return false;
  slots_[write_slot_] = frame;
  if (++write_slot_ == capacity_) write_slot_ = 0;
  write_pos_.store(w + 1, std::memory_order_release);
  return true;
}

inline std::optional<PackedFrame> AudioRing::pop() {
  std::uint64_t r = read_pos_.load(std::memory_order_relaxed);
  const std::uint64_t d = discard_pos_.load(std::memory_order_acquire);
  const bool skipped = d > r;
  if (skipped) {
    r = d;
    read_slot_ = d % capacity_;
  }
  const std::uint64_t w = write_pos_.load(std::memory_order_acquire);
  if (r == w) {
    if (skipped) read_pos_.store(r, std::memory_order_release);
    return std::nullopt;
  }
  const PackedFrame frame = slots_[read_slot_];
  if (++read_slot_ == capacity_) read_slot_ = 0;
  read_pos_.store(r + 1, std::memory_order_release);
  return frame;
}

// What a data callback carries: its reference to the ring and the device's
// channel count.
struct OutputChannels {
  std::shared_ptr<AudioRing> ring;
  std::uint16_t channels = 2;
};

// Data callbacks, one per device sample format. Each fills the whole
// interleaved buffer: ring frames while playing, silence otherwise. 24-bit
// samples sit in 32-bit words.
void fill_output_i8(OutputChannels& out, std::span<std::int8_t> buffer);
void fill_output_i16(OutputChannels& out, std::span<std::int16_t> buffer);
void fill_output_i24(OutputChannels& out, std::span<std::int32_t> buffer);
void fill_output_i32(OutputChannels& out, std::span<std::int32_t> buffer);
void fill_output_i64(OutputChannels& out, std::span<std::int64_t> buffer);
void fill_output_u8(OutputChannels& out, std::span<std::uint8_t> buffer);
void fill_output_u16(OutputChannels& out, std::span<std::uint16_t> buffer);
void fill_output_u24(OutputChannels& out, std::span<std::uint32_t> buffer);
void fill_output_u32(OutputChannels& out, std::span<std::uint32_t> buffer);
void fill_output_u64(OutputChannels& out, std::span<std::uint64_t> buffer);
void fill_output_f32(OutputChannels& out, std::span<float> buffer);
void fill_output_f64(OutputChannels& out, std::span<double> buffer);

}  // namespace trellis
