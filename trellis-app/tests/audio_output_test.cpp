/*
 * Tests opening an audio output, following a configured device and resampling into the ring, all
 * on a fake facility instead of real hardware. A test scripts the fake's devices and failures,
 * start runs start_audio and captures what it prints, and the fake keeps the data and error
 * callbacks for the test to call. The resampler tests push ramps of numbered frames and read the
 * ring back, so a lost, repeated or misplaced frame shows as a wrong number.
 */
#include "audio/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trellis::audio_output_test {
namespace {

// A facility with scripted devices; its stream keeps the callbacks so a
// test can play the part of the device thread.
struct FakeFacility final : AudioFacility {
  struct Device {
    std::optional<std::string> name;  // none: the name cannot be read
    // May hold an error instead, which default_output_config then returns, as for a device that
    // can't be queried.
    base::Result<AudioConfig> config = AudioConfig{};
  };
  // Writes to its owner even in its destructor, so the facility must outlive the stream and must
  // not be moved once one is built. Tests therefore declare the facility before the output.
  struct Stream final : AudioStream {
    FakeFacility* owner;
    explicit Stream(FakeFacility* o) : owner(o) { ++owner->live_streams; }
    ~Stream() override {
      // Cleared when any stream ends, even if another still lives. A test that may have two at
      // once has to check live_streams.
      owner->stream_alive = false;
      --owner->live_streams;
    }
    base::Result<void> play() override {
      if (owner->play_error) return base::fail(*owner->play_error);
      owner->playing = true;
      return {};
    }
  };

  std::vector<Device> devices;
  bool listing_fails = false;
  std::optional<std::size_t> default_index = 0;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  // Devices whose stream can't be built; a driver that plays one at a time.
  std::vector<std::size_t> broken;
  bool one_at_a_time = false;

  int listings = 0;
  std::optional<std::size_t> built_for;
  AudioConfig built_config;
  DataCallback data;
  ErrorCallback error;
  bool stream_alive = false;
  int live_streams = 0;
  bool playing = false;

  base::Result<std::vector<AudioDevice>> output_devices() override {
    // Counted even when listing fails, so a test can show that the list was never asked for.
    ++listings;
    if (listing_fails) return base::fail("no device list");
    std::vector<AudioDevice> list;
    for (std::size_t i = 0; i < devices.size(); ++i) list.push_back(AudioDevice{i});
    return list;
  }
  base::Result<std::string> device_name(const AudioDevice& d) override {
    if (!devices.at(d.id).name) return base::fail("nameless");
    return *devices[d.id].name;
  }
  std::optional<AudioDevice> default_output_device() override {
    if (!default_index) return std::nullopt;
    return AudioDevice{*default_index};
  }
  base::Result<AudioConfig> default_output_config(const AudioDevice& d) override { return devices.at(d.id).config; }
  base::Result<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& d, const AudioConfig& config,
                                                                 DataCallback data_cb,
                                                                 ErrorCallback error_cb) override {
    if (build_error) return base::fail(*build_error);
    // Checked before the broken list: while one stream lives, even a broken device answers that
    // the driver is taken, and its own fault shows only after the first stream is closed.
    if (one_at_a_time && live_streams > 0) return base::fail(std::string(kOneDeviceAtATime));
    if (std::find(broken.begin(), broken.end(), d.id) != broken.end()) return base::fail("device broken");
    // Set only once every failure is ruled out, so it names the last device that a stream was
    // really built for.
    built_for = d.id;
    built_config = config;
    data = std::move(data_cb);
    error = std::move(error_cb);
    stream_alive = true;
    return std::unique_ptr<AudioStream>(new Stream(this));
  }
};

AudioConfig config(std::uint32_t rate, std::uint16_t channels = 2, SampleFormat format = SampleFormat::F32) {
  return AudioConfig{format, channels, rate};
}

// The devices differ in rate, channels and format, so the printed line and the step show which one
// was opened.
FakeFacility two_devices() {
  FakeFacility f;
  f.devices = {{"Speakers", config(48000)}, {"USB Headset", config(44100, 1, SampleFormat::I16)}};
  return f;
}

