#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/test_files.h"
#include "prefs/write_atomic.h"

namespace fs = std::filesystem;

namespace prefs_write_atomic_test {
namespace {

using base::test::read_file;
using base::test::TempDir;
using base::test::write_file;

std::vector<std::string> temporaries(const fs::path& folder, const std::string& target_name) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    auto n = e.path().filename().string();
    if (n != target_name && n.starts_with(target_name)) out.push_back(n);
  }
  return out;
}

TEST(WriteAtomic, WritesWholeContent) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no target yet
    std::string content;
  };
  const Case cases[] = {
      {"new file", nullptr, "hello\n"},
      {"replaces longer file", "a much longer old content that must not linger", "short"},
      {"zero bytes", "old", ""},
      {"binary", nullptr, std::string("\0\x01\xff\n", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto target = dir.path / "settings.toml";
    if (c.before) write_file(target, c.before);
    auto r = trellis::write_atomic(target, c.content);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(read_file(target), c.content);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_TRUE(temporaries(dir.path, "settings.toml").empty());
  }
}

TEST(WriteAtomic, MissingFolderFailsNamingTheTemporary) {
  TempDir dir;
  auto target = dir.path / "gone" / "game.sav";
  auto r = trellis::write_atomic(target, "x");
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().chain.size(), 2u);
  auto tmp_prefix = "writing " + target.string() + ".tmp.larkspire.";
  EXPECT_TRUE(r.error().top().starts_with(tmp_prefix)) << r.error().top();
  EXPECT_TRUE(trellis::is_atomic_temporary_name(fs::path(r.error().top().substr(8)).filename().string(), "game.sav"));
  EXPECT_EQ(r.error().cause(), "No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path / "gone"));
}

TEST(WriteAtomic, RenameFailureLeavesTargetAndNoTemporary) {
  TempDir dir;
  // A folder with content cannot be replaced by a file.
  auto target = dir.path / "slot";
  fs::create_directories(target / "inside");
  auto r = trellis::write_atomic(target, "data");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().top().starts_with("renaming " + target.string() + ".tmp.larkspire.")) << r.error().top();
  EXPECT_TRUE(r.error().top().ends_with(" -> " + target.string())) << r.error().top();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_TRUE(temporaries(dir.path, "slot").empty());
}

// Only names of the writer's own temporaries are cleaned up after a killed
// write; files the user made that merely look like temporaries stay.
TEST(WriteAtomic, LeftoverTemporariesAndPlantedLinksAreRemovedNotFollowed) {
  TempDir dir;
  auto target = dir.path / "game.sav";
  auto victim = dir.path / "victim";
  write_file(victim, "precious");
  write_file(dir.path / "game.sav.tmp.larkspire.Ab3xYz0Q9wE1", "stale half-written");
  fs::create_symlink(victim, dir.path / "game.sav.tmp.larkspire.q1w2e3r4t5y6");
  const char* not_ours[] = {"game.sav.tmp",
                            "game.sav.tmp.backup",
                            "game.sav.tmp.Ab3xYz",
                            "game.sav.tmp.larkspire.short",
                            "game.sav.tmp.larkspire.Ab3xYz0Q9wE1.x",
                            "other.sav.tmp.larkspire.Ab3xYz0Q9wE1"};
  for (const char* name : not_ours) write_file(dir.path / name, "the user's");
  fs::remove(dir.path / "game.sav.tmp");
  fs::create_symlink(victim, dir.path / "game.sav.tmp");

  auto r = trellis::write_atomic(target, "new");
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "game.sav.tmp.larkspire.Ab3xYz0Q9wE1")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "game.sav.tmp.larkspire.q1w2e3r4t5y6")));
  for (const char* name : not_ours) EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path / name))) << name;
}

