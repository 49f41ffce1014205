// The game's battery save and slots written off the frame loop: the frames
// run on while the disk is slow, each file gets the newest bytes handed
// over, the player is told once a write is made, and whatever reads or
// removes a file first waits for the writes still on their way to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/start_game.h"
#include "app/update.h"
#include "app_test_support.h"
#include "base/gate.h"
#include "session/commands.h"
#include "session/file_writes.h"
#include "session_test_support.h"
#include "slots/beside_rom.h"
#include "slots/slot_files.h"

namespace larkspire::session_file_writes_test {
namespace {

namespace fs = std::filesystem;
using namespace larkspire::testing_support;

constexpr uint8_t kA = 0x01;

// A disk that takes a while over every write, then makes it.
std::shared_ptr<trellis::CompanionWriter> slow_disk(std::chrono::milliseconds each) {
  return std::make_shared<trellis::CompanionWriter>(
      [each](const fs::path& file, std::string_view rom, std::span<const std::uint8_t> bytes) {
        std::this_thread::sleep_for(each);
        return trellis::write_beside_rom(file, rom, bytes);
      });
}

// A game that changes its battery RAM every frame, autosaving every 10,
// while the disk holds the first write: all 60 frames run, nothing is said
// before a write is made, and the five autosaves that pile up behind the
// held one come down to one write of the newest bytes.
TEST(GameFilesOffTheFrameLoop, FramesNeverWaitForTheDisk) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const fs::path rom = rom_copy("session-battery", "off-loop-autosave", "game.nes");
  const fs::path sav = rom.parent_path() / "game.sav";
  base::test::Gate disk;
  int writes = 0;
  Session s = open_quiet(rom);
  s.writer = std::make_shared<trellis::CompanionWriter>(
      [&](const fs::path& file, std::string_view rom_path, std::span<const std::uint8_t> bytes) {
        disk.pass();
        ++writes;
        return trellis::write_beside_rom(file, rom_path, bytes);
      });
  s.autosave_interval = 10;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 60; ++i) {
    press(s, i % 2 ? kA : 0);
    run_frame(s);
    report_finished_writes(s);
  }
  EXPECT_EQ(s.frames_run, 60u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "said before it was written";
  EXPECT_FALSE(fs::exists(sav));

  disk.open();
  testing::internal::CaptureStdout();
  finish_writes(s);
  const std::string line = "save written: " + sav.string() + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
  EXPECT_EQ(writes, 2);
  const auto& ram = s.nes.bus.board->board().prg_ram;
  EXPECT_EQ(read_bytes(sav), std::vector<uint8_t>(ram.begin(), ram.end()));
}

// A slot saved and loaded at once: the load waits for the save on a slow
// disk and brings back the moment saved, and the save is told first.
TEST(GameFilesOffTheFrameLoop, ALoadFindsTheSaveJustMade) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  Session s = open_quiet(rom_copy("session-battery", "off-loop-load", "game.nes"));
  s.writer = slow_disk(std::chrono::milliseconds(100));
  for (int i = 0; i < 20; ++i) run_frame(s);
  const uint64_t saved_at = s.nes.frame_count();
  capture_state(s, 3, SlotSaveTold::Toast);
  for (int i = 0; i < 5; ++i) run_frame(s);

  testing::internal::CaptureStdout();
  const std::expected<void, trellis::SlotError> loaded = apply_loaded_state(s, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SAVED TO SLOT 3\n");
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(s.nes.frame_count(), saved_at);
  ASSERT_TRUE(s.slot_list[2]);
  EXPECT_EQ(s.slot_list[2]->frames, saved_at);
}

// The save-states screen: F1 saves over slot 4 and Del deletes it before
// the slow disk has written the new save: the slot stays deleted, picture
// and all.
TEST(GameFilesOffTheFrameLoop, ADeleteOutlastsTheSaveBeforeIt) {
  SKIP_WITHOUT_ASM_ROM("app-showcase");
  const fs::path rom = rom_copy("app-showcase", "off-loop-delete", "game.nes");
  App app = test::quiet_app();
  app.writer = slow_disk(std::chrono::milliseconds(100));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_game(app, rom, false));
  for (int i = 0; i < 10; ++i) run_frame(*app.session);
  open_save_states(app, Screen::Game, std::nullopt);
  app.states_screen->selected = 4;
  AppWindow window;
  auto press_key = [&](uint8_t key) {
    FrameInput in;
    in.keys_pressed = {key};
    in.mouse_x = -1;
    in.mouse_y = -1;
    update_frame(app, in, window);
  };
  press_key(36);  // F1: save
  finish_writes(*app.session);
  ASSERT_TRUE(app.session->slot_list[3]);
  press_key(36);  // F1: save over
  press_key(67);  // Del: asks
  press_key(69);  // Enter: delete
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("state saved to slot 4\nstate saved to slot 4\ndeleted slot 4\n"), std::string::npos) << out;
  finish_writes(*app.session);
  const fs::path slot = trellis::slot_path(rom.string(), 4);
  EXPECT_FALSE(fs::exists(slot));
  EXPECT_FALSE(fs::exists(slot_picture_path(slot)));
  EXPECT_FALSE(app.session->slot_list[3]);
}

}  // namespace
}  // namespace larkspire::session_file_writes_test
