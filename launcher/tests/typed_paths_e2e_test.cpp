// Output paths typed on the command line (--dump-screen, --record-input),
// through the real program: a pipe, a FIFO or /dev/stdout gets the bytes
// as asked, in order with what the program prints there; a link there is
// followed and stays; a path that can never be written stops the run at
// its start. The program runs as an unprivileged user when the test runs
// as root, so that a fault can replace nothing of the system's.
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "leak_check_env.h"

namespace larkspire::typed_paths_e2e_test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads until the end, or until no byte is waiting on a descriptor that
// does not block.
std::string drain(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

bool is_png(const std::string& bytes) {
  return bytes.starts_with("\x89PNG\r\n\x1a\n") && bytes.ends_with(std::string("IEND\xae\x42\x60\x82"));
}

constexpr std::string_view kScript =
    "# Recorded by larkspire --record-input; replay with playcheck --input.\nsteps = [\n]\n";

// A folder anyone may write in, with our showcase ROM in games/.
struct Folder {
  fs::path path;
  Folder() {
    char tmpl[] = "/tmp/larkspire-typed-XXXXXX";
    path = ::mkdtemp(tmpl);
    fs::create_directories(path / "games");
    fs::copy_file(fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes", path / "games" / "showcase.nes");
    fs::permissions(path, fs::perms::all);
    fs::permissions(path / "games", fs::perms::all);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

// Where the program's standard output goes: a pipe, a file, or nowhere
// (closed, as `>&-` leaves it).
enum class Stdout { Pipe, File, Closed };

struct Outcome {
  int code = -1;
  std::string out, err, fifo;
};

// The program with `args`; its standard output a pipe or stdout.txt. The
// FIFO `fifo`, when given, has a reader from the start, whose buffer holds
// all the program writes there. `during`, when given, is called with the
// program's process while it runs.
Outcome run(const Folder& dir, std::vector<std::string> args, Stdout where, const fs::path& fifo,
            const std::function<void(pid_t)>& during = {}) {
  int ends[2] = {-1, -1};
  if (where == Stdout::Pipe) {
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
  }
  int fifo_ends[2] = {-1, -1};
  if (!fifo.empty()) {
    fifo_ends[0] = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    fifo_ends[1] = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ::fcntl(fifo_ends[0], F_SETPIPE_SZ, 1 << 20);
  }
  const std::string home = (dir.path / "home").string();
  std::vector<std::string> env = {"HOME=" + home,
                                  "XDG_CONFIG_HOME=" + home + "/config",
                                  "XDG_DATA_HOME=" + home + "/data",
                                  "SDL_VIDEODRIVER=offscreen",
                                  "SDL_AUDIODRIVER=dummy",
                                  "PATH=/usr/bin:/bin"};
  xtest::add_leak_check_env(env);
  args.insert(args.begin(), LARKSPIRE_BIN);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out_file = (dir.path / "stdout.txt").string(), err_file = (dir.path / "stderr.txt").string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = where == Stdout::Pipe ? ends[1] : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(120);
    if (where == Stdout::Closed) ::close(1);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(121);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(122);
  }
  Outcome o;
  ::close(ends[1]);
  if (during && pid > 0) during(pid);
  if (ends[0] >= 0) {
    o.out = drain(ends[0]);
    ::close(ends[0]);
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.code = WEXITSTATUS(status);
  if (fifo_ends[0] >= 0) {
    ::close(fifo_ends[1]);
    o.fifo = drain(fifo_ends[0]);
    ::close(fifo_ends[0]);
  }
  if (where == Stdout::File) o.out = slurp(out_file);
  o.err = slurp(err_file);
  return o;
}

TEST(TypedPaths, GetTheBytesWhereTheyLead) {
  if (!fs::exists(fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes"))
    GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  enum class Lands { Stdout, Fifo, File };
  struct Case {
    const char* name;
    const char* option;  // --dump-screen or --record-input
    const char* typed;   // the path typed, relative to the folder unless absolute
    Stdout where;
    Lands lands;
    // Where Lands::File puts the bytes, relative to the folder: the typed
    // path is a link to it.
    const char* file;
  };
  const Case cases[] = {
      {"picture to /dev/stdout on a pipe", "--dump-screen", "/dev/stdout", Stdout::Pipe, Lands::Stdout, nullptr},
      {"picture to /dev/stdout on a file", "--dump-screen", "/dev/stdout", Stdout::File, Lands::Stdout, nullptr},
      {"picture to a FIFO with a reader", "--dump-screen", "fifo", Stdout::Pipe, Lands::Fifo, nullptr},
      {"picture to a dangling link", "--dump-screen", "shot.png", Stdout::Pipe, Lands::File, "pictures/shot.png"},
      {"script to /dev/stdout on a pipe", "--record-input", "/dev/stdout", Stdout::Pipe, Lands::Stdout, nullptr},
      {"script to a FIFO with a reader", "--record-input", "fifo", Stdout::Pipe, Lands::Fifo, nullptr},
      {"script to a link to a file", "--record-input", "script.toml", Stdout::Pipe, Lands::File, "scripts/mine.toml"},
  };
  const fs::path dev_stdout = fs::read_symlink("/dev/stdout");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    const bool picture = std::string_view(c.option) == "--dump-screen";
    const fs::path typed = c.typed[0] == '/' ? fs::path(c.typed) : dir.path / c.typed;
    fs::path fifo;
    if (c.lands == Lands::Fifo) {
      fifo = typed;
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
      fs::permissions(fifo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
    }
    if (c.file) {
      const fs::path real = dir.path / c.file;
      fs::create_directories(real.parent_path());
      fs::permissions(real.parent_path(), fs::perms::all);
      if (!picture) std::ofstream(real) << "old";
      fs::create_symlink(c.file, typed);
    }
    const std::string rom = (dir.path / "games" / "showcase.nes").string();
    std::vector<std::string> args =
        picture ? std::vector<std::string>{"--headless", rom, "--frames", "3", c.option, typed.string()}
                : std::vector<std::string>{rom,           "--no-resume", "--exit-after", "5",
                                           "--fullspeed", c.option,      typed.string()};
    const Outcome o = run(dir, args, c.where, fifo);
    EXPECT_EQ(o.code, 0) << o.err;

    std::string got;
    if (c.lands == Lands::Fifo) got = o.fifo;
    if (c.lands == Lands::File) got = slurp(dir.path / c.file);
    if (c.lands == Lands::Stdout && picture) {
      // The frames line, the picture, then the line that names it.
      const std::string last = "screen: " + typed.string() + "\n";
      const std::size_t start = o.out.find('\n') + 1;
      EXPECT_TRUE(o.out.starts_with("frames=3 fb_hash=")) << o.out.substr(0, 64);
      EXPECT_TRUE(o.out.ends_with(last)) << o.out.substr(o.out.size() > 64 ? o.out.size() - 64 : 0);
      if (o.out.ends_with(last) && start + last.size() <= o.out.size())
        got = o.out.substr(start, o.out.size() - start - last.size());
    }
    if (c.lands == Lands::Stdout && !picture) {
      // After the lines printed before it, the statistics line last.
      const std::size_t script = o.out.find(kScript);
      EXPECT_NE(o.out.find("input recorded: " + typed.string() + " (0 steps)\n", script), std::string::npos) << o.out;
      EXPECT_LT(o.out.find("\nexit after "), script) << o.out;
      if (script != std::string::npos) got = kScript;
    }
    if (picture) {
      EXPECT_TRUE(is_png(got)) << got.size() << " bytes";
    } else {
      EXPECT_EQ(got, kScript);
    }
    if (c.file) {
      EXPECT_TRUE(fs::is_symlink(typed));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path / c.file)));
      // The check at the start leaves nothing behind either.
      const fs::path real = dir.path / c.file;
      for (const auto& e : fs::directory_iterator(real.parent_path())) EXPECT_EQ(e.path(), real);
    }
    if (!fifo.empty()) {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    }
    EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
    EXPECT_EQ(fs::read_symlink("/dev/stdout"), dev_stdout);
  }
}

// A path that can never be written stops the run at its start, before any
// play: one "error: " line, nothing else, exit 2. Standard output closed
// when the program starts is such a path.
TEST(TypedPaths, OneThatCannotBeWrittenIsRefusedAtTheStart) {
  if (!fs::exists(fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes"))
    GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  struct Case {
    const char* option;  // --dump-screen or --record-input
    const char* typed;   // relative to the folder unless absolute
    const char* reason;
    Stdout where = Stdout::File;
  };
  const Case cases[] = {
      {"--record-input", "missing/script.toml", "No such file or directory"},
      {"--record-input", "games", "Is a directory"},
      {"--record-input", "locked/script.toml", "Permission denied"},
      {"--record-input", "/dev/full", "No space left on device"},
      {"--record-input", "/dev/stdout", "Bad file descriptor", Stdout::Closed},
      {"--dump-screen", "missing/shot.png", "No such file or directory"},
      {"--dump-screen", "games", "Is a directory"},
      {"--dump-screen", "locked/shot.png", "Permission denied"},
      {"--dump-screen", "/dev/full", "No space left on device"},
      {"--dump-screen", "/dev/stdout", "Bad file descriptor", Stdout::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.typed);
    Folder dir;
    // Read-only to the program, which never runs as root here.
    fs::create_directories(dir.path / "locked");
    fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const bool picture = std::string_view(c.option) == "--dump-screen";
    const std::string typed = c.typed[0] == '/' ? std::string(c.typed) : (dir.path / c.typed).string();
    const std::string rom = (dir.path / "games" / "showcase.nes").string();
    const std::vector<std::string> args =
        picture ? std::vector<std::string>{"--headless", rom, "--frames", "3", c.option, typed}
                : std::vector<std::string>{rom, "--no-resume", "--exit-after", "5", "--fullspeed", c.option, typed};
    const Outcome o = run(dir, args, c.where, {});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, fmt::format("error: {}: writing {}: {}\n", c.option + 2, typed, c.reason));
    EXPECT_EQ(o.out, "") << "nothing is played";
    EXPECT_FALSE(fs::exists(dir.path / "home" / "data" / "larkspire" / "recent.toml")) << "no game was started";
  }
}

// A script whose folder went away during the session is lost, and the
// run's exit status says so.
TEST(TypedPaths, AScriptLostAtTheEndEndsTheRunWith2) {
  if (!fs::exists(fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes"))
    GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  Folder dir;
  const fs::path scripts = dir.path / "scripts";
  fs::create_directories(scripts);
  fs::permissions(scripts, fs::perms::all);
  const fs::path script = scripts / "script.toml";
  const std::string rom = (dir.path / "games" / "showcase.nes").string();
  bool playing = false;
  const Outcome o = run(dir, {rom, "--no-resume", "--record-input", script.string()}, Stdout::File, {}, [&](pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!(playing = slurp(dir.path / "stdout.txt").find("window: ") != std::string::npos) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fs::remove_all(scripts);
    ::kill(pid, SIGTERM);  // as closing the window does
  });
  EXPECT_TRUE(playing);
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("record-input: writing " + script.string() + ": No such file or directory\n"), std::string::npos)
      << o.err;
  EXPECT_NE(o.out.find("\nexit after "), std::string::npos) << "the rest of the quit is done: " << o.out;
}

}  // namespace
}  // namespace larkspire::typed_paths_e2e_test
