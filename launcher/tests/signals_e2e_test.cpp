// What a real machine does to a running game, through the real program: a
// reader of its output that quits early (`larkspire game.nes | head -1`)
// or never reads (a pipe, a socket, a stalled or stopped terminal),
// standard streams closed by a launcher or full, a terminal that is closed
// under it (SIGHUP), another instance that holds a
// shared folder while this one starts or saves at its end, and files that
// can't be written at the end. Each run still ends as a normal quit does,
// with the game's own files written first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/full_disk.h"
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

// Where one of the program's standard streams goes: a file, a descriptor
// of this process, or nowhere (closed, as `>&-` leaves it).
struct Stream {
  fs::path file;
  int fd = -1;
  bool closed = false;
};

// The program with its outputs as given (standard input /dev/null); signals
// as a program usually finds them, whatever the test runner's are.
pid_t spawn(const std::vector<std::string>& args, std::vector<std::string> env, const Stream& out, const Stream& err) {
  xtest::add_leak_check_env(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  int target = 1;
  for (const Stream* s : {&out, &err}) {
    if (s->closed) {
      posix_spawn_file_actions_addclose(&fa, target);
    } else if (s->fd >= 0) {
      posix_spawn_file_actions_adddup2(&fa, s->fd, target);
    } else {
      posix_spawn_file_actions_addopen(&fa, target, s->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    ++target;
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
    // A battery save every half second: its file shows that the game runs,
    // and once it is removed, the next one on the disk is the end's.
    write_file(config / "settings.toml", "autosave_frames = 30\n");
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
    run.pid = spawn({LARKSPIRE_BIN, rom.string(), "--no-resume"}, env, {run.out, ends[1]}, {run.err, ends[1]});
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
    // Frames have run since the first battery save: the game's RAM has
    // changed again, which the end saves.
    std::this_thread::sleep_for(100ms);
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
    fs::remove(games / "stress.sav");
    ::kill(run.pid, c.end == End::HangUp ? SIGHUP : SIGTERM);
    if (c.folder_held) {
      // The save at the end waits for the lock, and says so after a second;
      // the game's own files need none, and are on the disk before it.
      EXPECT_TRUE(wait_for([&] { return slurp(run.err).find(kWaitLine) != std::string::npos; })) << slurp(run.err);
      EXPECT_TRUE(fs::exists(games / "stress.s9.state")) << "the resume point waits for settings.toml";
      EXPECT_TRUE(fs::exists(games / "stress.sav")) << "the battery save waits for settings.toml";
      ::close(held);
    }
    ASSERT_TRUE(run.exited(40s)) << "still running";
    EXPECT_EQ(run.code, 0) << slurp(run.err);
    EXPECT_TRUE(fs::exists(games / "stress.s9.state")) << "no resume point";
    EXPECT_TRUE(fs::exists(games / "stress.sav")) << "no battery save from the end";
    EXPECT_NE(slurp(config / "settings.toml").find("\nwindow = ["), std::string::npos) << "no window size";
    if (c.output == Output::Files) {
      EXPECT_NE(slurp(run.out).find("\nexit after "), std::string::npos) << slurp(run.out);
      EXPECT_EQ(slurp(run.err).find(kWaitLine) != std::string::npos, c.folder_held) << slurp(run.err);
    }
  }
}

// A home of its own for one run: our battery test ROM under games/, a
// battery save every half second (its file shows that the game runs, and
// once removed, the next one on the disk is the end's).
struct Home {
  TempDir dir;
  fs::path games = dir.path / "games";
  fs::path config = dir.path / "config" / "larkspire";
  fs::path data_home = dir.path / "data";
  fs::path rom = games / "stress.nes";
  bool every_frame = false;
  ProgramRun run;

  void make(const fs::path& stress) {
    fs::create_directories(games);
    fs::copy_file(stress, rom);
    write_file(config / "settings.toml", "autosave_frames = 30\n");
    run.out = dir.path / "out.txt";
    run.err = dir.path / "err.txt";
  }
  std::vector<std::string> env(const std::string& display) const {
    std::vector<std::string> all = {"HOME=" + dir.path.string(), "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
                                    "XDG_DATA_HOME=" + data_home.string(), "SDL_AUDIODRIVER=dummy",
                                    "PATH=/usr/bin:/bin"};
    all.push_back(display.empty() ? "SDL_VIDEODRIVER=offscreen" : "DISPLAY=" + display);
    return all;
  }
  // Frames have run since the first battery save: the game's RAM has
  // changed again, which the end saves.
  bool playing() const {
    const bool saved = wait_for([&] { return fs::exists(games / "stress.sav"); });
    std::this_thread::sleep_for(100ms);
    return saved;
  }
  // Ends the run as closing the window does, the last battery save removed
  // so that the end's own shows. A game saved at every frame has nothing
  // left for the end to save but its resume point: its last save stays.
  void quit() {
    if (!every_frame) fs::remove(games / "stress.sav");
    ::kill(run.pid, SIGTERM);
  }
  bool end_saved() const { return fs::exists(games / "stress.sav") && fs::exists(games / "stress.s9.state"); }
  // The game deep in folders with long names, saved at every frame: each
  // frame prints a line of some 2 KB ("save written: {path}").
  void flood(const fs::path& stress) {
    games = dir.path / "games";
    for (int depth = 0; depth < 8; ++depth) games /= std::string(240, static_cast<char>('a' + depth));
    rom = games / "stress.nes";
    make(stress);
    write_file(config / "settings.toml", "autosave_frames = 1\n");
    every_frame = true;
  }
  // Waits until the battery save has been written `times` times more: the
  // game plays on, and has printed a line for each.
  bool saves_again(int times) const {
    int seen = 0;
    struct stat last {};
    return wait_for([&] {
      struct stat now {};
      if (::stat((games / "stress.sav").c_str(), &now) == 0 &&
          (now.st_ino != last.st_ino || now.st_mtim.tv_sec != last.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != last.st_mtim.tv_nsec)) {
        ++seen;
        last = now;
      }
      return seen > times;
    });
  }
};

// A full pipe or socket that nobody reads, as a paused terminal or an
// unscrolled `less` is: the writer's end blocks as usual.
bool fill(int read_fd, int write_fd) {
  if (::fcntl(write_fd, F_SETFL, O_NONBLOCK) != 0) return false;
  const std::string block(4096, 'x');
  while (::write(write_fd, block.data(), block.size()) > 0) {
  }
  return errno == EAGAIN && ::fcntl(write_fd, F_SETFL, 0) == 0 && read_fd >= 0;
}

// Whatever standard output and error are (closed by the launcher, a pipe,
// a socket or a terminal nobody reads, a terminal stopped with Ctrl-S, a
// full device), a run neither hangs nor lets its lines go astray: a game
// plays on whatever it prints and quits on SIGTERM with its files saved,
// and a windowless run whose result is lost says so and fails.
TEST(Streams, ARunNeverHangsOnItsStandardStreams) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  if (!fs::exists(stress)) GTEST_SKIP() << "our test ROM " << stress << " was not assembled (ca65 missing)";
  const std::optional<fs::path> xvfb = xtest::find_tool("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
  TempDir server_dir;
  xtest::XServer x;
  ASSERT_TRUE(x.start(*xvfb, server_dir.path)) << "Xvfb did not start";

  enum class Run { Game, Headless, Bench };
  // A terminal's stream is both standard output and error, as in a
  // terminal session; the terminal nobody reads is an ssh session whose
  // link stalls, or a frozen terminal window.
  enum class To { File, Closed, UnreadPipe, UnreadSocket, UnreadTerminal, StoppedTerminal, Full };
  struct Case {
    const char* name;
    Run run;
    To out, err;
    bool data_blocked;  // a warning to print once the window is open: no icon
    int code;
    std::string_view said;  // on standard error
  };
  constexpr std::string_view kNotWritten = "error: the result could not be written to standard output\n";
  constexpr std::string_view kNotRead =
      "warning: standard output is not being read: its lines are dropped until it is\n";
  const Case cases[] = {
      {"standard output closed", Run::Game, To::Closed, To::File, false, 0, ""},
      {"standard error closed, with a warning", Run::Game, To::File, To::Closed, true, 0, ""},
      {"standard output into a pipe nobody reads", Run::Game, To::UnreadPipe, To::File, false, 0, kNotRead},
      {"standard output into a socket nobody reads", Run::Game, To::UnreadSocket, To::File, false, 0, kNotRead},
      {"a terminal nobody reads", Run::Game, To::UnreadTerminal, To::UnreadTerminal, false, 0, ""},
      {"a terminal stopped with Ctrl-S", Run::Game, To::StoppedTerminal, To::StoppedTerminal, false, 0, ""},
      {"--headless, standard output full", Run::Headless, To::Full, To::File, false, 2, kNotWritten},
      {"--bench, standard output full", Run::Bench, To::Full, To::File, false, 2, kNotWritten},
      {"--headless, standard output closed", Run::Headless, To::Closed, To::File, false, 2, kNotWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool terminal = c.out == To::UnreadTerminal || c.out == To::StoppedTerminal;
    const bool unread = terminal || c.out == To::UnreadPipe || c.out == To::UnreadSocket;
    Home home;
    // A stream nobody reads gets far more than it and the program's
    // writer hold.
    if (unread) {
      home.flood(stress);
    } else {
      home.make(stress);
    }
    if (c.data_blocked) {
      // The data folder lies under a file: nothing is written there.
      write_file(home.dir.path / "blocked", "");
      home.data_home = home.dir.path / "blocked" / "data";
    }
    // The reader's end, which nobody reads, and the program's.
    int ends[2] = {-1, -1};
    if (c.out == To::UnreadPipe) {
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    }
    if (c.out == To::UnreadSocket) {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    }
    if (c.out == To::UnreadPipe || c.out == To::UnreadSocket) {
      ASSERT_TRUE(fill(ends[0], ends[1]));
    }
    if (terminal) {
      ASSERT_EQ(::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr), 0);
      ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
      ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    }
    const auto stream = [&](To to, const fs::path& file) {
      if (to == To::Closed) return Stream{{}, -1, true};
      if (to == To::Full) return Stream{"/dev/full"};
      if (to != To::File) return Stream{{}, ends[1]};
      return Stream{file};
    };
    std::vector<std::string> args = {LARKSPIRE_BIN};
    if (c.run == Run::Game) args.insert(args.end(), {home.rom.string(), "--no-resume"});
    if (c.run == Run::Headless) args.insert(args.end(), {"--headless", home.rom.string(), "--frames", "30"});
    if (c.run == Run::Bench) args.insert(args.end(), {"--bench", "30", home.rom.string()});
    ProgramRun& run = home.run;
    run.pid = spawn(args, home.env(x.display), stream(c.out, run.out), stream(c.err, run.err));
    ASSERT_GT(run.pid, 0);
    if (c.run == Run::Game) {
      EXPECT_TRUE(home.playing()) << "no frame ran\n" << slurp(run.err);
      // As Ctrl-S does: the terminal's output stops.
      if (c.out == To::StoppedTerminal) {
        EXPECT_EQ(::tcflow(ends[1], TCOOFF), 0);
      }
      if (unread) {
        EXPECT_TRUE(home.saves_again(100)) << "no frame ran once the stream was full\n" << slurp(run.err);
      }
      home.quit();
    }
    const bool ended = run.exited(20s);
    for (const int end : ends) ::close(end);
    if (!ended) {
      ADD_FAILURE() << "still running\n" << slurp(run.err);
      continue;
    }
    EXPECT_EQ(run.code, c.code) << slurp(run.err);
    if (c.run == Run::Game) {
      EXPECT_TRUE(home.end_saved()) << slurp(run.err);
      EXPECT_NE(slurp(home.config / "settings.toml").find("\nwindow = ["), std::string::npos) << "no window size";
    }
    if (c.err == To::File) {
      const std::string err = slurp(run.err);
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
      if (unread) {
        EXPECT_NE(err.find(" lines of standard output lost: it was not read in time\n"), std::string::npos) << err;
      }
    }
  }
}

// Holds a folder's lock as another instance does while it writes, or a
// stopped one would, until the record goes.
struct HeldFolder {
  int fd = -1;
  bool take(const fs::path& folder) {
    fs::create_directories(folder);
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  }
  ~HeldFolder() {
    if (fd >= 0) ::close(fd);
  }
};

// The end of a run: the game's own files come first and their loss fails
// the run; a signal during any wait for another instance's lock ends the
// run as a quit does; a shared file that could not be written is tried
// again at the end.
TEST(Signals, TheEndSavesTheGameFirstAndEndsOnASignalDuringALockWait) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  if (!fs::exists(stress)) GTEST_SKIP() << "our test ROM " << stress << " was not assembled (ca65 missing)";
  enum class Scene {
    SecondSignalInEndWait,  // the end waits for settings.toml; another signal
    SignalInStartWait,      // start-up waits for recent.toml; a signal
    GameFolderGone,         // the game's files can't be written at the end
    DataFolderBack,         // recent.toml could not be written at the start
  };
  struct Case {
    const char* name;
    Scene scene;
    int code;
    std::string_view said;  // on standard error
  };
  const Case cases[] = {
      {"a second signal while the end waits for another instance", Scene::SecondSignalInEndWait, 0,
       "warning: settings not saved: locking "},
      {"a signal while start-up waits for another instance", Scene::SignalInStartWait, 0,
       ": quitting while another Larkspire holds the folder\n"},
      {"the game's folder gone before the end", Scene::GameFolderGone, 2, "resume state: "},
      {"the data folder back before the end", Scene::DataFolderBack, 0, "recent games: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.make(stress);
    ProgramRun& run = home.run;
    const fs::path data = home.data_home / "larkspire";
    HeldFolder held;
    if (c.scene == Scene::SignalInStartWait) {
      ASSERT_TRUE(held.take(data));
    }
    if (c.scene == Scene::DataFolderBack) write_file(home.data_home, "a file where the folder goes");
    run.pid = spawn({LARKSPIRE_BIN, home.rom.string(), "--no-resume"}, home.env(""), {run.out}, {run.err});
    ASSERT_GT(run.pid, 0);
    const auto said = [&](std::string_view line) {
      return wait_for([&] { return slurp(run.err).find(line) != std::string::npos; });
    };
    if (c.scene == Scene::SignalInStartWait) {
      ASSERT_TRUE(said("waiting for another Larkspire to finish writing recent.toml\n")) << slurp(run.err);
      ::kill(run.pid, SIGTERM);
    } else {
      ASSERT_TRUE(home.playing()) << slurp(run.err);
      if (c.scene == Scene::GameFolderGone) fs::remove_all(home.games);
      if (c.scene == Scene::DataFolderBack) fs::remove(home.data_home);
      if (c.scene == Scene::SecondSignalInEndWait) {
        ASSERT_TRUE(held.take(home.config));
      }
      home.quit();
    }
    if (c.scene == Scene::SecondSignalInEndWait) {
      EXPECT_TRUE(said("waiting for another Larkspire to finish writing settings.toml\n")) << slurp(run.err);
      ::kill(run.pid, SIGTERM);
    }
    // Ended while the other instance still holds its folder.
    EXPECT_TRUE(run.exited(20s)) << "still running\n" << slurp(run.err);
    ::close(std::exchange(held.fd, -1));
    ASSERT_TRUE(run.pid < 0 || run.exited(20s)) << "still running once the folder is free";
    EXPECT_EQ(run.code, c.code) << slurp(run.err);
    EXPECT_NE(slurp(run.err).find(c.said), std::string::npos) << slurp(run.err);
    EXPECT_NE(slurp(run.out).find("\nexit after "), std::string::npos) << slurp(run.out);
    if (c.scene == Scene::SecondSignalInEndWait || c.scene == Scene::DataFolderBack) {
      EXPECT_TRUE(home.end_saved()) << slurp(run.err);
    }
    if (c.scene == Scene::SecondSignalInEndWait) {
      EXPECT_EQ(slurp(home.config / "settings.toml").find("\nwindow = ["), std::string::npos)
          << "settings.toml written without the lock";
    }
    if (c.scene == Scene::DataFolderBack) {
      EXPECT_NE(slurp(data / "recent.toml").find("stress.nes"), std::string::npos) << slurp(run.err);
    }
  }
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// `text` matched as it stands in a regular expression.
std::string literal(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// The number of the last frame presented, from LARKSPIRE_DEBUG_PRESENTS's
// lines ("present 123"); 0 before the first.
uint64_t last_present(const std::string& err) {
  const std::size_t at = err.rfind("present ");
  return at == std::string::npos ? 0 : std::strtoull(err.c_str() + at + 8, nullptr, 10);
}

// A battery save that fails at every frame (autosave_frames = 0, read as
// 1, on a full disk) says so once; the saves that fail the same way after
// it are counted, and the count is said when the failure changes (a
// folder put at the save's name), when it stops (the disk freed), or at
// the end.
TEST(Lines, AFailureAtEveryFrameIsSaidOnceThenCounted) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  if (!fs::exists(stress)) GTEST_SKIP() << "our test ROM " << stress << " was not assembled (ca65 missing)";
  enum class Then { StaysFull, Freed, FolderAtTheName };
  struct Case {
    const char* name;
    Then then;
    int code;  // the end's battery save fails on a disk still full
  };
  const Case cases[] = {
      {"the disk stays full until the end", Then::StaysFull, 2},
      {"the disk freed", Then::Freed, 0},
      {"the disk freed, a folder at the save's name", Then::FolderAtTheName, 2},
  };
  constexpr std::string_view kFull = "No space left on device";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    const fs::path sav = home.games / "stress.sav";
    const auto prepare = [&] {
      home.make(stress);
      write_file(home.config / "settings.toml", "autosave_frames = 0\n");
    };
    const auto body = [&] {
      ProgramRun& run = home.run;
      std::vector<std::string> env = home.env("");
      env.push_back("LARKSPIRE_DEBUG_PRESENTS=1");
      run.pid = spawn({LARKSPIRE_BIN, home.rom.string(), "--no-resume"}, env, {run.out}, {run.err});
      ASSERT_GT(run.pid, 0);
      const auto err_has = [&](std::string_view line, std::size_t times = 1) {
        return wait_for([&] { return count_of(slurp(run.err), line) >= times; });
      };
      ASSERT_TRUE(err_has("save failed: ")) << slurp(run.err);
      // Fifty frames later, each with its failed save, the line is there once.
      const uint64_t first = last_present(slurp(run.err));
      ASSERT_TRUE(wait_for([&] { return last_present(slurp(run.err)) >= first + 50; })) << slurp(run.err);
      EXPECT_EQ(count_of(slurp(run.err), "save failed: "), 1u) << slurp(run.err);
      if (c.then != Then::StaysFull) fs::remove(home.games / ".filler");
      if (c.then == Then::Freed) {
        EXPECT_TRUE(wait_for([&] { return slurp(run.out).find("save written: ") != std::string::npos; }))
            << slurp(run.err);
      }
      if (c.then == Then::FolderAtTheName) {
        fs::create_directory(sav);
        EXPECT_TRUE(err_has("save failed: ", 2)) << slurp(run.err);
      }
      ::kill(run.pid, SIGTERM);
      ASSERT_TRUE(run.exited(20s)) << "still running";
      EXPECT_EQ(run.code, c.code) << slurp(run.err);
      // The failures as said, in order, with the count of each streak.
      const std::string err = slurp(run.err);
      std::vector<std::string> lines;
      for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = err.substr(at, end - at);
        if (line.starts_with("save failed")) lines.push_back(line);
      }
      const std::string counted = "save failed (\\d+) more times?: " + literal(sav.string()) + ": ";
      std::vector<std::string> want = {"save failed: writing .*: " + std::string(kFull), counted + std::string(kFull)};
      if (c.then == Then::FolderAtTheName) {
        want.push_back("save failed: renaming .* -> " + literal(sav.string()) + ": Is a directory");
        want.push_back(counted + "Is a directory");
      }
      ASSERT_EQ(lines.size(), want.size()) << err;
      for (std::size_t i = 0; i < want.size(); ++i) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(lines[i], m, std::regex(want[i]))) << lines[i];
        // Every frame's save failed, the first one said.
        if (i == 1 && m.size() == 2) {
          EXPECT_GE(std::stoull(m[1].str()), 40u) << lines[i];
        }
      }
    };
    if (!base::test::on_full_disk(home.games, prepare, body))
      GTEST_SKIP() << "no mount namespaces here for a full disk";
  }
}

