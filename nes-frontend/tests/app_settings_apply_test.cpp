// Changed settings taken into a running game: the audio output reopened
// only when the configured device asks for another one (on SDL's dummy
// driver, which plays one device at a time), gain and mute on the output in
// use; the picture options and the input tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/main_loop.h"
#include "app/start_game.h"
#include "base/env_var.h"

namespace larkspire::app_settings_apply_test {
namespace {

namespace fs = std::filesystem;

// Our showcase game copied into a fresh folder, or none when it was not
// assembled.
std::optional<fs::path> showcase(const std::string& name) {
  const fs::path rom = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(rom)) return std::nullopt;
  const fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "app" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(rom, dir / "showcase.nes");
  return dir / "showcase.nes";
}

App sounding_app() {
  App app;
  app.settings = Settings::defaults();
  bindings_from_settings(app);
  return app;
}

TEST(ApplySettings, AudioReopensOnlyForAnotherDevice) {
  const std::optional<fs::path> rom = showcase("apply");
  if (!rom) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  const base::test::EnvVar driver("SDL_AUDIODRIVER", "dummy");
  App app = sounding_app();
  testing::internal::CaptureStdout();
  const bool started = start_game(app, *rom, false).has_value();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started);
  ASSERT_TRUE(app.session->audio_out) << "no audio output on SDL's dummy driver";
  AppWindow window;
  trellis::Pads pads;
  const auto apply = [&] {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    apply_changed_settings(app, window, pads, std::chrono::steady_clock::now());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
  };

  struct Step {
    const char* change;
    std::optional<std::string> device;
    AudioMode audio;
    uint8_t volume;
    bool reopened;
  };
  const Step steps[] = {
      {"volume only", std::nullopt, AudioMode::On, 5, false},
      // Not found: opened on the default device...
      {"a device that does not exist", "no such device", AudioMode::Muted, 5, true},
      // ...and not again while it is still the one asked for, which would
      // drop the queued sound on every change.
      {"volume with that device still named", "no such device", AudioMode::On, 10, false},
      {"device cleared", std::nullopt, AudioMode::On, 10, false},
  };
  // The rings are held, so that a new one can't take a freed one's address.
  std::shared_ptr<trellis::AudioRing> ring = app.session->audio_out->ring;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    app.settings.audio_device = step.device;
    app.settings.audio = step.audio;
    app.settings.volume = step.volume;
    apply();
    ASSERT_TRUE(app.session->audio_out);
    const std::shared_ptr<trellis::AudioRing> now = app.session->audio_out->ring;
    EXPECT_EQ(now != ring, step.reopened);
    EXPECT_EQ(app.session->audio_out->is_muted, step.audio == AudioMode::Muted);
    EXPECT_FLOAT_EQ(now->gain(), step.volume == 5 ? 0.25f : 1.0f);
    ring = now;
  }

  // Off releases the output; on opens a new one.
  app.settings.audio = AudioMode::Off;
  apply();
  EXPECT_FALSE(app.session->audio_out);
  app.settings.audio = AudioMode::On;
  apply();
  EXPECT_TRUE(app.session->audio_out);
}

TEST(ApplySettings, PictureAndInputTablesFollow) {
  App app;
  app.settings = Settings::defaults();
  app.settings.picture = PictureSize::fixed(2);
  app.settings.filter = PictureFilter::Scanlines;
  app.settings.crop_overscan = true;
  app.settings.ff_limit = FfLimit::Unlimited;
  app.settings.four_score = true;
  app.settings.keymap["A"] = "Q";
  AppWindow window;
  trellis::Pads pads;
  apply_changed_settings(app, window, pads, std::chrono::steady_clock::now());
  EXPECT_EQ(app.fixed_scale, 2u);
  EXPECT_EQ(window.filter, 1);
  EXPECT_TRUE(window.crop_overscan);
  EXPECT_FALSE(app.fast_forward);
  EXPECT_EQ(pads.port_count, 4u);
  EXPECT_EQ(trellis::key_name(app.keys_p1.key_for(0x01)), "Q");
}

}  // namespace
}  // namespace larkspire::app_settings_apply_test
