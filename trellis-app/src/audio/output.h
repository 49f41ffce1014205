// The game's audio output: opens a device through the audio facility, sizes
// the sample ring for its rate, and resamples each emulated frame's 48 kHz
// samples to the device rate on their way into the ring.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/facility.h"
#include "audio/ring.h"
#include "base/error.h"

namespace trellis {

// The producer's handle, held by the game session while the game runs.
// Dropping it stops the stream.
struct AudioOut {
  std::unique_ptr<AudioStream> stream;
  // This call's resampled frames; reused so that play allocates nothing.
  std::vector<PackedFrame> scratch;
  std::string device_name;
  // The device it was opened for (none: the default). A name that was not
  // found at opening left the output on the default device.
  std::optional<std::string> requested_device;
  std::shared_ptr<AudioRing> ring;
  // Input frames per device frame.
  double step = 1.0;
  // Resampler position in input frames, relative to the next block.
  double position = 1.0;
  PackedFrame last_frame = 0;
  double input_rate = 48000.0;
  // Frames to queue before playback starts.
  std::uint64_t target = 0;
  // Resampled frames a full ring refused.
  std::uint64_t dropped = 0;
  std::uint32_t device_rate = 0;
  bool is_muted = false;

  // Resamples one block of 48 kHz frames to the device rate and queues it.
  void push_samples(std::span<const PackedFrame> frames);
  // Discards everything queued; playback waits for `target` frames again.
  void resync();
  // Changes the resampler's input rate when it moves by more than 0.5 Hz.
  base::Result<void> set_input_rate(double rate);
  // Whether this output is what the configured device asks for: any output
  // when none is configured; else the device of that name, or the default
  // it fell back to when that name was missing (reopening would only fall
  // back again).
  bool serves(const std::optional<std::string>& configured) const;
};

// Opens the named output device (the default one when no name is given or
// the name is not found) through the facility and starts playing.
base::Result<AudioOut> start_audio(AudioFacility& facility, bool mute, const std::optional<std::string>& device_name);
// The same through the system's sound layer (SDL).
base::Result<AudioOut> start_audio(bool mute, const std::optional<std::string>& device_name);

// The outcome of following the configured device: whether an output was
// opened (or tried), and why the last attempt failed.
struct AudioSwitch {
  bool tried = false;
  std::optional<base::Error> failure;
};

// Gives `current` an output for the configured device unless the one it
// has serves it. A new output replaces the old one; when the new one can't
// be opened the old one plays on. A driver that opens one device at a time
// lets the old one go for the new one, and opens the old device again when
// the new one fails there too.
AudioSwitch follow_audio_device(AudioFacility& facility, std::optional<AudioOut>& current, bool mute,
                                const std::optional<std::string>& configured);
// The same through the system's sound layer (SDL).
AudioSwitch follow_audio_device(std::optional<AudioOut>& current, bool mute,
                                const std::optional<std::string>& configured);

// The stream's error callback: prints every error but buffer underruns and
// overruns; the stream carries on.
void report_stream_error(const StreamError& error);

}  // namespace trellis
