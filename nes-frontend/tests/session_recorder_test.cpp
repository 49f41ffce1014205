/*
 * Checks how button states become the lines of an input script and when that script reaches the
 * disk. Button changes and resets gather in the recorder's steps and remarks in its notes, all in
 * memory; the file is written when the recorder is destroyed or another is assigned over it. Tests
 * that look at the lines alone clear armed, which keeps that write from happening. Tests of the
 * write let an inner block end first, then read the file and the captured output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session/input_recorder.h"

namespace larkspire::session_recorder_test {
namespace {

namespace fs = std::filesystem;

// Empties the folder first, so a script left by an earlier run cannot pass for one written now.
fs::path scratch_dir(const std::string& name) {
  fs::path dir = fs::path(NES_FRONTEND_TEST_OUTPUT_DIR) / "recorder" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Reads in binary mode so the comparison is byte for byte. A file that cannot be opened gives an
// empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

constexpr uint8_t A = 0x01, B = 0x02, START = 0x08;

struct ButtonsCase {
  const char* name;
  std::vector<std::pair<uint64_t, uint16_t>> frames;  // frame, ports 1|2<<8
  std::vector<std::string> steps;
};

class RecordButtons : public testing::TestWithParam<ButtonsCase> {};

// Each call is compared with the buttons of the call before, and a line is added for what changed.
// Within one frame port 1 comes before port 2, and on a port the release comes before the press.
TEST_P(RecordButtons, LogsChangesInOrder) {
  InputRecorder r(scratch_dir("unused") / "never.toml");
  r.armed = false;
  for (auto [frame, buttons] : GetParam().frames) record_buttons(r, frame, buttons);
  EXPECT_EQ(r.steps, GetParam().steps);
}

// In the first case frames 1 and 121 repeat the buttons before them and add nothing, while frame
// 200 lets go of both in one line. B << 8 is 0x0200, which is B on port 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordButtons,
    testing::Values(ButtonsCase{"hold_then_start_then_release_both",
                                {{0, A}, {1, A}, {120, A | START}, {121, A | START}, {200, 0}},
                                {"  { frame = 0, press = \"A\" },", "  { frame = 120, press = \"START\" },",
                                 "  { frame = 200, release = \"A+START\" },"}},
                    ButtonsCase{"swap_a_for_b",
                                {{3, A}, {4, B}},
                                {"  { frame = 3, press = \"A\" },", "  { frame = 4, release = \"A\" },",
                                 "  { frame = 4, press = \"B\" },"}},
                    ButtonsCase{
                        "port2_carries_suffix",
                        {{7, uint16_t(B << 8)}, {8, uint16_t(A | (A << 8))}},
                        {"  { frame = 7, press = \"B\", port = 2 },", "  { frame = 8, press = \"A\" },",
                         "  { frame = 8, release = \"B\", port = 2 },", "  { frame = 8, press = \"A\", port = 2 },"}},
                    ButtonsCase{"no_change_no_line", {{0, 0}, {1, 0}}, {}}),
    [](const testing::TestParamInfo<ButtonsCase>& info) { return info.param.name; });

// A reset takes its place in the same list and leaves the held buttons alone: A, pressed at 10, is
// still released at 301.
TEST(InputRecorder, ResetLineSitsAmongButtonLines) {
  InputRecorder r("unused");
  r.armed = false;
  record_buttons(r, 10, A);
  log_reset(r, 300);
  record_buttons(r, 301, 0);
  EXPECT_EQ(r.steps,
            (std::vector<std::string>{"  { frame = 10, press = \"A\" },", "  { frame = 300, press = \"RESET\" },",
                                      "  { frame = 301, release = \"A\" },"}));
}

// Ten remarks arrive for frames 100 to 109 and the first eight are taken, so 107 is the last frame
// warned about and 108 and 109 leave no trace.
TEST(InputRecorder, KeepsEightNotesAndWarnsForEach) {
  InputRecorder r("unused");
  r.armed = false;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) log_replay_note(r, 100 + i, "a save state was loaded");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.notes.size(), 8u);
  EXPECT_EQ(r.notes[0], "# frame 100: a save state was loaded, so the replay differs from the session after it");
  size_t lines = 0;
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, 8u);
  EXPECT_NE(err.find("record-input: a save state was loaded at frame 107; the replay will differ from here\n"),
            std::string::npos);
  EXPECT_EQ(err.find("frame 108"), std::string::npos);
}

TEST(InputRecorder, ReleaseWritesScriptOnce) {
  const fs::path path = scratch_dir("release") / "script.toml";
  testing::internal::CaptureStdout();
  {
    // Both recorders are gone when this block ends, so the captured line and the file show what
    // the two of them wrote together. The remark is not counted as a step.
    InputRecorder r(path);
    record_buttons(r, 0, A);
    log_replay_note(r, 5, "rewound");
    InputRecorder moved(std::move(r));  // only the new owner writes
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "input recorded: " + path.string() + " (1 steps)\n");
  EXPECT_EQ(slurp(path),
            "# Recorded by larkspire --record-input; replay with playcheck --input.\n"
            "# frame 5: rewound, so the replay differs from the session after it\n"
            "steps = [\n"
            "  { frame = 0, press = \"A\" },\n"
            "]\n");
}

// Replacing a recorder writes the old one's script; the new one writes its
// own once, when released.
TEST(InputRecorder, AssignmentWritesTheReplacedScript) {
  const fs::path dir = scratch_dir("assign");
  testing::internal::CaptureStdout();
  {
    InputRecorder a(dir / "a.toml");
    InputRecorder b(dir / "b.toml");
    record_buttons(b, 2, B);
    // The script of a, with 0 steps, is written at this moment. The steps and path of b move into
    // a, so b.toml appears when a is destroyed, and the emptied b adds nothing.
    a = std::move(b);
    EXPECT_TRUE(fs::exists(dir / "a.toml"));
    EXPECT_FALSE(fs::exists(dir / "b.toml"));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "input recorded: " + (dir / "a.toml").string() +
                     " (0 steps)\ninput recorded: " + (dir / "b.toml").string() + " (1 steps)\n");
}

// Without remarks there is no line for them: the heading and an empty list are the whole file.
TEST(InputRecorder, EmptyRecordingWritesThreeLines) {
  const fs::path path = scratch_dir("empty") / "script.toml";
  testing::internal::CaptureStdout();
  { InputRecorder r(path); }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "input recorded: " + path.string() + " (0 steps)\n");
  EXPECT_EQ(slurp(path), "# Recorded by larkspire --record-input; replay with playcheck --input.\nsteps = [\n]\n");
}

TEST(InputRecorder, UnwritablePathIsReported) {
  // A folder in place of the script file.
  const fs::path path = scratch_dir("blocked") / "script.toml";
  // The recorder is written on destruction, where no error can be returned, so the failure is
  // looked for on standard error.
  fs::create_directories(path);
  testing::internal::CaptureStderr();
  { InputRecorder r(path); }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("record-input: writing " + path.string() + ": ", 0), 0u) << err;
}

}  // namespace
}  // namespace larkspire::session_recorder_test
