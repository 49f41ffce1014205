#include "audio/sdl_facility.h"

#include <SDL.h>

#include <atomic>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace trellis {

namespace {

constexpr Uint32 kSdlSubsystems = SDL_INIT_AUDIO | SDL_INIT_EVENTS;
constexpr std::uint64_t kDefaultDevice = 0;

base::Error sdl_error(std::string_view what) { return base::Error(fmt::format("{}: {}", what, SDL_GetError())); }

std::optional<SampleFormat> from_sdl(SDL_AudioFormat format) {
  // SDL converts byte order itself when the stream asks for the native one.
  switch (format) {
    case AUDIO_S8: return SampleFormat::I8;
    case AUDIO_U8: return SampleFormat::U8;
    case AUDIO_S16LSB:
    case AUDIO_S16MSB: return SampleFormat::I16;
    case AUDIO_U16LSB:
    case AUDIO_U16MSB: return SampleFormat::U16;
    case AUDIO_S32LSB:
    case AUDIO_S32MSB: return SampleFormat::I32;
    case AUDIO_F32LSB:
    case AUDIO_F32MSB: return SampleFormat::F32;
    default: return std::nullopt;
  }
}

std::optional<SDL_AudioFormat> to_sdl(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return AUDIO_S8;
    case SampleFormat::U8: return AUDIO_U8;
    case SampleFormat::I16: return AUDIO_S16SYS;
    case SampleFormat::U16: return AUDIO_U16SYS;
    case SampleFormat::I32: return AUDIO_S32SYS;
    case SampleFormat::F32: return AUDIO_F32SYS;
    default: return std::nullopt;
  }
}

// SDL's view of a device's preferred configuration, when it has one.
std::optional<AudioConfig> config_from_spec(const SDL_AudioSpec& spec) {
  const auto format = from_sdl(spec.format);
  if (spec.freq <= 0 || spec.channels == 0 || !format) return std::nullopt;
  return AudioConfig{*format, spec.channels, static_cast<std::uint32_t>(spec.freq)};
}

// What the callbacks of one stream need; its address is handed to SDL.
struct StreamCallbacks {
  DataCallback data;
  ErrorCallback error;
  std::size_t sample_bytes = 1;
  SDL_AudioDeviceID device = 0;
  // A device is removed once; whoever sees it first reports it.
  std::atomic<bool> removal_reported{false};

  void report_removal() {
    if (!removal_reported.exchange(true)) {
      error(StreamError{StreamErrorKind::DeviceNotAvailable, "the audio device was removed"});
    }
  }
};

void SDLCALL on_audio(void* userdata, Uint8* buffer, int len) {
  auto* callbacks = static_cast<StreamCallbacks*>(userdata);
  callbacks->data(buffer, static_cast<std::size_t>(len) / callbacks->sample_bytes);
}

// Runs on the thread that posts the event: SDL's audio thread when the
// device fails while playing.
int SDLCALL on_event(void* userdata, SDL_Event* event) {
  auto* callbacks = static_cast<StreamCallbacks*>(userdata);
  if (event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0 &&
      event->adevice.which == callbacks->device) {
    callbacks->report_removal();
  }
  return 1;
}

class SdlAudioStream final : public AudioStream {
 public:
  SdlAudioStream(SDL_AudioDeviceID device, std::unique_ptr<StreamCallbacks> callbacks)
      : device_(device), callbacks_(std::move(callbacks)) {
    SDL_AddEventWatch(on_event, callbacks_.get());
    // SDL's audio thread runs from the moment the device opens, so the
    // device may have failed before the watch was in place.
    if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) callbacks_->report_removal();
  }
  ~SdlAudioStream() override {
    // Closing waits for SDL's audio thread, so no callback runs after it.
    SDL_CloseAudioDevice(device_);
    SDL_DelEventWatch(on_event, callbacks_.get());
    SDL_QuitSubSystem(kSdlSubsystems);
  }
  SdlAudioStream(const SdlAudioStream&) = delete;
  SdlAudioStream& operator=(const SdlAudioStream&) = delete;

  base::Result<void> play() override {
    // A device that has failed meanwhile is reported through the error
    // callback, not here.
    SDL_PauseAudioDevice(device_, 0);
    return {};
  }

 private:
  SDL_AudioDeviceID device_;
  std::unique_ptr<StreamCallbacks> callbacks_;
};

}  // namespace