// Clean-up removes only a temporary no running writer owns: one whose
// writer holds its lock stays, whatever its age; one that cannot be opened
// to test its lock goes only once it is an hour old.
TEST(WriteAtomic, CleanUpLeavesATemporaryARunningWriterOwns) {
  struct Case {
    const char* name;
    bool locked;      // a running writer holds it
    bool unreadable;  // mode 0: nobody but root opens it
    int age_minutes;  // since it was last written
    bool removed;
  };
  const Case cases[] = {
      {"a running writer's", true, false, 0, false},
      {"a running writer's, written long ago", true, false, 120, false},
      {"a killed writer's", false, false, 0, true},
      {"unreadable, recent", false, true, 0, false},
      {"unreadable, two hours old", false, true, 120, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path tmp = dir.path / "game.sav.tmp.larkspire.Ab3xYz0Q9wE1";
    write_file(tmp, "half");
    fs::permissions(dir.path, fs::perms::all);
    fs::permissions(tmp, c.unreadable ? fs::perms::none : fs::perms::owner_read | fs::perms::others_read);
    const auto when = fs::file_time_type::clock::now() - std::chrono::minutes(c.age_minutes);
    fs::last_write_time(tmp, when);
    const int held = c.locked ? ::open(tmp.c_str(), O_RDONLY) : -1;
    if (c.locked) {
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    base::test::as_unprivileged_user([&] {
      auto r = trellis::write_atomic(dir.path / "game.sav", "new");
      ASSERT_TRUE(r) << r.error().full();
    });
    EXPECT_EQ(fs::exists(tmp), !c.removed);
    if (held >= 0) ::close(held);
  }
}

TEST(WriteAtomic, TargetLinkIsReplacedNotWrittenThrough) {
  TempDir dir;
  auto victim = dir.path / "victim";
  write_file(victim, "precious");
  auto target = dir.path / "settings.toml";
  fs::create_symlink(victim, target);
  ASSERT_TRUE(trellis::write_atomic(target, "mine"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_file(target), "mine");
  EXPECT_EQ(read_file(victim), "precious");
}

// The new file takes the permissions of the file it replaces: a save kept
// private (0600) must not become readable by everyone.
TEST(WriteAtomic, KeepsTheReplacedFilesPermissions) {
  using fs::perms;
  struct Case {
    const char* name;
    std::optional<perms> before;  // none: no file yet
    std::optional<mode_t> mode;   // WriteOptions::mode
    perms after;
  };
  const Case cases[] = {
      {"private file", perms::owner_read | perms::owner_write, std::nullopt, perms::owner_read | perms::owner_write},
      {"group-readable file", perms::owner_read | perms::owner_write | perms::group_read, std::nullopt,
       perms::owner_read | perms::owner_write | perms::group_read},
      {"read-only file", perms::owner_read, std::nullopt, perms::owner_read},
      {"new file", std::nullopt, std::nullopt,
       perms::owner_read | perms::owner_write | perms::group_read | perms::others_read},
      {"new file, mode given", std::nullopt, 0600, perms::owner_read | perms::owner_write},
      {"mode given over a file", perms::owner_all | perms::group_all | perms::others_all, 0640,
       perms::owner_read | perms::owner_write | perms::group_read},
  };
  const mode_t old_umask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto target = dir.path / "game.sav";
    if (c.before) {
      write_file(target, "old");
      fs::permissions(target, *c.before);
    }
    trellis::WriteOptions options;
    options.mode = c.mode;
    ASSERT_TRUE(trellis::write_atomic(target, "new", options));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(fs::status(target).permissions() & perms::all, c.after);
  }
  ::umask(old_umask);
}

// Something at the target's name that is not a file (a FIFO planted beside
// a ROM, a device) is neither opened nor replaced.
TEST(WriteAtomic, RefusesFifosAndDevices) {
  TempDir dir;
  auto fifo = dir.path / "shot.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = trellis::write_atomic(fifo, "png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "writing " + fifo.string() + ": not a regular file");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_TRUE(temporaries(dir.path, "shot.png").empty());

  trellis::WriteOptions through;
  through.links = trellis::LinkAtTarget::Follow;
  fs::create_symlink("/dev/null", dir.path / "settings.toml");
  r = trellis::write_atomic(dir.path / "settings.toml", "x", through);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "writing /dev/null: not a regular file");
}

// settings.toml kept in a dotfiles folder through a link: the file the link
// leads to is replaced, atomically in its own folder, and the link stays.
TEST(WriteAtomic, ThroughLinksReplacesWhatTheLinkLeadsTo) {
  struct Case {
    const char* name;
    const char* link;  // relative to the config folder
    const char* real;  // the file it leads to, relative to the test folder
    bool real_exists;
  };
  const Case cases[] = {
      {"absolute link", nullptr, "dotfiles/settings.toml", true},
      {"relative link", "../dotfiles/settings.toml", "dotfiles/settings.toml", true},
      {"chain of links", "../dotfiles/link2", "dotfiles/real/settings.toml", true},
      {"dangling link", "../dotfiles/settings.toml", "dotfiles/settings.toml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto config = dir.path / "config";
    const auto real = dir.path / c.real;
    fs::create_directories(config);
    fs::create_directories(real.parent_path());
    if (c.real_exists) {
      write_file(real, "old");
      fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    }
    const auto link = config / "settings.toml";
    if (std::string(c.name) == "chain of links") {
      fs::create_symlink("real/settings.toml", dir.path / "dotfiles" / "link2");
      fs::create_symlink(c.link, link);
    } else {
      fs::create_symlink(c.link ? fs::path(c.link) : real, link);
    }
    trellis::WriteOptions through;
    through.links = trellis::LinkAtTarget::Follow;
    auto r = trellis::write_atomic(link, "new", through);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "new");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real)));
    if (c.real_exists) {
      EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_TRUE(temporaries(real.parent_path(), "settings.toml").empty());
    EXPECT_TRUE(temporaries(config, "settings.toml").empty());
  }
}

