// The audio facility on SDL's audio devices: callbacks run on SDL's audio
// thread, and a device's removal is reported as the stream's error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/facility.h"

namespace trellis {

struct SdlAudioOptions {
  // Replaces what SDL reports as every device's preferred configuration
  // (SDL's file-writing and silent drivers report none).
  std::optional<AudioConfig> config;
  // Frames per callback.
  std::uint16_t buffer_frames = 512;
};

class SdlAudioFacility final : public AudioFacility {
 public:
  // Starts SDL's audio (the driver named by SDL_AUDIODRIVER, else SDL's
  // choice); it stays up while the facility or any stream it built lives.
  static base::Result<std::unique_ptr<SdlAudioFacility>> open(SdlAudioOptions options = {});
  ~SdlAudioFacility() override;
  SdlAudioFacility(const SdlAudioFacility&) = delete;
  SdlAudioFacility& operator=(const SdlAudioFacility&) = delete;

  base::Result<std::vector<AudioDevice>> output_devices() override;
  base::Result<std::string> device_name(const AudioDevice& device) override;
  std::optional<AudioDevice> default_output_device() override;
  base::Result<AudioConfig> default_output_config(const AudioDevice& device) override;
  base::Result<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& device, const AudioConfig& config,
                                                                 DataCallback data, ErrorCallback error) override;

 private:
  explicit SdlAudioFacility(SdlAudioOptions options) : options_(options) {}

  SdlAudioOptions options_;
  // Device names as of the last listing; device id i + 1 is names_[i], id 0
  // is SDL's default device.
  std::vector<std::string> names_;
};

}  // namespace trellis
