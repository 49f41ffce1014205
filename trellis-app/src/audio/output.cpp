/*
 * Joins the game's thread to the device's thread through one AudioRing. start_audio picks a
 * device, wraps a shared reference to the ring in a callback for the device's sample format, and
 * starts the stream, which gives silence until enough frames are queued. From then on push_samples
 * is the producer: it resamples a block by linear interpolation, queues the result and applies the
 * start rule. follow_audio_device replaces the running output when it no longer matches the
 * configured name.
 */
#include "audio/output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "audio/sdl_facility.h"
#include "base/print.h"

namespace trellis {

namespace {

constexpr double kInputRate = 48000.0;
constexpr std::size_t kScratchFrames = 4096;

// The buffer length counts samples across the channels, not frames. The lambda owns its
// OutputChannels, so the ring lives at least as long as the callback; it is mutable because Fill
// takes them by non-const reference.
template <class T, void (*Fill)(OutputChannels&, std::span<T>)>
DataCallback make_callback(OutputChannels channels) {
  return [channels = std::move(channels)](void* buffer, std::size_t samples) mutable {
    Fill(channels, std::span<T>(static_cast<T*>(buffer), samples));
  };
}

std::optional<DataCallback> callback_for(SampleFormat format, OutputChannels channels) {
  switch (format) {
    case SampleFormat::I8: return make_callback<std::int8_t, fill_output_i8>(std::move(channels));
    case SampleFormat::I16: return make_callback<std::int16_t, fill_output_i16>(std::move(channels));
    case SampleFormat::I24: return make_callback<std::int32_t, fill_output_i24>(std::move(channels));
    case SampleFormat::I32: return make_callback<std::int32_t, fill_output_i32>(std::move(channels));
    case SampleFormat::I64: return make_callback<std::int64_t, fill_output_i64>(std::move(channels));
    case SampleFormat::U8: return make_callback<std::uint8_t, fill_output_u8>(std::move(channels));
    case SampleFormat::U16: return make_callback<std::uint16_t, fill_output_u16>(std::move(channels));
    case SampleFormat::U24: return make_callback<std::uint32_t, fill_output_u24>(std::move(channels));
    case SampleFormat::U32: return make_callback<std::uint32_t, fill_output_u32>(std::move(channels));
    case SampleFormat::U64: return make_callback<std::uint64_t, fill_output_u64>(std::move(channels));
    case SampleFormat::F32: return make_callback<float, fill_output_f32>(std::move(channels));
    case SampleFormat::F64: return make_callback<double, fill_output_f64>(std::move(channels));
    case SampleFormat::DsdU8:
    case SampleFormat::DsdU16:
    case SampleFormat::DsdU32: break;
  }
  return std::nullopt;
}

// A failed listing looks the same to the caller as a missing name, and a device whose name can't
// be read is passed over.
std::optional<AudioDevice> find_device(AudioFacility& facility, const std::string& name) {
  auto devices = facility.output_devices();
  if (!devices) return std::nullopt;
  for (const AudioDevice& device : *devices) {
    auto device_name = facility.device_name(device);
    if (device_name && *device_name == name) return device;
  }
  return std::nullopt;
}

// The value at fraction f of the way from prev to cur: 100 and 200 at 0.25 give 125. The
// difference is taken in double because it can reach 65535, beyond an int16.
std::int16_t interpolate(std::int16_t prev, std::int16_t cur, double f) {
  const double v = std::round(prev + f * (static_cast<double>(cur) - prev));
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    case SampleFormat::DsdU8: return "DsdU8";
    case SampleFormat::DsdU16: return "DsdU16";
    case SampleFormat::DsdU32: return "DsdU32";
  }
  return "?";
}

// The SDL stream divides a buffer's byte length by this, so it must match the word types in
// callback_for: 24-bit samples take 4 bytes, not 3.
std::size_t sample_format_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
    case SampleFormat::DsdU8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::DsdU16: return 2;
    case SampleFormat::I24:
    case SampleFormat::U24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
    case SampleFormat::DsdU32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 1;
}

base::Result<AudioOut> start_audio(AudioFacility& facility, bool mute, const std::optional<std::string>& device_name) {
  std::optional<AudioDevice> device;
  if (device_name) {
    device = find_device(facility, *device_name);
    if (!device) base::print(stderr, "warning: audio device {} not found; using the default\n", *device_name);
  }
  if (!device) {
    device = facility.default_output_device();
    if (!device) return base::fail("no default output device");
  }

  auto config = facility.default_output_config(*device);
  if (!config) return std::unexpected(std::move(config.error()).context("querying default output config"));
  if (config->channels == 0) return base::fail("output device reports zero channels");
  const std::uint32_t rate = config->sample_rate;
  // Checked before anything is built: there is no resampling to a rate of 0.
  if (rate == 0) return base::fail("sample rates must be positive");

  // A quarter second of ring, and a twentieth queued before playback: 44100 Hz gives 11025 and
  // 2205 frames. Rates below 4 would round down to an empty ring, hence the minimum of 1.
  const auto capacity = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(rate * 0.25)));
  const auto target = static_cast<std::uint64_t>(std::floor(rate * 0.05));
  auto ring = std::make_shared<AudioRing>(capacity);

  std::optional<DataCallback> callback = callback_for(config->format, OutputChannels{ring, config->channels});
  if (!callback)
    return base::fail(fmt::format("unsupported device sample format {}", sample_format_name(config->format)));

  auto stream = facility.build_output_stream(*device, *config, std::move(*callback), report_stream_error);
  if (!stream) return std::unexpected(std::move(stream.error()).context("building output stream"));
  if (auto played = (*stream)->play(); !played) {
    return std::unexpected(std::move(played.error()).context("starting audio stream"));
  }

  auto name = facility.device_name(*device);
  std::string shown = name ? std::move(*name) : std::string("<unknown>");
  base::print("audio: {} @ {} Hz, {} ch, {}, ring {} frames, target {} frames\n", shown, rate, config->channels,
              sample_format_name(config->format), capacity, target);

  AudioOut out;
  out.stream = std::move(*stream);
  out.scratch.reserve(kScratchFrames);
  out.device_name = std::move(shown);
  // Keeps the name asked for even after a fallback to the default, because serves() compares
  // against it.
  out.requested_device = device_name;
  out.ring = std::move(ring);
  out.step = kInputRate / rate;
  // Position 1.0 lies exactly on the first frame of the next block; 0.0 would output last_frame
  // first, here a zero frame.
  out.position = 1.0;
  out.last_frame = 0;
  out.input_rate = kInputRate;
  out.target = target;
  out.dropped = 0;
  out.device_rate = rate;
  out.is_muted = mute;
  return out;
}