// Beside a ROM a link may be the player's own: under Keep it is neither
// written through nor replaced, whether it leads anywhere or not.
TEST(WriteAtomic, KeepLeavesALinkAndWhatItLeadsTo) {
  struct Case {
    const char* name;
    bool target_exists;
  };
  const Case cases[] = {{"link to a file", true}, {"dangling link", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto secret = dir.path / "secret";
    if (c.target_exists) write_file(secret, "private");
    const auto link = dir.path / "game.sav";
    fs::create_symlink(secret, link);
    trellis::WriteOptions keep;
    keep.links = trellis::LinkAtTarget::Keep;
    auto r = trellis::write_atomic(link, "progress", keep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "writing " + link.string() + ": " + std::string(trellis::kLinkKept));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), secret);
    if (c.target_exists)
      EXPECT_EQ(read_file(secret), "private");
    else
      EXPECT_FALSE(fs::exists(secret));
    EXPECT_TRUE(temporaries(dir.path, "game.sav").empty());
  }
}

// A writer killed at any instant leaves the old or the new file whole; a
// temporary of the killed write is removed by the next successful write.
TEST(WriteAtomic, KilledWriterLeavesOldOrNewFile) {
  TempDir dir;
  auto target = dir.path / "battery.sav";
  const std::string a(256 << 10, 'a');
  std::string b(256 << 10, 'b');
  b.front() = 'B';
  // Spread the kills over the span of about three writes on this disk.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(trellis::write_atomic(target, i % 2 ? a : b));
  auto one_write = (std::chrono::steady_clock::now() - start) / 4;

  int saw_a = 0, saw_b = 0;
  for (int round = 0; round < 50; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Ready once a first write is done: a forked child's start may take
      // longer than the writes (sanitizer builds), and kills must land in them.
      if (!trellis::write_atomic(target, b)) ::_exit(1);
      char go = 1;
      if (::write(ready[1], &go, 1) != 1) ::_exit(3);
      for (;;) {
        if (!trellis::write_atomic(target, a)) ::_exit(2);
        if (!trellis::write_atomic(target, b)) ::_exit(1);
      }
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(one_write * ((round * 37) % 50) / 16);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own, status " << status;

    auto got = read_file(target);
    ASSERT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes, starting "
                                      << got.substr(0, 8);
    saw_a += got == a;
    saw_b += got == b;
  }
  ASSERT_TRUE(trellis::write_atomic(target, a));
  EXPECT_TRUE(temporaries(dir.path, "battery.sav").empty());
  // Kills landed both before and after completed writes.
  EXPECT_GT(saw_a, 0);
  EXPECT_GT(saw_b, 0);
}

// A folder under `base` whose path is exactly `length` bytes long, made of
// nested folders of at most 200 bytes a name.
fs::path folder_of_length(const fs::path& base, std::size_t length) {
  fs::path folder = base;
  while (folder.native().size() < length) {
    const std::size_t room = length - folder.native().size() - 1;
    // Never leave a last step of no name at all.
    const std::size_t step = room > 200 ? (room - 200 < 2 ? 150 : 200) : room;
    folder /= std::string(step, 'd');
    fs::create_directory(folder);
  }
  return folder;
}