struct Started {
  base::Result<AudioOut> out;
  std::string out_text;
  std::string err_text;
};

// Both captures end before this returns, which leaves a test free to start its own: gtest allows
// one capture per stream at a time.
Started start(FakeFacility& facility, bool mute, std::optional<std::string> name) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto out = start_audio(facility, mute, name);
  Started s{std::move(out), testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return s;
}

TEST(StartAudio, DefaultDeviceWithoutNameReadsNoList) {
  FakeFacility f = two_devices();
  Started s = start(f, false, std::nullopt);
  ASSERT_TRUE(s.out);
  EXPECT_EQ(f.listings, 0);
  EXPECT_EQ(s.err_text, "");
  // The ring holds a quarter of a second, 48000 / 4 = 12000 frames, and the target is a twentieth,
  // 48000 / 20 = 2400.
  EXPECT_EQ(s.out_text, "audio: Speakers @ 48000 Hz, 2 ch, F32, ring 12000 frames, target 2400 frames\n");
  EXPECT_EQ(s.out->device_name, "Speakers");
  EXPECT_EQ(s.out->ring->capacity(), 12000u);
  EXPECT_EQ(s.out->target, 2400u);
  EXPECT_EQ(s.out->device_rate, 48000u);
  EXPECT_EQ(s.out->step, 1.0);
  EXPECT_FALSE(s.out->is_muted);
  EXPECT_TRUE(f.playing);
}

TEST(StartAudio, NamedDeviceIsMatchedExactly) {
  FakeFacility f = two_devices();
  Started s = start(f, true, "USB Headset");
  ASSERT_TRUE(s.out);
  EXPECT_EQ(f.built_for, 1u);
  EXPECT_EQ(s.err_text, "");
  EXPECT_EQ(s.out_text, "audio: USB Headset @ 44100 Hz, 1 ch, I16, ring 11025 frames, target 2205 frames\n");
  EXPECT_TRUE(s.out->is_muted);
  // The step counts input frames per device frame. From 48000 Hz input to a 44100 Hz device it is
  // about 1.088.
  EXPECT_DOUBLE_EQ(s.out->step, 48000.0 / 44100.0);
}

struct FallbackCase {
  const char* label;
  std::string name;
  bool listing_fails;
};

class StartAudioFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(StartAudioFallback, WarnsAndOpensTheDefault) {
  FakeFacility f = two_devices();
  // A nameless third device makes the search meet a name that can't be read, which must not stop
  // the fallback.
  f.devices.push_back({std::nullopt, config(96000)});
  f.listing_fails = GetParam().listing_fails;
  Started s = start(f, false, GetParam().name);
  ASSERT_TRUE(s.out);
  EXPECT_EQ(s.err_text, "warning: audio device " + GetParam().name + " not found; using the default\n");
  // In the ListingFails case the default is the very device asked for, yet the warning still
  // comes, since without a list the name can't be matched.
  EXPECT_EQ(f.built_for, 0u);
}

// The first two names differ from a real one only in case or by a trailing space, so neither may
// be folded or trimmed before matching.
INSTANTIATE_TEST_SUITE_P(Cases, StartAudioFallback,
                         ::testing::Values(FallbackCase{"OtherCase", "usb headset", false},
                                           FallbackCase{"Trailing", "Speakers ", false},
                                           FallbackCase{"Unlisted", "HDMI", false},
                                           FallbackCase{"ListingFails", "Speakers", true}),
                         [](const auto& info) { return std::string(info.param.label); });

struct FailureCase {
  const char* label;
  std::optional<std::size_t> default_index;
  base::Result<AudioConfig> config;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  std::string message;
};

class StartAudioFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartAudioFailure, ReportsTheCauseAndOpensNothing) {
  const FailureCase& c = GetParam();
  FakeFacility f;
  f.devices = {{"Speakers", c.config}};
  f.default_index = c.default_index;
  f.build_error = c.build_error;
  f.play_error = c.play_error;
  Started s = start(f, false, std::nullopt);
  ASSERT_FALSE(s.out);
  EXPECT_EQ(s.out.error().full(), c.message);
  // In the PlayFails case the fake has built a stream by the time play fails, so this shows that
  // it was destroyed again.
  EXPECT_FALSE(f.stream_alive);
  // The "audio:" line may appear only for an output that really started, so a failure prints
  // nothing on stdout.
  EXPECT_EQ(s.out_text, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartAudioFailure,
    ::testing::Values(
        FailureCase{"NoDefault", std::nullopt, config(48000), {}, {}, "no default output device"},
        FailureCase{
            "ConfigUnreadable", 0, base::fail("device busy"), {}, {}, "querying default output config: device busy"},
        FailureCase{"ZeroChannels", 0, config(48000, 0), {}, {}, "output device reports zero channels"},
        FailureCase{"ZeroRate", 0, config(0), {}, {}, "sample rates must be positive"},
        FailureCase{
            "DsdFormat", 0, config(48000, 2, SampleFormat::DsdU8), {}, {}, "unsupported device sample format DsdU8"},
        FailureCase{"BuildFails", 0, config(48000), "format rejected", {}, "building output stream: format rejected"},
        FailureCase{"PlayFails", 0, config(48000), {}, "device lost", "starting audio stream: device lost"}),
    [](const auto& info) { return std::string(info.param.label); });

// A name that can't be read doesn't fail the start; the output plays under a substitute name.
TEST(StartAudio, UnreadableNameAfterStartIsUnknown) {
  FakeFacility f;
  f.devices = {{std::nullopt, config(48000)}};
  Started s = start(f, false, std::nullopt);
  ASSERT_TRUE(s.out);
  EXPECT_EQ(s.out->device_name, "<unknown>");
}

TEST(StartAudio, DroppingTheOutputStopsTheStreamAndReleasesTheRing) {
  FakeFacility f = two_devices();
  Started s = start(f, false, std::nullopt);
  ASSERT_TRUE(s.out);
  std::weak_ptr<AudioRing> ring = s.out->ring;
  EXPECT_EQ(ring.use_count(), 2);  // the output's and the callback's
  // Assigning an error destroys the AudioOut, and with it the stream and one of the two references
  // to the ring.
  s.out = base::fail("dropped");
  EXPECT_FALSE(f.stream_alive);
  // The fake keeps the callback itself rather than in the stream, so the second reference lasts
  // until this is cleared.
  f.data = nullptr;
  EXPECT_TRUE(ring.expired());
}

TEST(StartAudio, StreamErrorsArePrintedExceptUnderruns) {
  FakeFacility f = two_devices();
  Started s = start(f, false, std::nullopt);
  ASSERT_TRUE(s.out);
  // Started after the output is open, so only what the error callback prints is compared. The
  // underrun comes first and must add nothing to the text.
  testing::internal::CaptureStderr();
  f.error(StreamError{StreamErrorKind::BufferUnderrunOrOverrun, "xrun"});
  f.error(StreamError{StreamErrorKind::DeviceNotAvailable, "the audio device was removed"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio stream error: the audio device was removed\n");
}

// Following the configured device: the output is replaced only when it
// doesn't serve the device asked for, and a device that can't be opened
// leaves the one that plays (on a one-device driver: its device again).
TEST(FollowAudioDevice, ReopensOnlyForAnotherDeviceAndKeepsTheOldOnFailure) {
  struct Case {
    const char* name;
    std::optional<std::string> open_for;  // the device the playing output was asked for
    bool playing = true;
    std::optional<std::string> configured;
    std::vector<std::size_t> broken;
    bool one_at_a_time = false;
    bool tried;
    std::string now_on;  // the device of the output afterwards
    bool same_output;
    std::string failure;
  };
  // Index 1 in broken is the USB Headset. In "the missing name again" Speakers already plays as
  // the fallback for HDMI, so a second request for HDMI must not reopen it; otherwise every check
  // would interrupt the sound.
  const Case cases[] = {
      {"nothing plays", {}, false, std::nullopt, {}, false, true, "Speakers", false, ""},
      {"none configured keeps any", "USB Headset", true, std::nullopt, {}, false, false, "USB Headset", true, ""},
      {"the device that plays", {}, true, "Speakers", {}, false, false, "Speakers", true, ""},
      {"another device", {}, true, "USB Headset", {}, false, true, "USB Headset", false, ""},
      {"a missing name falls back once", {}, true, "HDMI", {}, false, true, "Speakers", false, ""},
      {"the missing name again", "HDMI", true, "HDMI", {}, false, false, "Speakers", true, ""},
      {"the new device fails",
       {},
       true,
       "USB Headset",
       {1},
       false,
       true,
       "Speakers",
       true,
       "building output stream: device broken"},
      {"one device at a time", {}, true, "USB Headset", {}, true, true, "USB Headset", false, ""},
      {"one at a time, the new fails",
       {},
       true,
       "USB Headset",
       {1},
       true,
       true,
       "Speakers",
       false,
       "building output stream: device broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFacility f = two_devices();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::optional<AudioOut> current;
    if (c.playing) current = std::move(*start_audio(f, false, c.open_for));
    // Held, so that a new ring can't take the old one's address.
    const std::shared_ptr<AudioRing> before = current ? current->ring : nullptr;
    // Set only after the first output is open, so the faults affect the switch and not the setup.
    f.broken = c.broken;
    f.one_at_a_time = c.one_at_a_time;
    const AudioSwitch result = follow_audio_device(f, current, true, c.configured);
    // The text is dropped, but both captures must still end before the next case starts its own.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.tried, c.tried);
    EXPECT_EQ(result.failure ? result.failure->full() : "", c.failure);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->device_name, c.now_on);
    // The ring tells a kept output from a reopened one. When the new device fails on a one-device
    // driver, Speakers plays again but through a new ring, so the name alone would not show the
    // difference.
    EXPECT_EQ(current->ring == before, c.same_output);
    // Exactly one stream remains in every case: the old one is closed after a switch, and a failed
    // attempt leaves none behind.
    EXPECT_EQ(f.live_streams, 1);
  }
}

// Every format the device may ask for reaches the callback of that format.
class StartAudioFormat : public ::testing::TestWithParam<std::pair<SampleFormat, std::uint64_t>> {};

TEST_P(StartAudioFormat, CallbackWritesTheDeviceFormat) {
  const auto [format, silence] = GetParam();
  FakeFacility f;
  f.devices = {{"Speakers", config(48000, 2, format)}};
  Started s = start(f, false, std::nullopt);
  ASSERT_TRUE(s.out);
  const std::size_t width = sample_format_bytes(format);
  // Filled with 0xAA so that a byte the callback doesn't write shows up as wrong.
  std::vector<unsigned char> buffer(4 * width, 0xAA);
  // The count is in samples, not frames: 4 samples are 2 stereo frames. Nothing has been queued,
  // so the callback must write silence.
  f.data(buffer.data(), 4);
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t v = 0;
    // Joins the bytes lowest first, which matches how a little-endian host stores the sample.
    for (std::size_t b = 0; b < width; ++b) v |= std::uint64_t{buffer[i * width + b]} << (8 * b);
    EXPECT_EQ(v, silence) << sample_format_name(format) << " sample " << i;
  }
}

// Silence is 0 for signed and floating formats, where 0.0 has all bits clear, and the middle of
// the range for unsigned ones: 2^7 = 128 for U8, 2^15 = 32768 for U16, 2^23 = 8388608 for U24.
INSTANTIATE_TEST_SUITE_P(All, StartAudioFormat,
                         ::testing::Values(std::pair{SampleFormat::I8, 0ull}, std::pair{SampleFormat::I16, 0ull},
                                           std::pair{SampleFormat::I24, 0ull}, std::pair{SampleFormat::I32, 0ull},
                                           std::pair{SampleFormat::I64, 0ull}, std::pair{SampleFormat::U8, 128ull},
                                           std::pair{SampleFormat::U16, 32768ull},
                                           std::pair{SampleFormat::U24, 8388608ull},
                                           std::pair{SampleFormat::U32, 1ull << 31},
                                           std::pair{SampleFormat::U64, 1ull << 63}, std::pair{SampleFormat::F32, 0ull},
                                           std::pair{SampleFormat::F64, 0ull}),
                         [](const auto& info) { return std::string(sample_format_name(info.param.first)); });

// The resampler and the queue, through an output opened on the fake.
class AudioOutTest : public ::testing::Test {
 protected:
  AudioOut open(std::uint32_t rate) {
    facility.devices = {{"Speakers", config(rate)}};
    Started s = start(facility, false, std::nullopt);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_TRUE(s.out);
    return std::move(*s.out);
  }
  // Everything queued, as the device would take it.
  static std::vector<PackedFrame> drain(AudioRing& ring) {
    std::vector<PackedFrame> frames;
    ring.honour_discard();
    while (auto f = ring.pop()) frames.push_back(*f);
    return frames;
  }
  // The right channel is the left one negated, so swapped channels or a lost sign show. Values
  // must fit int16_t; the largest used here is 9,599.
  static std::vector<PackedFrame> ramp(int from, int n) {
    std::vector<PackedFrame> frames;
    for (int i = 0; i < n; ++i)
      frames.push_back(pack_frame(static_cast<std::int16_t>(from + i), static_cast<std::int16_t>(-(from + i))));
    return frames;
  }
  FakeFacility facility;
};

// The resampler holds back a block's last frame, since interpolating after it needs the next one.
// So 800 frames give 799, and frame 800 comes out first in the second block.
TEST_F(AudioOutTest, SameRateFirstBlockIsOneFrameShortThenBlocksJoin) {
  AudioOut out = open(48000);
  out.push_samples(ramp(1, 800));
  EXPECT_EQ(out.position, 0.0);
  std::vector<PackedFrame> first = drain(*out.ring);
  ASSERT_EQ(first.size(), 799u);
  EXPECT_EQ(first.front(), pack_frame(1, -1));
  EXPECT_EQ(first.back(), pack_frame(799, -799));
  out.push_samples(ramp(801, 800));
  std::vector<PackedFrame> second = drain(*out.ring);
  ASSERT_EQ(second.size(), 800u);
  EXPECT_EQ(second.front(), pack_frame(800, -800));
  EXPECT_EQ(second.back(), pack_frame(1599, -1599));
}

// The step is 48000 / 96000 = 0.5. Between 1 and 2 lies 1.5, which rounds to 2, and -1.5 rounds to
// -2, so both channels stay mirrored.
TEST_F(AudioOutTest, DoubleRateAddsMidpointsRoundedAwayFromZero) {
  AudioOut out = open(96000);
  out.push_samples(std::vector<PackedFrame>{pack_frame(1, -1), pack_frame(2, -2), pack_frame(4, -4)});
  // Positions 1.0, 1.5, 2.0, 2.5 of the block.
  EXPECT_EQ(drain(*out.ring),
            (std::vector<PackedFrame>{pack_frame(1, -1), pack_frame(2, -2), pack_frame(2, -2), pack_frame(3, -3)}));
  EXPECT_EQ(out.position, 0.0);
  // The held 4 and the new 8 give 4 and their midpoint 6, which shows that interpolation crosses
  // the block's edge.
  out.push_samples(std::vector<PackedFrame>{pack_frame(8, -8)});
  EXPECT_EQ(drain(*out.ring), (std::vector<PackedFrame>{pack_frame(4, -4), pack_frame(6, -6)}));
}

TEST_F(AudioOutTest, ExtremesStayInRange) {
  AudioOut out = open(96000);
  // These give midpoints between equal extremes and between opposite ones, such as -0.5 between
  // 32767 and -32768.
  out.push_samples(
      std::vector<PackedFrame>{pack_frame(32767, -32768), pack_frame(32767, -32768), pack_frame(-32768, 32767)});
  for (PackedFrame f : drain(*out.ring)) {
    EXPECT_GE(frame_left(f), -32768);
    EXPECT_LE(frame_left(f), 32767);
  }
}

TEST_F(AudioOutTest, CdRateGivesSevenHundredThirtyFiveFramesPerBlock) {
  AudioOut out = open(44100);
  std::size_t total = 0;
  for (int block = 0; block < 12; ++block) {
    out.push_samples(ramp(block * 800, 800));
    const std::size_t n = drain(*out.ring).size();
    if (block > 0) {
      EXPECT_NEAR(static_cast<double>(n), 735.0, 1.0);
    }
    total += n;
  }
  // 441 device frames per 480 input frames, with no seam between blocks.
  EXPECT_EQ(total, 12u * 735u);
}

TEST_F(AudioOutTest, EmptyBlockKeepsResamplerButAppliesStartRule) {
  AudioOut out = open(48000);
  out.push_samples(ramp(1, 2401));
  out.resync();
  // Pushed straight into the ring, past push_samples, so the fill reaches the target of 2400
  // without starting playback. The empty block below must then notice it.
  for (PackedFrame f : ramp(5000, 2400)) out.ring->push(f);
  const double position = out.position;
  const PackedFrame last = out.last_frame;
  EXPECT_FALSE(out.ring->started());
  out.push_samples({});
  EXPECT_EQ(out.position, position);
  EXPECT_EQ(out.last_frame, last);
  EXPECT_TRUE(out.ring->started());
}

TEST_F(AudioOutTest, PlaybackStartsAtTargetAndResyncWaitsForItAgain) {
  AudioOut out = open(48000);
  OutputChannels channels{out.ring, 2};
  std::vector<float> buffer(2 * 512);
  out.push_samples(ramp(1, 2400));  // 2399 device frames
  EXPECT_FALSE(out.ring->started());
  // The 2400th device frame reaches the target, and playback starts at that frame, not before.
  out.push_samples(ramp(2401, 1));
  EXPECT_TRUE(out.ring->started());
  fill_output_f32(channels, buffer);
  EXPECT_EQ(buffer[0], 1.0f / 32768.0f);

  out.resync();
  EXPECT_EQ(out.ring->fill(), 0u);
  fill_output_f32(channels, buffer);
  EXPECT_EQ(buffer, std::vector<float>(buffer.size(), 0.0f));
  // Silence while waiting for the target again is intended, so it must not count as an underrun.
  EXPECT_EQ(out.ring->underruns(), 0u);
  // The resampler carries on where it was: the next block joins the last.
  out.push_samples(ramp(2402, 2400));
  EXPECT_TRUE(out.ring->started());
  fill_output_f32(channels, buffer);
  // Frame 2401 was held back when resync emptied the ring, so it leads the new block. It also
  // brings that block to 2400 device frames, just enough to start again.
  EXPECT_EQ(buffer[0], 2401.0f / 32768.0f);
}

TEST_F(AudioOutTest, MutedOutputQueuesSilenceAtTheNormalRate) {
  AudioOut out = open(48000);
  out.is_muted = true;
  out.push_samples(ramp(100, 800));
  // Muting replaces what is queued, not how much: 799 zero frames, as an unmuted first block would
  // give.
  EXPECT_EQ(drain(*out.ring), std::vector<PackedFrame>(799, 0));
  // The real last frame is kept even while muted, so the next block has true input to interpolate
  // from.
  EXPECT_EQ(out.last_frame, pack_frame(899, -899));
}

TEST_F(AudioOutTest, FullRingCountsDroppedFrames) {
  AudioOut out = open(48000);
  for (int i = 0; i < 16; ++i) out.push_samples(ramp(0, 800));
  EXPECT_EQ(out.ring->fill(), 12000u);
  // Nothing empties the ring here: 16 × 800 = 12,800 frames less the one held back make 12,799, of
  // which 12,000 fit and 799 are dropped.
  EXPECT_EQ(out.dropped, 16u * 800u - 1 - 12000u);
}

TEST_F(AudioOutTest, InputRateChangesOnlyBeyondHalfAHertz) {
  AudioOut out = open(44100);
  const double step = out.step;
  // 48000.4 is only 0.4 Hz from the current rate, so the call succeeds but leaves the step exactly
  // as it was.
  EXPECT_TRUE(out.set_input_rate(48000.4));
  EXPECT_EQ(out.step, step);
  EXPECT_TRUE(out.set_input_rate(44100.0));
  // Input and device both run at 44100 Hz now, so the step is 1.
  EXPECT_EQ(out.step, 1.0);
  auto refused = out.set_input_rate(0.0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "sample rates must be positive");
  // A refused rate must leave the step in use untouched.
  EXPECT_EQ(out.step, 1.0);
}

}  // namespace
}  // namespace trellis::audio_output_test
