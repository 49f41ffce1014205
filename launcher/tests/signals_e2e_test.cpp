// What a real machine does to a running game, through the real program: a
// reader of its output that quits early (`larkspire game.nes | head -1`),
// a terminal that is closed under it (SIGHUP), and another instance that
// holds the settings folder while this one saves at its end. Each run still
// ends as a normal quit does: exit 0 with the resume point, the battery
// save and the window size written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/test_files.h"
#include "x_harness.h"

namespace larkspire::signals_e2e_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::test::TempDir;
using base::test::write_file;
using xtest::ProgramRun;
using xtest::slurp;
using xtest::wait_for;

// Where the program's standard output and error go: files, or one pipe
// whose reader quits during play, as `head` does.
enum class Output { Files, Pipe };
// How the run is ended: as closing the window does, or as closing the
// terminal does.
enum class End { CloseWindow, HangUp };

// The program with both outputs on `pipe_fd`, or in files; signals as a
// program usually finds them, whatever the test runner's are.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int pipe_fd, const fs::path& out,
            const fs::path& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pipe_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, pipe_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, pipe_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Everything waiting in a pipe that does not block.
void drain(int fd, std::string& into) {
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<std::size_t>(n));
}

TEST(Signals, ARunEndsAsANormalQuitWhateverHappensToItsOutput) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  if (!fs::exists(stress)) GTEST_SKIP() << "our test ROM " << stress << " was not assembled (ca65 missing)";
  struct Case {
    const char* name;
    Output output;
    End end;
    bool folder_held;  // another instance holds the settings folder meanwhile
  };
  const Case cases[] = {
      {"a reader of the output that quits, then the window closed", Output::Pipe, End::CloseWindow, false},
      {"the terminal closed", Output::Files, End::HangUp, false},
      {"the terminal closed and its output gone", Output::Pipe, End::HangUp, false},
      {"the terminal closed while another instance writes settings", Output::Files, End::HangUp, true},
  };
  constexpr std::string_view kWaitLine = "waiting for another Larkspire to finish writing settings.toml\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path games = dir.path / "games", config = dir.path / "config" / "larkspire";
    const fs::path rom = games / "stress.nes";
    fs::create_directories(games);
    fs::copy_file(stress, rom);
    // A battery save after every frame: its file shows that the game runs.
    write_file(config / "settings.toml", "autosave_frames = 1\n");
    const std::vector<std::string> env = {"HOME=" + dir.path.string(),
                                          "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
                                          "XDG_DATA_HOME=" + (dir.path / "data").string(),
                                          "SDL_VIDEODRIVER=offscreen",
                                          "SDL_AUDIODRIVER=dummy",
                                          "PATH=/usr/bin:/bin"};
    int ends[2] = {-1, -1};
    if (c.output == Output::Pipe) {
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    }
    ProgramRun run;
    run.out = dir.path / "out.txt";
    run.err = dir.path / "err.txt";
    run.pid = spawn({LARKSPIRE_BIN, rom.string(), "--no-resume"}, env, ends[1], run.out, run.err);
    ASSERT_GT(run.pid, 0);
    if (ends[1] >= 0) ::close(ends[1]);

    // Playing: the window is open and a frame has been saved.
    std::string piped;
    const bool playing = wait_for([&] {
      if (ends[0] >= 0) drain(ends[0], piped);
      const std::string out = ends[0] >= 0 ? piped : slurp(run.out);
      return out.find("window: ") != std::string::npos && fs::exists(games / "stress.sav");
    });
    ASSERT_TRUE(playing) << piped << slurp(run.out) << slurp(run.err);
    if (ends[0] >= 0) {
      ::close(ends[0]);
      ends[0] = -1;
    }
    int held = -1;
    if (c.folder_held) {
      held = ::open(config.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    ::kill(run.pid, c.end == End::HangUp ? SIGHUP : SIGTERM);
    if (c.folder_held) {
      // The save at the end waits for the lock, and says so after a second.
      EXPECT_TRUE(wait_for([&] { return slurp(run.err).find(kWaitLine) != std::string::npos; })) << slurp(run.err);
      ::close(held);
    }
    ASSERT_TRUE(run.exited(40s)) << "still running";
    EXPECT_EQ(run.code, 0) << slurp(run.err);
    EXPECT_TRUE(fs::exists(games / "stress.s9.state")) << "no resume point";
    EXPECT_TRUE(fs::exists(games / "stress.sav"));
    EXPECT_NE(slurp(config / "settings.toml").find("\nwindow = ["), std::string::npos) << "no window size";
    if (c.output == Output::Files) {
      EXPECT_NE(slurp(run.out).find("\nexit after "), std::string::npos) << slurp(run.out);
      EXPECT_EQ(slurp(run.err).find(kWaitLine) != std::string::npos, c.folder_held) << slurp(run.err);
    }
  }
}

}  // namespace
}  // namespace larkspire::signals_e2e_test