// Any file that can exist can be written: a name up to the folder's limit
// of 255 bytes (the temporary's name is cut short to fit, before a UTF-8
// sequence, and still cleaned up after a killed writer), and a folder path
// so long that only the target's own path fits the system's limit.
TEST(WriteAtomic, WritesEveryFileThatCanExist) {
  const std::string kana = "\xe3\x81\x82";  // one character of three bytes
  std::string kanas;
  for (int i = 0; i < 83; ++i) kanas += kana;
  struct Case {
    const char* name;
    std::string file;
    std::size_t folder_length;  // 0: the test's folder
    std::string stem;           // what a temporary's name starts with
  };
  const std::string path_max_folder = "folder path of PATH_MAX less the name";
  const Case cases[] = {
      {"name of 229 bytes", std::string(225, 'g') + ".sav", 0, std::string(225, 'g') + ".sa"},
      {"name of 250 bytes", std::string(246, 'g') + ".sav", 0, std::string(228, 'g')},
      {"name of 255 bytes", std::string(251, 'g') + ".sav", 0, std::string(228, 'g')},
      {"83 kana, cut inside one", "x" + kanas + ".sav", 0, "x" + kanas.substr(0, 75 * 3)},
      {"folder path of PATH_MAX less the name", "game.sav", PATH_MAX - 1 - 9, "game.sav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = c.folder_length ? folder_of_length(dir.path, c.folder_length) : dir.path;
    const fs::path target = folder / c.file;
    ASSERT_LE(target.native().size(), std::size_t{PATH_MAX - 1});
    // A killed writer's leftover.
    const std::string leftover = c.stem + ".tmp.larkspire.AAAAAAAAAAAA";
    EXPECT_TRUE(trellis::is_atomic_temporary_name(leftover, c.file));
    write_file(folder / leftover, "half");
    write_file(folder / c.file, "old");
    fs::permissions(folder / c.file, fs::perms::owner_read | fs::perms::owner_write);

    auto r = trellis::write_atomic(target, "progress");
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(read_file(target), "progress");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{c.file}) << "a temporary stays";
  }
}

// Two instances of one game autosave its battery file every frame: no write
// fails (neither one's clean-up removes the other's temporary while it is
// written), a reader finds one whole version at every moment, and no
// temporary is left at the end.
TEST(WriteAtomic, TwoProcessesWriteOneTarget) {
  TempDir dir;
  const fs::path target = dir.path / "game.sav";
  const std::string versions[2] = {std::string(8192, 'a'), std::string(8192 + 512, 'b')};
  ASSERT_TRUE(trellis::write_atomic(target, versions[0]));
  constexpr int kWrites = 400;
  pid_t writers[2];
  for (int i = 0; i < 2; ++i) {
    writers[i] = ::fork();
    ASSERT_GE(writers[i], 0);
    if (writers[i] == 0) {
      int failed = 0;
      for (int n = 0; n < kWrites; ++n) {
        auto r = trellis::write_atomic(target, versions[i]);
        if (!r && failed++ == 0) std::fprintf(stderr, "writer %d: %s\n", i, r.error().full().c_str());
      }
      ::_exit(std::min(failed, 100));
    }
  }
  int torn = 0, running = 2, failed = 0;
  while (running > 0) {
    const std::string now = read_file(target);
    torn += now != versions[0] && now != versions[1];
    int status = 0;
    for (pid_t& w : writers) {
      if (w > 0 && ::waitpid(w, &status, WNOHANG) == w) {
        w = 0;
        --running;
        failed += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
      }
    }
  }
  EXPECT_EQ(failed, 0) << "writes that failed (at most 100 counted per writer)";
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(temporaries(dir.path, "game.sav"), std::vector<std::string>{});
}

// Folders anyone may write in: the writes that reach system files run as
// an unprivileged user, so that a fault replaces nothing of the system's.
void open_to_everyone(const fs::path& dir) {
  fs::permissions(dir, fs::perms::all);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (fs::is_directory(fs::symlink_status(e.path()))) fs::permissions(e.path(), fs::perms::all);
}

// An output path typed on the command line is the user's choice: a link
// there is followed and stays, a device gets the bytes, a regular file (or
// nothing yet) is replaced atomically.
TEST(WriteAtomic, TypedPathsWriteWhereTheyLead) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;  // gives the typed path
    const char* lands;                                  // the file that gets the bytes; nullptr: a device
    bool stays_link;
  };
  const Case cases[] = {
      {"a link to a file",
       [](const fs::path& d) {
         write_file(d / "real" / "shot.png", "old");
         fs::permissions(d / "real" / "shot.png", fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink("real/shot.png", d / "shot.png");
         return d / "shot.png";
       },
       "real/shot.png", true},
      {"a dangling link into a folder that exists",
       [](const fs::path& d) {
         fs::create_directories(d / "real");
         fs::create_symlink(d / "real" / "shot.png", d / "shot.png");
         return d / "shot.png";
       },
       "real/shot.png", true},
      {"a link to /dev/null",
       [](const fs::path& d) {
         fs::create_symlink("/dev/null", d / "shot.png");
         return d / "shot.png";
       },
       nullptr, true},
      {"/dev/null", [](const fs::path&) { return fs::path("/dev/null"); }, nullptr, false},
      {"a regular file",
       [](const fs::path& d) {
         write_file(d / "shot.png", "old");
         fs::permissions(d / "shot.png", fs::perms::owner_read | fs::perms::owner_write);
         return d / "shot.png";
       },
       "shot.png", false},
      {"nothing yet", [](const fs::path& d) { return d / "shot.png"; }, "shot.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path typed = c.make(dir.path);
    open_to_everyone(dir.path);
    struct stat before {};
    const bool existed = c.lands && ::stat((dir.path / c.lands).c_str(), &before) == 0;
    base::test::as_unprivileged_user([&] {
      auto r = trellis::write_atomic(typed, "picture", trellis::kTypedOutputPath);
      ASSERT_TRUE(r) << r.error().full();
    });
    EXPECT_EQ(fs::is_symlink(typed), c.stays_link);
    if (c.lands) {
      const fs::path landed = dir.path / c.lands;
      EXPECT_EQ(read_file(landed), "picture");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(landed)));
      struct stat after {};
      ASSERT_EQ(::stat(landed.c_str(), &after), 0);
      if (existed) {
        EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
        EXPECT_EQ(after.st_mode & 0777, 0600u);
      }
      EXPECT_EQ(temporaries(landed.parent_path(), landed.filename().string()), std::vector<std::string>{});
    } else {
      EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
  }
}

