// The audio output on SDL's real audio layer, with SDL's file-writing
// driver standing in for a sound card: what reaches the "device" is read
// back from the file it writes.
#include <SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/output.h"
#include "audio/sdl_facility.h"

namespace trellis::audio_sdl_test {
namespace {

using namespace std::chrono_literals;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

template <class Done>
bool wait_until(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class SdlDiskAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << "SDL audio already runs in this process; run this test alone";
    file_ = std::filesystem::path(TRELLIS_APP_TEST_OUTPUT_DIR) / ("disk-audio-" + std::to_string(::getpid()) + ".raw");
    std::filesystem::create_directories(file_.parent_path());
  }
  void TearDown() override {
    std::error_code ignored;
    if (!file_.empty()) std::filesystem::remove(file_, ignored);
  }

  // Opens SDL's file-writing driver (SDL reads these variables when its
  // audio starts and when a device opens).
  std::unique_ptr<SdlAudioFacility> open_disk(const std::string& output, SdlAudioOptions options) {
    driver_.emplace("SDL_AUDIODRIVER", "disk");
    output_.emplace("SDL_DISKAUDIOFILE", output);
    auto facility = SdlAudioFacility::open(options);
    EXPECT_TRUE(facility) << facility.error().full();
    if (!facility) return nullptr;
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "disk");
    return std::move(*facility);
  }

  std::filesystem::path file_;
  std::optional<ScopedEnv> driver_;
  std::optional<ScopedEnv> output_;
};

// A 1 kHz tone on the left and a 1.5 kHz tone on the right, at 48 kHz, in
// emulated frames of 800 samples.
std::vector<std::vector<PackedFrame>> tone_blocks(int blocks) {
  std::vector<std::vector<PackedFrame>> out;
  for (int b = 0; b < blocks; ++b) {
    std::vector<PackedFrame> block;
    for (int i = 0; i < 800; ++i) {
      const double t = (b * 800 + i) / 48000.0;
      const double phase = std::numbers::pi / 4;
      block.push_back(
          pack_frame(static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * 1000 * t + phase))),
                     static_cast<std::int16_t>(std::lround(6000 * std::sin(2 * std::numbers::pi * 1500 * t + phase)))));
    }
    out.push_back(std::move(block));
  }
  return out;
}

std::vector<float> read_samples(const std::filesystem::path& path, SampleFormat format) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples;
  if (format == SampleFormat::F32) {
    samples.resize(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  } else {
    std::vector<std::int16_t> raw(bytes.size() / 2);
    std::memcpy(raw.data(), bytes.data(), raw.size() * 2);
    for (std::int16_t s : raw) samples.push_back(s / 32768.0f);
  }
  return samples;
}

struct ToneMeasure {
  double rms = 0;
  double frequency = 0;
};

// Level and pitch of one channel over a stretch of frames, the pitch from
// the first and last rising zero crossings.
ToneMeasure measure(const std::vector<float>& samples, std::size_t channel, std::size_t first, std::size_t last,
                    double rate) {
  ToneMeasure m;
  double sum = 0;
  std::optional<double> first_cross;
  double last_cross = 0;
  int crossings = 0;
  for (std::size_t f = first; f <= last; ++f) {
    const double v = samples[2 * f + channel];
    sum += v * v;
    if (f > first) {
      const double prev = samples[2 * (f - 1) + channel];
      if (prev < 0 && v >= 0) {
        const double at = static_cast<double>(f - 1) + prev / (prev - v);
        if (!first_cross) first_cross = at;
        last_cross = at;
        ++crossings;
      }
    }
  }
  m.rms = std::sqrt(sum / static_cast<double>(last - first + 1));
  if (crossings > 1) m.frequency = (crossings - 1) * rate / (last_cross - *first_cross);
  return m;
}

struct ToneCase {
  const char* label;
  std::optional<AudioConfig> config;
  std::uint32_t rate;
  SampleFormat format;
  std::size_t frames;  // device frames that 9 emulated frames give
};

class SdlDiskTone : public SdlDiskAudio, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(SdlDiskTone, PlaysTheToneAtLevelAndPitch) {
  const ToneCase& c = GetParam();
  auto facility = open_disk(file_.string(), SdlAudioOptions{c.config});
  ASSERT_TRUE(facility);
  auto out = start_audio(*facility, false, std::nullopt);
  ASSERT_TRUE(out) << out.error().full();
  ASSERT_EQ(out->device_rate, c.rate);
  out->ring->set_gain(0.5f);
  // The whole tone is queued before playback starts, so however the threads
  // are scheduled the device plays it without a gap.
  const std::uint64_t target = out->target;
  out->target = std::numeric_limits<std::uint64_t>::max();
  for (const auto& block : tone_blocks(9)) out->push_samples(block);
  EXPECT_FALSE(out->ring->started());
  out->target = target;
  out->push_samples({});
  EXPECT_EQ(out->dropped, 0u);
  EXPECT_TRUE(out->ring->started());
  // Played out once the ring is empty and the device has come back for more.
  ASSERT_TRUE(wait_until([&] { return out->ring->fill() == 0 && out->ring->underruns() > 0; }));
  out = base::fail("closed");
  facility.reset();

