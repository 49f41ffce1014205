// Changed settings taken into a running game: audio reopened only for a
// different requested device, gain and mute on the output in use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/app.h"
#include "app/main_loop.h"
#include "app/start_game.h"

namespace larkspire::app_settings_apply_test {
namespace {

namespace fs = std::filesystem;

TEST(ApplySettings, AudioFollowsTheRequestedDevice) {
  const fs::path rom = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(rom)) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "app" / "apply";
  fs::create_directories(dir);
  fs::copy_file(rom, dir / "showcase.nes", fs::copy_options::overwrite_existing);
  App app;
  app.settings = Settings::defaults();
  bindings_from_settings(app);
  ASSERT_TRUE(start_game(app, dir / "showcase.nes", false));
  ASSERT_TRUE(app.session->audio_out) << "no audio output on SDL's dummy driver";
  AppWindow window;
  trellis::Pads pads;
  const auto now = std::chrono::steady_clock::now();

  // Volume only: the same output, its gain changed. The rings are held so
  // that a new one can't take a freed one's address.
  const std::shared_ptr<trellis::AudioRing> first = app.session->audio_out->ring;
  app.settings.volume = 5;
  apply_changed_settings(app, window, pads, now);
  EXPECT_EQ(app.session->audio_out->ring, first);
  EXPECT_FLOAT_EQ(app.session->audio_out->ring->gain(), 0.25f);

  // A device that does not exist: opened once (on the default device), and
  // not again on the next change; mute and gain reach the new output.
  app.settings.audio_device = "no such device";
  app.settings.audio = AudioMode::Muted;
  apply_changed_settings(app, window, pads, now);
  const std::shared_ptr<trellis::AudioRing> second = app.session->audio_out->ring;
  EXPECT_NE(second, first);
  EXPECT_TRUE(app.session->audio_out->is_muted);
  EXPECT_FLOAT_EQ(app.session->audio_out->ring->gain(), 0.25f);
  app.settings.volume = 10;
  app.settings.audio = AudioMode::On;
  apply_changed_settings(app, window, pads, now);
  EXPECT_EQ(app.session->audio_out->ring, second);
  EXPECT_FALSE(app.session->audio_out->is_muted);
  EXPECT_FLOAT_EQ(app.session->audio_out->ring->gain(), 1.0f);

  // Off releases the output; on opens a new one.
  app.settings.audio = AudioMode::Off;
  apply_changed_settings(app, window, pads, now);
  EXPECT_FALSE(app.session->audio_out);
  app.settings.audio = AudioMode::On;
  apply_changed_settings(app, window, pads, now);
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