// What a typed path reaches through a pipe or /proc: a FIFO with a reader,
// standard output on a pipe or a file (the bytes go in order with what the
// program printed there). /dev/stdout itself stays a link: running as root,
// the system's own is never replaced.
TEST(WriteAtomic, TypedPathsReachPipesAndStandardOutput) {
  enum class Out { Fifo, StdoutPipe, StdoutFile };
  struct Case {
    const char* name;
    Out out;
    std::function<fs::path(const fs::path& dir)> typed;
    std::string got;  // what the reader finds
  };
  const Case cases[] = {
      {"a FIFO with a reader", Out::Fifo, [](const fs::path& d) { return d / "fifo"; }, "picture"},
      {"a link to a FIFO", Out::Fifo,
       [](const fs::path& d) {
         fs::create_symlink("fifo", d / "shot.png");
         return d / "shot.png";
       },
       "picture"},
      {"/dev/stdout on a pipe", Out::StdoutPipe, [](const fs::path&) { return fs::path("/dev/stdout"); }, "<picture>"},
      {"/dev/fd/1 on a pipe", Out::StdoutPipe, [](const fs::path&) { return fs::path("/dev/fd/1"); }, "<picture>"},
      {"a link to /dev/stdout on a pipe", Out::StdoutPipe,
       [](const fs::path& d) {
         fs::create_symlink("/dev/stdout", d / "shot.png");
         return d / "shot.png";
       },
       "<picture>"},
      {"/dev/stdout on a file", Out::StdoutFile, [](const fs::path&) { return fs::path("/dev/stdout"); }, "<picture>"},
  };
  const auto dev_stdout = fs::read_symlink("/dev/stdout");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    const fs::path typed = c.typed(dir.path);
    const fs::path file = dir.path / "stdout.txt";
    fs::permissions(dir.path / "fifo", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
    open_to_everyone(dir.path);
    // The reading end, open before the writer starts: the writer's open
    // never waits, and the test's own writing end keeps the reads from
    // ending before the writer has written, whatever it does.
    int ends[2] = {-1, -1};
    if (c.out == Out::Fifo) {
      ends[0] = ::open((dir.path / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
      ends[1] = ::open((dir.path / "fifo").c_str(), O_WRONLY);
    } else if (c.out == Out::StdoutPipe) {
      ASSERT_EQ(::pipe(ends), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int out = ends[1];
      if (c.out == Out::StdoutFile) out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (c.out != Out::Fifo) ::dup2(out, 1);
      ::close(ends[0]);
      ::close(ends[1]);
      // Never as root: /dev is then out of reach, whatever the writer does.
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(4);
      if (c.out != Out::Fifo && ::write(1, "<", 1) != 1) ::_exit(3);
      auto r = trellis::write_atomic(typed, "picture", trellis::kTypedOutputPath);
      if (!r) std::fprintf(stderr, "%s\n", r.error().full().c_str());
      if (c.out != Out::Fifo && ::write(1, ">", 1) != 1) ::_exit(3);
      ::_exit(r ? 0 : 1);
    }
    ::close(ends[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string got;
    if (ends[0] >= 0) {
      char buf[256];
      for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
      ::close(ends[0]);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    if (c.out == Out::StdoutFile) got = read_file(file);
    EXPECT_EQ(got, c.got);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.path / "fifo")));
    EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
    EXPECT_EQ(fs::read_symlink("/dev/stdout"), dev_stdout);
  }
}

}  // namespace
}  // namespace prefs_write_atomic_test