  const std::vector<float> samples = read_samples(file_, c.format);
  const std::size_t frames = samples.size() / 2;
  std::size_t first = frames, last = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    if (samples[2 * f] != 0 || samples[2 * f + 1] != 0) {
      first = std::min(first, f);
      last = f;
    }
  }
  ASSERT_LT(first, frames) << "the device wrote only silence";
  EXPECT_EQ(last - first + 1, c.frames);

  const ToneMeasure left = measure(samples, 0, first, last, c.rate);
  const ToneMeasure right = measure(samples, 1, first, last, c.rate);
  // Amplitude 12000 and 6000 of 32768 at gain 0.5, as RMS.
  EXPECT_NEAR(left.rms, 12000 / 32768.0 * 0.5 / std::numbers::sqrt2, 0.002);
  EXPECT_NEAR(right.rms, 6000 / 32768.0 * 0.5 / std::numbers::sqrt2, 0.002);
  EXPECT_NEAR(left.frequency, 1000, 2);
  EXPECT_NEAR(right.frequency, 1500, 3);
}

INSTANTIATE_TEST_SUITE_P(Rates, SdlDiskTone,
                         ::testing::Values(
                             // SDL's file driver names no preference: the facility's own default.
                             ToneCase{"DefaultConfig", std::nullopt, 48000, SampleFormat::F32, 799 + 8 * 800},
                             // 7199 input frames after the first at 48000 / 44100 per device frame.
                             ToneCase{"Resampled44100", AudioConfig{SampleFormat::I16, 2, 44100}, 44100,
                                      SampleFormat::I16, 6615}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SdlDiskAudio, RemovedDeviceIsReportedOnceAndTheRingFillsUp) {
  // Writes to /dev/full fail, and SDL's file driver then drops the device.
  auto facility = open_disk("/dev/full", SdlAudioOptions{});
  ASSERT_TRUE(facility);
  ::testing::internal::CaptureStderr();
  auto out = start_audio(*facility, false, std::nullopt);
  if (!out) ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error().full();
  const bool removed = wait_until([] {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_AUDIODEVICEREMOVED) return true;
    }
    return false;
  });
  for (const auto& block : tone_blocks(20)) out->push_samples(block);
  EXPECT_EQ(out->ring->fill(), out->ring->capacity());
  EXPECT_GT(out->dropped, 0u);
  out = base::fail("closed");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(removed);
  // SDL's own notes about its file driver may come first.
  const std::string line = "audio stream error: the audio device was removed\n";
  EXPECT_NE(printed.find(line), std::string::npos) << printed;
  EXPECT_EQ(printed.find("audio stream error"), printed.rfind("audio stream error")) << printed;
}

TEST_F(SdlDiskAudio, RemovedDeviceReachesTheErrorCallbackOnce) {
  auto facility = open_disk("/dev/full", SdlAudioOptions{});
  ASSERT_TRUE(facility);
  std::atomic<int> errors{0};
  std::atomic<int> kind{-1};
  auto stream = facility->build_output_stream(
      *facility->default_output_device(), AudioConfig{},
      [](void* buffer, std::size_t samples) { std::memset(buffer, 0, samples * sizeof(float)); },
      [&](const StreamError& e) {
        kind = static_cast<int>(e.kind);
        ++errors;
      });
  ASSERT_TRUE(stream) << stream.error().full();
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(wait_until([&] { return errors.load() > 0; }));
  stream->reset();
  EXPECT_EQ(errors.load(), 1);
  EXPECT_EQ(kind.load(), static_cast<int>(StreamErrorKind::DeviceNotAvailable));
}

TEST_F(SdlDiskAudio, DevicesAreListedAndNamedBySdl) {
  auto facility = open_disk(file_.string(), SdlAudioOptions{});
  ASSERT_TRUE(facility);
  auto devices = facility->output_devices();
  ASSERT_TRUE(devices) << devices.error().full();
  ASSERT_FALSE(devices->empty());
  auto name = facility->device_name(devices->front());
  ASSERT_TRUE(name);
  // Opening by the listed name finds the device without a warning.
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  auto out = start_audio(*facility, false, *name);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(err.find("warning"), std::string::npos) << err;
  EXPECT_EQ(out->device_name, *name);
  EXPECT_EQ(printed, "audio: " + *name + " @ 48000 Hz, 2 ch, F32, ring 12000 frames, target 2400 frames\n");
}

// Formats SDL has no stream for fail cleanly and leave SDL's audio as it was.
TEST_F(SdlDiskAudio, FormatWithoutSdlStreamFailsToBuild) {
  auto facility = open_disk(file_.string(), SdlAudioOptions{AudioConfig{SampleFormat::I24, 2, 48000}});
  ASSERT_TRUE(facility);
  auto out = start_audio(*facility, false, std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().full(), "building output stream: SDL cannot play samples of format I24");
  facility.reset();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// The program's own way in: SDL's audio started by the call itself, here
// on SDL's silent driver, which takes samples at the device's pace.
TEST_F(SdlDiskAudio, StartAudioOpensSdlAndTheDeviceDrainsTheRing) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  ::testing::internal::CaptureStdout();
  auto out = start_audio(false, std::nullopt);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(printed.rfind("audio: ", 0), 0u) << printed;
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), static_cast<Uint32>(SDL_INIT_AUDIO));
  for (const auto& block : tone_blocks(4)) out->push_samples(block);
  EXPECT_TRUE(out->ring->started());
  EXPECT_TRUE(wait_until([&] { return out->ring->fill() == 0; }));
  out = base::fail("closed");
  // The stream held SDL's audio up; nothing is left running.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

}  // namespace
}  // namespace trellis::audio_sdl_test
