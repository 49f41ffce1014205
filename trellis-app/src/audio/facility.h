// The audio output facility: what the audio output needs of the system's
// sound layer (devices, their default configuration, and output streams
// that call back on their own thread). SDL serves it in the program; tests
// can hand in their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace trellis {

enum class SampleFormat : std::uint8_t {
  // clang-format off
  I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64,
  // Formats a device may report that no data callback serves.
  DsdU8, DsdU16, DsdU32,
  // clang-format on
};

// "I8" ... "F64", "DsdU8", "DsdU16", "DsdU32".
std::string_view sample_format_name(SampleFormat format);
// Bytes of one sample in a stream buffer (24-bit samples take 4).
std::size_t sample_format_bytes(SampleFormat format);

struct AudioConfig {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
};

// A device as the facility knows it; only meaningful to the facility that
// handed it out.
struct AudioDevice {
  std::uint64_t id = 0;
};

enum class StreamErrorKind : std::uint8_t {
  // The device was removed or stopped working.
  DeviceNotAvailable,
  // The device's buffer ran dry or overflowed.
  BufferUnderrunOrOverrun,
  Other,
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::string description;
};

// Called on the stream's thread with a writable interleaved buffer of
// `samples` samples of the stream's format, which it must fill completely.
using DataCallback = std::move_only_function<void(void* buffer, std::size_t samples)>;
// Called on the stream's thread with each error of a running stream.
using ErrorCallback = std::function<void(const StreamError&)>;

// A built output stream. Dropping it stops the callbacks and releases what
// they captured.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual base::Result<void> play() = 0;
};

// The cause with which a facility whose driver plays one device at a time
// (SDL's dummy and disk drivers) refuses a stream while another one plays.
inline constexpr std::string_view kOneDeviceAtATime = "the audio driver opens one device at a time";

class AudioFacility {
 public:
  virtual ~AudioFacility() = default;
  // Output devices in the facility's order.
  virtual base::Result<std::vector<AudioDevice>> output_devices() = 0;
  virtual base::Result<std::string> device_name(const AudioDevice& device) = 0;
  virtual std::optional<AudioDevice> default_output_device() = 0;
  virtual base::Result<AudioConfig> default_output_config(const AudioDevice& device) = 0;
  virtual base::Result<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& device,
                                                                         const AudioConfig& config, DataCallback data,
                                                                         ErrorCallback error) = 0;
};

}  // namespace trellis