bool AudioOut::serves(const std::optional<std::string>& configured) const {
  return !configured || *configured == device_name || configured == requested_device;
}

// The facility goes away on return; the stream holds its own count on SDL's audio and plays on.
base::Result<AudioOut> start_audio(bool mute, const std::optional<std::string>& device_name) {
  auto facility = SdlAudioFacility::open();
  if (!facility) return std::unexpected(std::move(facility.error()));
  return start_audio(**facility, mute, device_name);
}

AudioSwitch follow_audio_device(AudioFacility& facility, std::optional<AudioOut>& current, bool mute,
                                const std::optional<std::string>& configured) {
  if (current && current->serves(configured)) return {};
  base::Result<AudioOut> out = start_audio(facility, mute, configured);
  if (!out && current && out.error().cause() == kOneDeviceAtATime) {
    // Copied out because reset() destroys the object that holds it.
    const std::optional<std::string> old_device = current->requested_device;
    current.reset();
    out = start_audio(facility, mute, configured);
    if (!out) {
      // The old device comes back with a new, empty ring. If this fails as well, current stays
      // empty, and the error returned is still the one from the configured device.
      if (base::Result<AudioOut> old = start_audio(facility, mute, old_device)) current = std::move(*old);
    }
  }
  if (!out) return {true, std::move(out.error())};
  current = std::move(*out);
  return {true, std::nullopt};
}

// Checks first, so that SDL is not started when nothing has to change.
AudioSwitch follow_audio_device(std::optional<AudioOut>& current, bool mute,
                                const std::optional<std::string>& configured) {
  if (current && current->serves(configured)) return {};
  auto facility = SdlAudioFacility::open();
  if (!facility) return {true, std::move(facility.error())};
  return follow_audio_device(**facility, current, mute, configured);
}

// May run on the device's audio thread. Ring underruns are counted separately, by fill_output.
void report_stream_error(const StreamError& error) {
  if (error.kind == StreamErrorKind::BufferUnderrunOrOverrun) return;
  base::print(stderr, "audio stream error: {}\n", error.description);
}

base::Result<void> AudioOut::set_input_rate(double rate) {
  // Written as a negation so that NaN is refused too.
  if (!(rate > 0.0) || device_rate == 0) return base::fail("sample rates must be positive");
  if (std::abs(rate - input_rate) > 0.5) {
    input_rate = rate;
    step = rate / device_rate;
  }
  return {};
}

// The position carries over between blocks. With a step of 1.0 and blocks of 3, the first block
// yields its frames 0 and 1 and ends at 3 - 3 = 0; the next one begins with last_frame, the old
// frame 2. An empty block leaves both alone but still applies the start rule.
void AudioOut::push_samples(std::span<const PackedFrame> frames) {
  (void)set_input_rate(kInputRate);
  scratch.clear();
  const std::size_t n = frames.size();
  if (n > 0) {
    const double end = static_cast<double>(n);
    while (position < end) {
      const auto i = static_cast<std::size_t>(position);
      const double f = position - static_cast<double>(i);
      // Index i is the later frame of the pair, so i = 0 needs the last frame of the previous
      // block.
      const PackedFrame prev = i == 0 ? last_frame : frames[i - 1];
      const PackedFrame cur = frames[i];
      scratch.push_back(pack_frame(interpolate(frame_left(prev), frame_left(cur), f),
                                   interpolate(frame_right(prev), frame_right(cur), f)));
      position += step;
    }
    position -= end;
    last_frame = frames[n - 1];
  }
  // Muting comes after resampling and still queues the frames, so the fill level and the resampler
  // go on as if unmuted.
  if (is_muted) std::fill(scratch.begin(), scratch.end(), PackedFrame{0});
  for (const PackedFrame frame : scratch) {
    // The loop goes on after a refusal because the device's thread may free slots meanwhile.
    if (!ring->push(frame)) ++dropped;
  }
  ring->apply_start_rule(target);
}

// Leaves position and last_frame alone, so the next block interpolates on from the last one
// pushed.
void AudioOut::resync() { ring->request_discard(); }

}  // namespace trellis
