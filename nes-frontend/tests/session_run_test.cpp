/*
 * Runs whole sessions frame by frame and checks what happens around the frames: battery saves,
 * snapshots and rewinding, run-ahead, save slots, input recording and the player's commands. The
 * basic step is press followed by run_frame, in that order, since a frame runs with the buttons
 * set before it. Many tests depend on the machine being deterministic: the same state and the same
 * buttons must give the same frame_hash, so a restored state is checked by playing on and
 * comparing pictures. Files are written beside a ROM copy in the test's own folder, and messages
 * are compared as captured text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "session/commands.h"
#include "session/session.h"
#include "session_test_support.h"

namespace larkspire::session_run_test {
namespace {

using namespace testing_support;

// The pad's bits, the same values that parse_script gives to the button names.
constexpr uint8_t kA = 0x01, kB = 0x02, kStart = 0x08, kRight = 0x80;

// Moves on by one character after a match, so overlapping matches count too. The needle must not
// be empty.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Runs frames with the buttons of `input(i)` for frame index i, from `first`.
template <class Input>
void play(Session& s, int first, int count, Input input) {
  // The index runs on from first, so a pattern split over several calls continues where the last
  // call left it.
  for (int i = first; i < first + count; ++i) {
    press(s, input(i));
    run_frame(s);
  }
}

TEST(BatterySave, WrittenAtTheIntervalOnceAfterAChange) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const fs::path rom = rom_copy("session-battery", "battery-interval", "game.nes");
  const fs::path sav = rom.parent_path() / "game.sav";
  Session s = open_quiet(rom);
  // The button goes down at index 30, so the change waits at frame 59 and is written at 60.
  // Holding the button changes nothing more, and the intervals at 120 and 180 add no second line.
  s.autosave_interval = 60;
  testing::internal::CaptureStdout();
  play(s, 0, 59, [](int i) { return i >= 30 ? kA : 0; });
  EXPECT_TRUE(s.battery.pending);
  EXPECT_FALSE(fs::exists(sav));
  play(s, 59, 121, [](int) { return kA; });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "save written: " + sav.string() + "\n");
  EXPECT_FALSE(s.battery.pending);
  EXPECT_EQ(read_bytes(sav), s.nes.bus.board->board().prg_ram);
  // Shows that the file holds what the game stored and not blank RAM.
  EXPECT_NE(read_bytes(sav)[0], 0);
}

// A write that fails keeps the data pending and is tried again at every
// interval until a write succeeds; the window shows it once per failing
// streak (the notice is also printed). Standard error says the failure
// once, and how many more tries failed the same way once one succeeds.
// Tests run as root, so a folder standing where the file must go is what
// makes the write fail.
TEST(BatterySave, FailedWriteStaysPendingUntilOneSucceeds) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const fs::path rom = rom_copy("session-battery", "battery-fail", "game.nes");
  const fs::path sav = rom.parent_path() / "game.sav";
  fs::create_directory(sav);
  Session s = open_quiet(rom);
  s.autosave_interval = 10;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The press at index 5 makes the RAM differ before the first interval ends, so every try in
  // these 30 frames has something to write.
  play(s, 0, 30, [](int i) { return i >= 5 ? kB : 0; });
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "BATTERY SAVE FAILED: Is a directory\n");
  ASSERT_EQ(s.notices.size(), 1u);
  EXPECT_EQ(s.notices.front().text, "BATTERY SAVE FAILED: Is a directory");
  EXPECT_EQ(count_of(err, "save failed: "), 1u) << err;
  EXPECT_NE(err.find(sav.string()), std::string::npos) << err;
  EXPECT_EQ(err.find("more time"), std::string::npos) << err;
  EXPECT_TRUE(s.battery.pending);

  // With the folder gone, the next interval, at frame 40, succeeds without a new change from the
  // game: the data was still pending.
  fs::remove(sav);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  play(s, 30, 30, [](int) { return kB; });
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "save written: " + sav.string() + "\n");
  // Tried at frames 10, 20 and 30.
  EXPECT_EQ(err, "save failed 2 more times: " + sav.string() + ": Is a directory\n");
  EXPECT_FALSE(s.battery.pending);

  // A new failing streak is shown again.
  fs::remove(sav);
  // The saved file makes way for a folder again, so writes fail from here on.
  fs::create_directory(sav);
  s.notices.clear();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A and B alternate on every frame, so the game has new changes to save after the successful
  // write.
  play(s, 60, 30, [](int i) { return i % 2 ? kA : kB; });
  out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "BATTERY SAVE FAILED: Is a directory\n");
  fs::remove(sav);
}

// Another program's save may be longer than this board's RAM: the RAM is
// restored from its start and every byte past it is written back too.
TEST(BatterySave, TheBytesOfALongerSaveAreKept) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const fs::path rom = rom_copy("session-battery", "battery-long", "game.nes");
  const fs::path sav = rom.parent_path() / "game.sav";
  std::vector<uint8_t> before(32768);
  // Neighbouring bytes differ, so a tail written back one place off would not compare equal.
  for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7 + 1);
  write_bytes(sav, before);
  Session s = open_quiet(rom);
  s.autosave_interval = 10;
  testing::internal::CaptureStdout();
  play(s, 0, 20, [](int i) { return i >= 5 ? kB : 0; });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "save written: " + sav.string() + "\n");
  const auto& ram = s.nes.bus.board->board().prg_ram;
  ASSERT_EQ(ram.size(), 8192u);
  std::vector<uint8_t> want(ram.begin(), ram.end());
  // The file wanted is the 8192 bytes of RAM followed by the 32768 - 8192 = 24576 old bytes past
  // them.
  want.insert(want.end(), before.begin() + 8192, before.end());
  // Makes sure the game did change its RAM; otherwise a file that was not written at all could
  // also match.
  EXPECT_NE(std::vector<uint8_t>(before.begin(), before.begin() + 8192), std::vector<uint8_t>(ram.begin(), ram.end()));
  EXPECT_EQ(read_bytes(sav), want);
}

// A save that is there but cannot be read holds the player's progress: it
// is never written over, by the autosave, the save key or the end of the
// game, and the reason is said once.
TEST(BatterySave, AnUnreadableSaveIsKeptAndNeverWrittenOver) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  struct Case {
    const char* name;
    // Puts the save at the given path into the state that stops it from being read.
    void (*make)(const fs::path& sav);
    const char* reason;
  };
  const Case cases[] = {
      {"another user's",
       [](const fs::path& sav) {
         write_bytes(sav, std::vector<uint8_t>(8192, 0x42));
         fs::permissions(sav, fs::perms::none);
       },
       "Permission denied"},
      {"larger than any battery RAM",
       [](const fs::path& sav) {
         write_bytes(sav, std::vector<uint8_t>(8192, 0x42));
         // Grows the file to 2^30 bytes, 64 times the limit of 2^24, without filling the disk. The
         // first 8192 bytes stay 0x42.
         fs::resize_file(sav, uint64_t{1} << 30);  // sparse
       },
       "larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path rom = rom_copy("session-battery", std::string("battery-unreadable-") + c.name, "game.nes");
    const fs::path sav = rom.parent_path() / "game.sav";
    c.make(sav);
    // Everyone may write in the folder, so the folder's own permissions cannot be what keeps the
    // save from being replaced.
    fs::permissions(rom.parent_path(), fs::perms::all);
    const auto size = fs::file_size(sav);
    // Root can read a file whatever its permissions, so the "Permission denied" case needs another
    // user.
    base::test::as_unprivileged_user([&] {
      auto [opened, out, err] = open_captured(rom);
      ASSERT_TRUE(opened);
      Session& s = *opened;
      EXPECT_EQ(err, "warning: reading save " + sav.string() + ": " + c.reason +
                         "; it is kept and not written over this run\n");
      EXPECT_EQ(s.battery.unreadable, c.reason);
      s.autosave_interval = 10;
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      play(s, 0, 40, [](int i) { return i >= 5 ? kB : 0; });
      // The direct call returns an error that the test can read. The autosaves before it and
      // save_battery after it must stay silent, as the reason was given at opening.
      const base::Result<bool> now = write_battery_ram(s.battery, *s.nes.bus.board);
      save_battery(s);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      ASSERT_FALSE(now);
      EXPECT_EQ(now.error().full(), sav.string() + " could not be read when the game opened (" + c.reason +
                                        "); it is kept, not written over");
    });
    EXPECT_EQ(fs::file_size(sav), size);
    // Gives back the right to read that one of the cases took away.
    fs::permissions(sav, fs::perms::owner_read);
    std::ifstream in(sav, std::ios::binary);
    // Reading the start is enough: the large case is 1 GiB, and its size was compared above.
    std::vector<char> head(8192);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, std::vector<char>(8192, 0x42));
    fs::remove(sav);
  }
}

TEST(BatterySave, GameWithoutBatteryWritesNothing) {
  SKIP_WITHOUT_ASM_ROM("protocol-running");
  const fs::path rom = rom_copy("protocol-running", "battery-none", "game.nes");
  Session s = open_quiet(rom);
  // A save falls due at every frame, so a single frame would be enough to show an unwanted write.
  s.autosave_interval = 1;
  s.nes.bus.board->board_mut().prg_ram[100] = 7;
  // The RAM is changed and the save marked as waiting by hand, which leaves the missing battery as
  // the one reason not to write.
  s.battery.pending = true;
  testing::internal::CaptureStdout();
  play(s, 0, 20, [](int) { return 0; });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(s.battery.pending);
  EXPECT_FALSE(fs::exists(rom.parent_path() / "game.sav"));
  auto written = write_battery_ram(s.battery, *s.nes.bus.board);
  ASSERT_TRUE(written);
  // Having nothing to write is a success with the value false, distinct from a failed write, which
  // carries an error.
  EXPECT_FALSE(*written);
}

TEST(BatterySave, ResetWritesPendingChangesFirst) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const fs::path rom = rom_copy("session-battery", "battery-reset", "game.nes");
  Session s = open_quiet(rom);
  // Far beyond the 20 frames played, so the write seen here comes from the reset and not from the
  // interval.
  s.autosave_interval = 1000;
  s.recorder.emplace(rom.parent_path() / "script.toml");
  testing::internal::CaptureStdout();
  play(s, 0, 20, [](int i) { return i >= 10 ? kStart : 0; });
  reset_console(s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "save written: " + (rom.parent_path() / "game.sav").string() + "\n");
  // Frames 0 to 19 have run, so the reset is logged for frame 20, the next one to run.
  EXPECT_EQ(s.recorder->steps.back(), "  { frame = 20, press = \"RESET\" },");
  // Keeps the recorder from writing its script when the session ends.
  s.recorder->armed = false;
}

TEST(RunFrame, CountsFramesAndKeepsSnapshotsEverySecondFrame) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  Session s = open_quiet(rom_copy("session-battery", "run-count", "game.nes"));
  play(s, 0, 10, [](int) { return 0; });
  EXPECT_EQ(s.frames_run, 10u);
  EXPECT_EQ(s.rewind_history.size(), 0u);  // capacity 0: no snapshots
  s.rewind_history.set_capacity(100);
  play(s, 10, 10, [](int) { return 0; });
  // One snapshot for every second frame: ten frames give five.
  EXPECT_EQ(s.rewind_history.size(), 5u);
  // No sound device is open, yet the samples must still be cleared each frame, or they would pile
  // up for as long as the game runs.
  EXPECT_TRUE(s.samples.empty());
  EXPECT_TRUE(s.nes.bus.apu.samples.empty());
}

TEST(RunFrame, JamIsReportedOnceUntilReset) {
  SKIP_WITHOUT_ASM_ROM("protocol-jam");
  Session s = open_quiet(rom_copy("protocol-jam", "run-jam", "jam.nes"));
  s.run_ahead = 2;
  testing::internal::CaptureStdout();
  play(s, 0, 5, [](int) { return 0; });
  const uint64_t frames_before = s.nes.frame_count();
  run_frame(s);
  EXPECT_EQ(s.nes.frame_count(), frames_before + 1);  // no frames run ahead while jammed
  // Resetting clears jam_reported, so the second jam is told again. That makes two lines in eleven
  // frames, one for each jam.
  reset_console(s);
  EXPECT_FALSE(s.jam_reported);
  play(s, 6, 5, [](int) { return 0; });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "CPU JAMMED\nCPU JAMMED\n");
  EXPECT_TRUE(s.jam_reported);
  ASSERT_TRUE(s.toast);
  EXPECT_EQ(s.toast->text, "CPU JAMMED");
}

// Run-ahead shows the picture of a later frame while the machine stays at
// the real one.
TEST(RunFrame, RunAheadShowsTheFutureAndKeepsTheState) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const fs::path rom = rom_copy("session-battery", "run-ahead", "game.nes");
  // Two sessions of the same ROM get the same buttons, and one serves as the measure for the
  // other.
  Session plain = open_quiet(rom);
  Session ahead = open_quiet(rom);
  auto input = [](int i) -> uint8_t { return i % 7 < 3 ? kRight : kA; };
  for (uint8_t n : {uint8_t{1}, uint8_t{2}}) {
    ahead.run_ahead = n;
    for (int i = 0; i < 40; ++i) {
      press(plain, input(i));
      press(ahead, input(i));
      run_frame(plain);
      run_frame(ahead);
      // The whole machine state is compared, not the picture: after showing a later frame, the
      // session must be back at exactly the frame the plain one has reached.
      ASSERT_EQ(plain.nes.save_state(), ahead.nes.save_state()) << "frame " << i;
    }
    // With the buttons held, the plain session catches up with the picture.
    const uint64_t shown = frame_hash(ahead.nes);
    for (uint8_t k = 0; k < n; ++k) run_frame(plain);
    EXPECT_EQ(frame_hash(plain.nes), shown) << int(n);
    // The session that runs ahead now plays the same n frames, so both stand at the same frame
    // when the next distance is tried.
    for (uint8_t k = 0; k < n; ++k) run_frame(ahead);
    EXPECT_EQ(ahead.frames_run, plain.frames_run);
  }
}

TEST(RewindStep, StepsBackTwoFramesAndShowsTheFrameAfterTheSnapshot) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  Session s = open_quiet(rom_copy("session-battery", "rewind-steps", "game.nes"));
  // A hundred frames leave 50 snapshots, enough for the 30 steps below.
  s.rewind_history.set_capacity(300);
  auto input = [](int i) -> uint8_t { return static_cast<uint8_t>((i / 9) % 3 == 0 ? kA : (i / 9) % 3 == 1 ? kB : 0); };
  std::map<int, uint64_t> hashes;  // after call i (1-based)
  for (int i = 0; i < 100; ++i) {
    press(s, input(i));
    run_frame(s);
    hashes[i + 1] = frame_hash(s.nes);
  }
  const uint64_t frames_run = s.frames_run;
  // Step k rebuilds the snapshot after frame 99 - 2k and shows frame 100 - 2k.
  for (int k = 1; k <= 30; ++k) {
    // The frame shown is run again from the snapshot and needs the buttons it had the first time.
    // Step 1 shows frame 98, which was run with input(97), and 100 - 2 - 1 = 97.
    press(s, input(100 - 2 * k - 1));
    rewind_step(s);
    ASSERT_EQ(frame_hash(s.nes), hashes[100 - 2 * k]) << "step " << k;
  }
  // Counts the frames played and is not turned back by rewinding.
  EXPECT_EQ(s.frames_run, frames_run);
  // Stays set after rewinding until normal frames run again; the end of this test finds it
  // cleared.
  EXPECT_TRUE(s.resync);
  // Playing on from frame 40 gives the same frames as the first time.
  for (int i = 40; i < 100; ++i) {
    press(s, input(i));
    run_frame(s);
    ASSERT_EQ(frame_hash(s.nes), hashes[i + 1]) << "frame " << i + 1;
  }
  EXPECT_FALSE(s.resync);
}

// Covers a history that runs out and one whose states are no use. In both cases the machine must
// stay at the frame it had.
TEST(RewindStep, EmptyOrFailingHistoryDoesNothing) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  Session s = open_quiet(rom_copy("session-battery", "rewind-empty", "game.nes"));
  s.rewind_history.set_capacity(1);
  play(s, 0, 4, [](int) { return 0; });
  const uint64_t before = s.nes.frame_count();
  rewind_step(s);  // pops the only snapshot, then finds nothing
  EXPECT_EQ(s.nes.frame_count(), before);
  EXPECT_FALSE(s.resync);

  s.rewind_history.set_capacity(10);
  play(s, 4, 6, [](int) { return 0; });
  s.rewind_history.kept->assign(4, 0);  // a state that cannot load
  // The delta is made against the damaged newest state, so it decodes properly, but to eight bytes
  // that are no machine state either.
  s.rewind_history.deltas.push_back(encode_state_delta(std::vector<uint8_t>(8, 1), *s.rewind_history.kept));
  s.resync = true;
  rewind_step(s);
  // Meeting a state that cannot be loaded empties the history, so later steps do not try the rest
  // of it.
  EXPECT_EQ(s.rewind_history.size(), 0u);
  // The six frames played since the first check still stand; none was undone.
  EXPECT_EQ(s.nes.frame_count(), before + 6);
}

// Parses our own script lines back into per-frame button changes.
struct Replay {
  std::map<uint64_t, std::vector<std::tuple<bool, uint8_t, bool>>> events;  // frame -> (press, bits, port2)
};

// Lines of another form, such as the heading and the remarks, are passed over. A RESET line does
// match the pattern, but it has no entry in bits and at() would throw, so this suits scripts made
// of button lines.
Replay parse_script(const std::string& text) {
  static const std::regex line(R"re(  \{ frame = (\d+), (press|release) = "([A-Z+]+)"(, port = 2)? \},)re");
  static const std::map<std::string, uint8_t> bits = {{"A", 1},   {"B", 2},     {"SELECT", 4}, {"START", 8},
                                                      {"UP", 16}, {"DOWN", 32}, {"LEFT", 64},  {"RIGHT", 128}};
  Replay r;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    uint8_t mask = 0;
    std::istringstream names(m[3].str());
    // Splits the names at "+", so "A+START" gives 1 | 8 = 9.
    for (std::string n; std::getline(names, n, '+');) mask |= bits.at(n);
    r.events[std::stoull(m[1].str())].emplace_back(m[2] == "press", mask, m[4].matched);
  }
  return r;
}

// The whole session: battery RAM survives closing and reopening; a saved
// state replays the same frames; rewinding and replaying gives the same
// frames; the recorded input script replays to the same final picture.
TEST(WholeSession, BatteryStateRewindAndRecordingAgree) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const fs::path rom = rom_copy("session-battery", "whole", "quest.nes");
  const fs::path sav = rom.parent_path() / "quest.sav";
  const fs::path script = rom.parent_path() / "quest-input.toml";
  auto input = [](int i) -> uint8_t {
    static constexpr uint8_t kSeq[] = {0, kA, kA | kRight, kRight, 0, kStart, kB, 0};
    // Each entry is held for 11 frames and the pattern repeats after 88. Index 25 gives 25 / 11 =
    // 2, which is A with RIGHT.
    return kSeq[(i / 11) % 8];
  };

  // First run, recorded from a fresh boot.
  std::vector<uint8_t> battery_ram;
  uint64_t final_hash = 0;
  {
    Session s = open_quiet(rom);
    s.recorder.emplace(script);
    testing::internal::CaptureStdout();
    play(s, 0, 240, input);
    final_hash = frame_hash(s.nes);
    battery_ram = s.nes.bus.board->board().prg_ram;
    save_battery(s);  // what ending the game does
    // Destroying the recorder writes the script, which has to happen while the output is still
    // being captured.
    s.recorder.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("save written: " + sav.string()), std::string::npos) << out;
    EXPECT_NE(out.find("input recorded: " + script.string()), std::string::npos) << out;
  }
  ASSERT_NE(battery_ram[1], 0);  // the game counted button changes

  // Reopened: the RAM is back.
  Session s = open_quiet(rom);
  // Longer than all the frames played below, so no autosave comes due among them.
  s.autosave_interval = 100000;
  EXPECT_EQ(s.nes.bus.board->board().prg_ram, battery_ram);

  // A saved state replays the same 120 frames.
  play(s, 0, 30, input);
  const std::vector<uint8_t> slot = s.nes.save_state();
  std::vector<uint64_t> first;
  for (int i = 30; i < 150; ++i) {
    press(s, input(i));
    run_frame(s);
    first.push_back(frame_hash(s.nes));
  }
  ASSERT_TRUE(s.nes.load_state(slot));
  // Loading also brings back the buttons stored in the state, so the session's own are put over
  // them.
  s.reapply_inputs();
  for (int i = 30; i < 150; ++i) {
    press(s, input(i));
    run_frame(s);
    ASSERT_EQ(frame_hash(s.nes), first[static_cast<size_t>(i - 30)]) << "frame " << i;
  }

  // Rewinding 60 frames and playing on gives the same frames again.
  s.rewind_history.set_capacity(300);
  std::vector<uint64_t> played;
  for (int i = 150; i < 250; ++i) {
    press(s, input(i));
    run_frame(s);
    played.push_back(frame_hash(s.nes));
  }
  for (int k = 1; k <= 30; ++k) {
    // As each step shows one frame again, it gets that frame's own buttons: input(247) for the
    // first, which shows the picture after frame 248.
    press(s, input(250 - 2 * k - 1));
    rewind_step(s);
  }
  // Thirty steps of two frames lead from 250 back to 190. The picture after 190 frames was stored
  // for index 189, which is entry 189 - 150 = 39.
  ASSERT_EQ(frame_hash(s.nes), played[250 - 60 - 150 - 1]);
  for (int i = 190; i < 250; ++i) {
    press(s, input(i));
    run_frame(s);
    ASSERT_EQ(frame_hash(s.nes), played[static_cast<size_t>(i - 150)]) << "frame " << i;
  }

  // The script replayed from blank RAM ends on the recorded picture.
  const std::vector<uint8_t> script_bytes = read_bytes(script);
  const Replay replay = parse_script(std::string(script_bytes.begin(), script_bytes.end()));
  ASSERT_FALSE(replay.events.empty());
  // A bare machine without a session, so the script is the one source of its input.
  base::Result<nes::Nes> fresh = nes::Nes::from_path(rom.string());
  ASSERT_TRUE(fresh);
  // The recording began with a fresh boot, so leftover RAM would send the replay another way.
  std::fill(fresh->bus.board->board_mut().prg_ram.begin(), fresh->bus.board->board_mut().prg_ram.end(), 0);
  uint8_t port1 = 0, port2 = 0;
  for (uint64_t frame = 0; frame < 240; ++frame) {
    // Changes go in before the frame is stepped, because a script line names the first frame that
    // runs with the new buttons.
    if (auto it = replay.events.find(frame); it != replay.events.end()) {
      for (auto [is_press, bits, is_port2] : it->second) {
        uint8_t& port = is_port2 ? port2 : port1;
        // Buttons that a line does not name keep their state: with A and START held as 0x09,
        // releasing START leaves 0x01.
        port = is_press ? static_cast<uint8_t>(port | bits) : static_cast<uint8_t>(port & ~bits);
      }
    }
    fresh->bus.controllers.pads = {port1, port2, 0, 0};
    fresh->step_frame();
    // Nothing plays this sound, so it is dropped at each frame and does not collect.
    fresh->discard_samples();
  }
  EXPECT_EQ(frame_hash(*fresh), final_hash);
}

// Save slot 3, play on, load slot 3: the next 120 frames are the same again,
// with the player's current buttons put back over the slot's.
TEST(SessionSlots, LoadedSlotReplaysTheSameFrames) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const fs::path rom = rom_copy("session-battery", "slots", "quest.nes");
  Session s = open_quiet(rom);
  s.autosave_interval = 100000;
  s.recorder.emplace(rom.parent_path() / "script.toml");
  auto input = [](int i) -> uint8_t { return static_cast<uint8_t>((i / 13) % 2 ? kA | kRight : kB); };
  play(s, 0, 30, input);
  capture_state(s, 3, SlotSaveTold::Line);
  // The list counts from 0, so slot 3 is entry 2.
  ASSERT_TRUE(s.slot_list[2]) << "save failed";
  EXPECT_EQ(s.slot_list[2]->frames, s.nes.frame_count());
  std::vector<uint64_t> first;
  for (int i = 30; i < 150; ++i) {
    press(s, input(i));
    run_frame(s);
    first.push_back(frame_hash(s.nes));
  }
  press(s, input(30));
  testing::internal::CaptureStderr();
  auto loaded = apply_loaded_state(s, 3);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(s.nes.bus.controllers.pads[0], input(30));
  // The frame named is 150, the 30 + 120 frames run since opening, although the load has just put
  // the machine itself back to the moment of the save.
  EXPECT_EQ(err, "record-input: a save state was loaded at frame 150; the replay will differ from here\n");
  for (int i = 30; i < 150; ++i) {
    press(s, input(i));
    run_frame(s);
    ASSERT_EQ(frame_hash(s.nes), first[static_cast<size_t>(i - 30)]) << "frame " << i;
  }

  auto missing = apply_loaded_state(s, 5);
  ASSERT_FALSE(missing);
  // A slot that holds nothing has an error kind of its own, so callers can tell it from a file
  // that fails to load.
  EXPECT_EQ(missing.error().kind, trellis::SlotError::Kind::Empty);
  s.recorder->armed = false;
}

TEST(SessionSlots, ResumeWithoutPointReportsAndUnpauses) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  Session s = open_quiet(rom_copy("session-battery", "resume-missing", "quest.nes"));
  s.paused = true;
  // One value for each pixel of a 256 x 240 picture, 61440 in all.
  s.resume_offer = std::vector<uint16_t>(61440, 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  resume_from_point(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "resume: empty slot\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "COULDN'T RESUME\n");
  // The offer is dropped and the pause left even when resuming fails, so the player is not held at
  // a prompt that cannot work.
  EXPECT_FALSE(s.paused);
  EXPECT_FALSE(s.resume_offer);

  capture_state(s, 9, SlotSaveTold::ResumePoint);
  // Moves the game away from the saved moment, so that resuming has something to go back from.
  play(s, 0, 20, [](int) { return kA; });
  testing::internal::CaptureStdout();
  resume_from_point(s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "RESUMED\n");
  EXPECT_FALSE(s.slot_list[7]);  // the resume point is no slot of the list
}

// Both messages are printed, but one toast is held at a time and the later takes the place of the
// earlier.
TEST(SessionCommands, ToastsPrintAndReplace) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  Session s = open_quiet(rom_copy("session-battery", "toasts", "game.nes"));
  testing::internal::CaptureStdout();
  set_toast_str(s, "RESET");
  set_toast(s, "SAVED TO SLOT 3");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "RESET\nSAVED TO SLOT 3\n");
  ASSERT_TRUE(s.toast);
  EXPECT_EQ(s.toast->text, "SAVED TO SLOT 3");
}

TEST(SessionCommands, OverlayMessageIsShortened) {
  PauseOverlay overlay;
  const auto now = SessionClock::now();
  set_overlay_message(overlay, std::string(38, 'X'), now);
  EXPECT_EQ(overlay.message->text, std::string(38, 'X'));
  set_overlay_message(overlay, "SAVE FAILED: " + std::string(37, 'Y'), now);
  // The text has 13 + 37 = 50 characters. It is cut to 13 + 24 = 37 and the ellipsis makes 38, the
  // longest length left whole above. The limit counts characters, as the ellipsis alone takes
  // three bytes in UTF-8.
  EXPECT_EQ(overlay.message->text, "SAVE FAILED: " + std::string(24, 'Y') + "\u2026");
  EXPECT_EQ(overlay.message->set_at, now);
}

TEST(SessionCommands, LeavePauseRestartsClocksOnlyWhenPaused) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  Session s = open_quiet(rom_copy("session-battery", "pause", "game.nes"));
  // Any count other than 0 would do: it shows whether the clocks were restarted.
  s.fps_frames = 5;
  leave_pause(s);
  EXPECT_EQ(s.fps_frames, 5u);
  s.paused = true;
  leave_pause(s);
  EXPECT_FALSE(s.paused);
  EXPECT_EQ(s.fps_frames, 0u);
}

TEST(SessionCommands, WindowTitleShowsStateMarks) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  Session s = open_quiet(rom_copy("session-battery", "title", "Quest.nes"));
  s.measured_fps = 60.0988;
  // The speed is rounded to one decimal, 60.0988 to 60.1, and the sound mark follows because the
  // session has no audio output.
  EXPECT_EQ(window_title(s), "Quest [" + s.crc_text + "] - 60.1 fps - no audio");
  s.paused = true;
  EXPECT_EQ(window_title(s), "Quest [" + s.crc_text + "] - 60.1 fps [PAUSED] - no audio");
  s.paused = false;
  s.fast_forward = true;
  EXPECT_EQ(window_title(s), "Quest [" + s.crc_text + "] - 60.1 fps [FF] - no audio");
}

TEST(SessionInputs, ReapplyPutsPlayerInputOverLoadedState) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  Session s = open_quiet(rom_copy("session-battery", "inputs", "game.nes"));
  s.buttons = {kA, kB, kStart, kRight};
  s.four_score = true;
  s.zapper_x = 10;
  s.zapper_y = 20;
  s.zapper_trigger = 1;
  s.reapply_inputs();
  const nes::Controllers& c = s.nes.bus.controllers;
  EXPECT_EQ(c.pads, (std::array<uint8_t, 4>{kA, kB, kStart, kRight}));
  EXPECT_TRUE(c.four_player);
  ASSERT_TRUE(c.light_gun);
  EXPECT_EQ(*c.light_gun, (nes::LightGun{10, 20, true}));
  // Two ports are packed into one number, port 1 in the low byte: 0x01 | 0x02 << 8 = 0x0201. The
  // third and fourth pads are not part of it.
  EXPECT_EQ(s.applied_buttons, kA | (kB << 8));
  s.zapper_trigger = 2;
  s.reapply_inputs();
  // A trigger value of 2 takes the light gun away altogether, where 1 gave a gun with its trigger
  // pulled.
  EXPECT_FALSE(s.nes.bus.controllers.light_gun);
}

}  // namespace
}  // namespace larkspire::session_run_test

namespace larkspire::session_run_test {
namespace {

using namespace testing_support;

// The controller holds one session at a time: a new one replaces the old,
// whose input script is written as it goes.
TEST(SessionLifetime, ReplacedSessionWritesItsScript) {
  SKIP_WITHOUT_ASM_ROM("session-battery");
  const fs::path rom = rom_copy("session-battery", "lifetime", "quest.nes");
  std::optional<Session> game;
  game = open_quiet(rom);
  game->recorder.emplace(rom.parent_path() / "first.toml");
  // The optional already holds a session, so this assigns over it, and the recorder of the old
  // session must write its script on the way.
  game = open_quiet(rom);
  // Checked while the new session is still alive, so the file comes from the replacement and not
  // from the end of the test.
  EXPECT_TRUE(fs::exists(rom.parent_path() / "first.toml"));
  EXPECT_FALSE(game->recorder);
}

}  // namespace
}  // namespace larkspire::session_run_test