// The lines of a run, without the returns a terminal puts before each
// line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Lines of standard output and error sent to one place (`2>&1 | tee log`,
// one terminal) arrive in the order the program printed them, as a file
// shared by both gets them: failures said on standard error between the
// game's lines on standard output.
TEST(Streams, LinesOfBothStreamsArriveInOnePlaceInTheOrderPrinted) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  if (!fs::exists(stress)) GTEST_SKIP() << "our test ROM " << stress << " was not assembled (ca65 missing)";
  // What the run prints, from its main thread only, in this order (each
  // line as it begins).
  const std::vector<std::string_view> printed = {"rom: stress ",
                                                 "loaded save ",
                                                 "audio: ",
                                                 "record-input: this game has a battery save;",
                                                 "error: slot 3: ",
                                                 "warning: window icon not written: ",
                                                 "window: ",
                                                 "save written: ",
                                                 "exit after 30 frames ",
                                                 "input recorded: "};
  enum class To { File, Pipe, Terminal };
  struct Case {
    const char* name;
    To to;
  };
  const Case cases[] = {{"one file", To::File}, {"one pipe", To::Pipe}, {"one terminal", To::Terminal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.make(stress);
    // Only the end's battery save; a battery save there already, which a
    // script's replay would not have; the icon's name taken by a folder.
    write_file(home.config / "settings.toml", "autosave_frames = 100000\n");
    write_file(home.games / "stress.sav", std::string(8192, '\1'));
    fs::create_directories(home.data_home / "larkspire" / "larkspire.ico");
    int ends[2] = {-1, -1};
    if (c.to == To::File) {
      ends[1] = ::open((home.dir.path / "both.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(ends[1], 0);
    }
    if (c.to == To::Pipe) {
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    }
    if (c.to == To::Terminal) {
      ASSERT_EQ(::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr), 0);
      ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
      ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    }
    if (ends[0] >= 0) {
      ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    }
    ProgramRun& run = home.run;
    run.pid = spawn({LARKSPIRE_BIN, home.rom.string(), "--slot", "3", "--exit-after", "30", "--record-input",
                     (home.dir.path / "script.toml").string()},
                    home.env(""), {{}, ends[1]}, {{}, ends[1]});
    ASSERT_GT(run.pid, 0);
    ::close(ends[1]);
    std::string got;
    const bool ended = wait_for([&] {
      if (ends[0] >= 0) drain(ends[0], got);
      return run.exited(0ms);
    });
    if (ends[0] >= 0) {
      drain(ends[0], got);
      ::close(ends[0]);
    }
    ASSERT_TRUE(ended) << "still running";
    EXPECT_EQ(run.code, 0) << got;
    if (c.to == To::File) got = slurp(home.dir.path / "both.txt");
    const std::vector<std::string> lines = lines_of(got);
    ASSERT_EQ(lines.size(), printed.size()) << got;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(printed[i])) << got;
  }
}