base::Result<std::unique_ptr<SdlAudioFacility>> SdlAudioFacility::open(SdlAudioOptions options) {
  if (SDL_InitSubSystem(kSdlSubsystems) != 0) return std::unexpected(sdl_error("starting SDL audio"));
  return std::unique_ptr<SdlAudioFacility>(new SdlAudioFacility(options));
}

SdlAudioFacility::~SdlAudioFacility() { SDL_QuitSubSystem(kSdlSubsystems); }

base::Result<std::vector<AudioDevice>> SdlAudioFacility::output_devices() {
  const int count = SDL_GetNumAudioDevices(0);
  if (count < 0) return std::unexpected(sdl_error("listing audio devices"));
  names_.clear();
  std::vector<AudioDevice> devices;
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    names_.emplace_back(name ? name : "");
    devices.push_back(AudioDevice{static_cast<std::uint64_t>(i) + 1});
  }
  return devices;
}

base::Result<std::string> SdlAudioFacility::device_name(const AudioDevice& device) {
  if (device.id == kDefaultDevice) {
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0 || name == nullptr) {
      return std::unexpected(sdl_error("naming the default audio device"));
    }
    std::string text(name);
    SDL_free(name);
    return text;
  }
  if (device.id > names_.size() || names_[device.id - 1].empty()) return base::fail("audio device has no name");
  return names_[device.id - 1];
}

std::optional<AudioDevice> SdlAudioFacility::default_output_device() {
  char* name = nullptr;
  SDL_AudioSpec spec{};
  const bool named = SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0;
  if (name) SDL_free(name);
  // Drivers that cannot name their default still open one when they list
  // any device at all.
  if (!named && SDL_GetNumAudioDevices(0) <= 0) return std::nullopt;
  return AudioDevice{kDefaultDevice};
}

base::Result<AudioConfig> SdlAudioFacility::default_output_config(const AudioDevice& device) {
  if (options_.config) return *options_.config;
  SDL_AudioSpec spec{};
  bool known = false;
  if (device.id == kDefaultDevice) {
    char* name = nullptr;
    known = SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0;
    if (name) SDL_free(name);
  } else {
    if (device.id > names_.size()) return base::fail("unknown audio device");
    known = SDL_GetAudioDeviceSpec(static_cast<int>(device.id - 1), 0, &spec) == 0;
  }
  if (known) {
    if (auto config = config_from_spec(spec)) return *config;
  }
  // SDL converts from whatever the stream asks for.
  return AudioConfig{};
}

base::Result<std::unique_ptr<AudioStream>> SdlAudioFacility::build_output_stream(const AudioDevice& device,
                                                                                 const AudioConfig& config,
                                                                                 DataCallback data,
                                                                                 ErrorCallback error) {
  const auto format = to_sdl(config.format);
  if (!format)
    return base::fail(fmt::format("SDL cannot play samples of format {}", sample_format_name(config.format)));
  if (config.sample_rate == 0 || config.sample_rate > 0x7FFF'FFFF || config.channels == 0 || config.channels > 255) {
    return base::fail(fmt::format("SDL cannot play {} channels at {} Hz", config.channels, config.sample_rate));
  }
  const char* name = nullptr;
  if (device.id != kDefaultDevice) {
    if (device.id > names_.size()) return base::fail("unknown audio device");
    name = names_[device.id - 1].c_str();
  }

  auto callbacks = std::make_unique<StreamCallbacks>();
  callbacks->data = std::move(data);
  callbacks->error = std::move(error);
  callbacks->sample_bytes = sample_format_bytes(config.format);

  SDL_AudioSpec want{};
  want.freq = static_cast<int>(config.sample_rate);
  want.format = *format;
  want.channels = static_cast<Uint8>(config.channels);
  want.samples = options_.buffer_frames;
  want.callback = on_audio;
  want.userdata = callbacks.get();
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device really takes.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
  if (id == 0) {
    // SDL's words when a driver without a device list already plays one.
    if (std::string_view(SDL_GetError()) == "Audio device already open")
      return std::unexpected(base::Error(std::string(kOneDeviceAtATime)).context("opening the audio device"));
    return std::unexpected(sdl_error("opening the audio device"));
  }
  callbacks->device = id;
  // The stream holds SDL's audio up for as long as it lives.
  SDL_InitSubSystem(kSdlSubsystems);
  return std::unique_ptr<AudioStream>(new SdlAudioStream(id, std::move(callbacks)));
}

}  // namespace trellis