// Standard output as a file on a full disk: its lines are lost to the full
// disk, and standard error says so, never that nobody reads it.
TEST(Streams, StandardOutputOnAFullDiskIsSaidSo) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  if (!fs::exists(stress)) GTEST_SKIP() << "our test ROM " << stress << " was not assembled (ca65 missing)";
  Home home;
  home.make(stress);
  const fs::path full = home.dir.path / "full";
  const auto body = [&] {
    ProgramRun& run = home.run;
    run.pid = spawn({LARKSPIRE_BIN, home.rom.string(), "--no-resume", "--exit-after", "30"}, home.env(""),
                    {full / "out.txt"}, {run.err});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.exited(40s)) << "still running";
    EXPECT_EQ(run.code, 0) << slurp(run.err);
    const std::string err = slurp(run.err);
    EXPECT_NE(err.find("warning: standard output's disk is full: its lines are dropped until it has room\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" lines of standard output lost: its disk was full\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("not being read"), std::string::npos) << err;
    EXPECT_TRUE(home.end_saved()) << err;
  };
  if (!base::test::on_full_disk(
          full, [&] { write_file(full / "out.txt", ""); }, body))
    GTEST_SKIP() << "no mount namespaces here for a full disk";
}

// The --record-input script into a FIFO nobody opens, or into standard
// output (a pipe) that nobody reads, waits at the end for its reader; a
// quit signal during that wait ends it: the script is lost, said so, and
// the exit code is 2, the game's own files saved before it.
TEST(Signals, AQuitSignalEndsTheWaitForTheScriptsReader) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  if (!fs::exists(stress)) GTEST_SKIP() << "our test ROM " << stress << " was not assembled (ca65 missing)";
  struct Case {
    const char* name;
    const char* typed;  // relative to the run's folder unless absolute
  };
  const Case cases[] = {{"a FIFO nobody opens", "script.fifo"}, {"standard output nobody reads", "/dev/stdout"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.make(stress);
    const bool fifo = c.typed[0] != '/';
    const fs::path typed = fifo ? home.dir.path / c.typed : fs::path(c.typed);
    int ends[2] = {-1, -1};
    if (fifo) {
      ASSERT_EQ(::mkfifo(typed.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      ASSERT_TRUE(fill(ends[0], ends[1]));
    }
    ProgramRun& run = home.run;
    run.pid = spawn({LARKSPIRE_BIN, home.rom.string(), "--no-resume", "--record-input", typed.string()}, home.env(""),
                    fifo ? Stream{run.out} : Stream{{}, ends[1]}, {run.err});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(home.playing()) << slurp(run.err);
    home.quit();
    // The end has taken that signal once the game's own files are written;
    // the script comes after them.
    EXPECT_TRUE(wait_for([&] { return home.end_saved(); })) << slurp(run.err);
    EXPECT_FALSE(run.exited(200ms)) << "the script was not waited for";
    ::kill(run.pid, SIGTERM);
    const bool ended = run.exited(20s);
    for (const int end : ends) ::close(end);
    ASSERT_TRUE(ended) << "still waiting for the script's reader\n" << slurp(run.err);
    EXPECT_EQ(run.code, 2) << slurp(run.err);
    EXPECT_NE(slurp(run.err).find("record-input: writing " + typed.string() + ": quitting before it was read\n"),
              std::string::npos)
        << slurp(run.err);
    if (fifo) {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(typed)));
    }
  }
}

// The play record of `rom` in the library's index: its last_played value,
// 0 when it has none.
long long last_played(const fs::path& index, const fs::path& rom) {
  const std::string text = slurp(index);
  const std::size_t entry = text.find("path = \"" + rom.string() + "\"");
  if (entry == std::string::npos) return 0;
  const std::size_t at = text.find("last_played = ", entry);
  return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + 14);
}

// An X server that goes away under a run (a killed or restarted server, an
// ssh -X link that drops) ends it as a hang-up does: the game's resume
// point and battery save, its play record, recent games and the window's
// size are written, a line says what happened, and the exit code is 0;
// on a terminal nobody reads too, where Xlib's own line would wait for
// good.
TEST(Display, ADisplayThatGoesAwayEndsTheRunAsAHangUpDoes) {
  const fs::path stress = fs::path(LARKSPIRE_ASM_ROMS) / "prg-ram-stress.nes";
  if (!fs::exists(stress)) GTEST_SKIP() << "our test ROM " << stress << " was not assembled (ca65 missing)";
  const std::optional<fs::path> xvfb = xtest::find_tool("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
  struct Case {
    const char* name;
    bool game;
    bool unread_terminal;  // both streams a terminal nobody reads
  };
  const Case cases[] = {
      {"a game running", true, false},
      {"the library", false, false},
      {"a game, on a terminal nobody reads", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir server_dir;
    xtest::XServer x;
    ASSERT_TRUE(x.start(*xvfb, server_dir.path)) << "Xvfb did not start";
    Home home;
    if (c.unread_terminal) {
      home.flood(stress);
    } else {
      home.make(stress);
    }
    int tty[2] = {-1, -1};
    if (c.unread_terminal) {
      ASSERT_EQ(::openpty(&tty[0], &tty[1], nullptr, nullptr, nullptr), 0);
      ::fcntl(tty[0], F_SETFD, FD_CLOEXEC);
      ::fcntl(tty[1], F_SETFD, FD_CLOEXEC);
    }
    std::vector<std::string> args = {LARKSPIRE_BIN};
    if (c.game) {
      args.insert(args.end(), {home.rom.string(), "--no-resume"});
    } else {
      args.insert(args.end(), {"--library", home.games.string()});
    }
    ProgramRun& run = home.run;
    const Stream out = c.unread_terminal ? Stream{{}, tty[1]} : Stream{run.out};
    const Stream err = c.unread_terminal ? Stream{{}, tty[1]} : Stream{run.err};
    run.pid = spawn(args, home.env(x.display), out, err);
    ASSERT_GT(run.pid, 0);
    if (c.game) {
      ASSERT_TRUE(home.playing()) << slurp(run.err);
      if (c.unread_terminal) {
        ASSERT_TRUE(home.saves_again(100)) << "no frame ran once the terminal was full";
      }
      // The end's battery save shows, unless every frame saves (then its
      // last one stays: the end has nothing new to save).
      if (!home.every_frame) fs::remove(home.games / "stress.sav");
    } else {
      ASSERT_TRUE(wait_for([&] { return slurp(run.out).find("window: ") != std::string::npos; })) << slurp(run.err);
    }
    // The server goes, taking the window's connection with it.
    XCloseDisplay(x.x);
    x.x = nullptr;
    ::kill(x.pid, SIGKILL);
    ::waitpid(x.pid, nullptr, 0);
    x.pid = -1;
    const bool ended = run.exited(40s);
    for (const int end : tty) ::close(end);
    ASSERT_TRUE(ended) << "still running once the display went away\n" << slurp(run.err);
    EXPECT_EQ(run.code, 0) << slurp(run.err);
    if (!c.unread_terminal) {
      EXPECT_NE(slurp(run.err).find("warning: the display " + x.display + " went away\n"), std::string::npos)
          << slurp(run.err);
    }
    EXPECT_NE(slurp(home.config / "settings.toml").find("\nwindow = ["), std::string::npos) << "no window size";
    if (c.game) {
      EXPECT_TRUE(home.end_saved()) << slurp(run.err);
      const fs::path data = home.data_home / "larkspire";
      EXPECT_NE(slurp(data / "recent.toml").find(home.rom.string()), std::string::npos) << slurp(run.err);
      EXPECT_GT(last_played(data / "index.toml", home.rom), 0) << slurp(data / "index.toml");
    }
    if (c.game && !c.unread_terminal) {
      EXPECT_NE(slurp(run.out).find("\nexit after "), std::string::npos) << slurp(run.out);
    }
  }
}

}  // namespace
}  // namespace larkspire::signals_e2e_test
