// The program's files as a hostile download or an unlucky user leaves them:
// FIFOs, files of another user, text the TOML library cannot take safely, a
// full disk, names that are not UTF-8. Nothing is lost, nothing blocks,
// nothing crashes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/start_game.h"
#include "base/test_files.h"
#include "cheats/game_cheats.h"
#include "files_writers.h"
#include "library/index_files.h"
#include "prefs/toml_read.h"
#include "settings/settings_read.h"

namespace larkspire::app_files_test {
namespace {

namespace fs = std::filesystem;
using base::test::read_file;
using base::test::TempDir;
using base::test::write_file;

std::string repeat(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// The texts that overflowed the TOML library's stack (one call per key part
// or nesting level), and more values than any file of ours may hold.
struct Shape {
  const char* name;
  std::string text;
};

std::vector<Shape> hostile_shapes() {
  const std::string parts = "a" + repeat(".a", 60000);
  return {
      {"dotted key", parts + " = 1\n"},
      {"table header", "[" + parts + "]\n"},
      {"array of tables header", "[[" + parts + "]]\n"},
      {"nested arrays", "x = " + repeat("[", 100000) + repeat("]", 100000) + "\n"},
      {"nested inline tables", "x = " + repeat("{a=", 100000) + "1" + repeat("}", 100000) + "\n"},
      {"dotted key in an inline table", "x = {" + parts + " = 1}\n"},
      {"huge count", "x = [" + repeat("0,", trellis::toml_value_cap(trellis::kMaxIndexFileBytes) + 1) + "]\n"},
  };
}

// Each reader of the program, run on a file: whether it gave its empty
// result (nothing from the file).
struct Reader {
  const char* file;
  std::function<bool(const fs::path& folder)> read_empty;
};

std::vector<Reader> readers() {
  return {
      {"settings.toml",
       [](const fs::path& d) { return load_settings(d / "settings.toml").settings == Settings::defaults(); }},
      {"recent.toml", [](const fs::path& d) { return load_recent(d / "recent.toml").list.empty(); }},
      {"index.toml",
       [](const fs::path& d) {
         bool left = false;
         return trellis::load_index(d, left).empty();
       }},
      {"systems.toml",
       [](const fs::path& d) {
         bool left = false;
         return trellis::load_systems(d, left).empty();
       }},
      {"game.cheats.toml",
       [](const fs::path& d) {
         const CheatsFile f = read_cheats_file(d / "game.cheats.toml");
         return f.rows.empty() && (f.malformed || f.unreadable);
       }},
  };
}

// Any text the TOML library cannot take safely is a file that cannot be
// used, like any other: the reader's empty result, its warning, the file
// kept (as ".bad" or in place). Never a crash.
TEST(EveryReader, RefusesTextTheTomlLibraryCannotTakeSafely) {
  for (const Shape& shape : hostile_shapes()) {
    for (const Reader& reader : readers()) {
      SCOPED_TRACE(std::string(shape.name) + " in " + reader.file);
      TempDir dir;
      write_file(dir.path / reader.file, shape.text);
      testing::internal::CaptureStderr();
      EXPECT_TRUE(reader.read_empty(dir.path));
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(fs::exists(dir.path / reader.file));
      // The cheats file is kept as ".bad" at its first save, not when read.
      if (std::string(reader.file) == "game.cheats.toml") continue;
      EXPECT_NE(err.find("warning: "), std::string::npos) << err;
      const bool kept = err.find("kept as ") != std::string::npos;
      EXPECT_TRUE(kept || err.find("left as it is") != std::string::npos) << err;
      if (kept) {
        EXPECT_EQ(read_file(dir.path / (std::string(reader.file) + ".bad")), shape.text);
      }
    }
  }
}

// recent.toml is read like every other file: without blocking, only when it
// is a regular file within the cap; a file that cannot be used is kept.
TEST(RecentFile, AFileThatCannotBeUsedIsKept) {
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
    const char* reason;
    bool left_in_place;
  };
  const Case cases[] = {
      {"a FIFO (start-up hung on it)", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "not a regular file", true},
      {"sparse 1 GiB",
       [](const fs::path& p) {
         write_file(p, "[[played]]\n");
         fs::resize_file(p, 1ull << 30);
       },
       "larger than 16777216 bytes", true},
      {"another user's",
       [](const fs::path& p) {
         write_file(p, "[[played]]\npath = \"/g/a.nes\"\nat = 1\n");
         fs::permissions(p, fs::perms::none);
       },
       "Permission denied", true},
      {"an entry of another shape",
       [](const fs::path& p) { write_file(p, "[[played]]\npath = \"/g/a.nes\"\nat = \"x\"\n"); },
       "entry 1 is not a path and a time", false},
      {"not TOML", [](const fs::path& p) { write_file(p, "[[played]\n"); }, " at line 1 column ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path / "recent.toml";
    c.make(path);
    fs::permissions(dir.path, fs::perms::all);
    base::test::as_unprivileged_user([&] {
      testing::internal::CaptureStderr();
      RecentFile f = load_recent(path);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(f.list.empty());
      EXPECT_EQ(f.left_in_place, c.left_in_place);
      EXPECT_TRUE(err.starts_with("warning: ignoring " + path.string() + ": ")) << err;
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      EXPECT_NE(err.find(c.left_in_place ? "left as it is" : "kept as " + path.string() + ".bad"), std::string::npos)
          << err;
    });
  }
}

// recent.toml is replaced whole: a write that fails half-way (a full disk;
// here the file-size limit) leaves the old list as it was, and the failure
// says why.
TEST(RecentFile, AFailedWriteKeepsTheOldListAndSaysWhy) {
  TempDir dir;
  App app;
  app.recent_path = dir.path / "recent.toml";
  write_file(*app.recent_path, "[[played]]\npath = \"/old.nes\"\nat = 1\n");
  for (int i = 0; i < 30; ++i)
    app.recent.push_back({fs::path("/games/" + repeat("long name ", 20) + std::to_string(i)), i});
  ASSERT_GT(encode_recent(app.recent).size(), 4096u);

  testing::internal::CaptureStderr();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    write_recent(app);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(*app.recent_path), "[[played]]\npath = \"/old.nes\"\nat = 1\n");
  EXPECT_TRUE(err.starts_with("recent games: " + app.recent_path->string() + ": writing ")) << err;
  EXPECT_TRUE(err.ends_with(": File too large\n")) << err;
  for (const auto& e : fs::directory_iterator(dir.path)) EXPECT_EQ(e.path().filename(), "recent.toml");
}

// Our showcase game copied into a fresh folder.
fs::path showcase_copy(const fs::path& dir) {
  const fs::path src = fs::path(LARKSPIRE_ASM_ROMS) / "app-showcase.nes";
  if (!fs::exists(src)) return {};
  fs::copy_file(src, dir / "showcase.nes");
  return dir / "showcase.nes";
}

// A battery save that cannot be read is said on the game picture too, over
// any other notice, since the game's progress will not be kept.
TEST(StartGame, AnUnreadableSaveIsShownOnThePicture) {
  TempDir dir;
  const fs::path rom = showcase_copy(dir.path);
  if (rom.empty()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
  write_file(dir.path / "showcase.sav", "x");
  fs::resize_file(dir.path / "showcase.sav", 1ull << 30);
  App app;
  app.settings = Settings::defaults();
  app.settings.audio = AudioMode::Off;
  bindings_from_settings(app);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_game(app, rom, true));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(app.session && !app.session->notices.empty());
  EXPECT_EQ(app.session->notices.front().text, "CAN'T READ .SAV: AUTOSAVE OFF");
  EXPECT_NE(out.find("CAN'T READ .SAV: AUTOSAVE OFF\n"), std::string::npos) << out;
  EXPECT_NE(err.find("warning: reading save " + (dir.path / "showcase.sav").string() +
                     ": larger than 16777216 bytes; it is kept and not written over this run\n"),
            std::string::npos)
      << err;
  close_game(app);
  EXPECT_EQ(fs::file_size(dir.path / "showcase.sav"), 1ull << 30);
}

// Children of this process with the given command name, reaped or not.
std::vector<pid_t> children_named(const std::string& comm) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    const pid_t ppid = std::atoi(line.c_str() + close + 4);
    if (ppid == ::getpid() && line.substr(open + 1, close - open - 1) == comm) out.push_back(std::stoi(name));
  }
  return out;
}

// "Open folder" does not wait for the file manager, and leaves no zombie
// once it ends.
TEST(OpenFolder, TheOpenerIsReapedWhenItEnds) {
  TempDir dir;
  const fs::path bin = dir.path / "bin";
  fs::create_directories(bin);
  write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/opened\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  open_folder(dir.path);
  ::setenv("PATH", old_path.c_str(), 1);

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!fs::exists(bin / "opened") || !children_named("xdg-open").empty()) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(bin / "opened"), dir.path.string() + "\n");
  EXPECT_TRUE(children_named("xdg-open").empty()) << "a zombie was left";
}

// The opener starts with the signals as a program usually finds them,
// whatever this program does with them: broken pipes not ignored, hang-ups
// not held back.
TEST(OpenFolder, TheOpenerFindsTheSignalsAsUsual) {
  TempDir dir;
  const fs::path bin = dir.path / "bin";
  fs::create_directories(bin);
  // Perl, not a shell: a shell clears the mask it was started with.
  write_file(bin / "xdg-open",
             "#!/usr/bin/perl\n"
             "open(my $in, '<', '/proc/self/status');\n"
             "(my $dir = $0) =~ s{/[^/]*$}{};\n"
             "open(my $out, '>', \"$dir/signals\");\n"
             "print $out grep { /^Sig(Blk|Ign):/ } <$in>;\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  struct sigaction pipe_was {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &pipe_was);
  sigset_t hangup, mask_was;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &hangup, &mask_was);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  open_folder(dir.path);
  ::setenv("PATH", old_path.c_str(), 1);
  ::pthread_sigmask(SIG_SETMASK, &mask_was, nullptr);
  ::sigaction(SIGPIPE, &pipe_was, nullptr);

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_file(bin / "signals").find("SigIgn") == std::string::npos && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // "SigBlk:\t0000000000000000" and the same for SigIgn, bit n - 1 for signal n.
  std::istringstream lines(read_file(bin / "signals"));
  std::map<std::string, unsigned long long> masks;
  for (std::string name, hex; lines >> name >> hex;) masks[name] = std::stoull(hex, nullptr, 16);
  ASSERT_EQ(masks.size(), 2u) << read_file(bin / "signals");
  EXPECT_EQ(masks["SigBlk:"] & (1ull << (SIGHUP - 1)), 0u) << "hang-ups held back";
  EXPECT_EQ(masks["SigIgn:"] & (1ull << (SIGPIPE - 1)), 0u) << "broken pipes ignored";
}

using files_writers::all_writers;
using files_writers::Player;
using files_writers::Writer;

// Files beside a ROM may come from a download with links planted at their
// names: no writer writes through such a link. The game's own files beside
// the ROM keep it as it is (the player may have made it) and refuse the
// write; the others replace it with their file. The shared files
// (settings.toml, recent.toml, the library's index.toml and systems.toml)
// are written where their links lead (a user keeps them in a dotfiles
// folder on purpose), and so are the output paths typed on the command line.
TEST(EveryWriter, NeverWritesThroughAPlantedLink) {
  for (const Writer& w : all_writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    Player p(dir.path);
    if (!p.make()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
    const std::vector<fs::path> targets = w.targets(p);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      fs::create_directories(targets[i].parent_path());
      write_file(dir.path / ("victim" + std::to_string(i)), "precious");
      fs::create_symlink(dir.path / ("victim" + std::to_string(i)), targets[i]);
    }
    testing::internal::CaptureStdout();
    w.write(p, 1);
    testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const fs::path victim = dir.path / ("victim" + std::to_string(i));
      if (w.follows_links) {
        EXPECT_TRUE(fs::is_symlink(targets[i]));
        EXPECT_NE(read_file(victim), "precious");
      } else if (w.keeps_links) {
        EXPECT_EQ(read_file(victim), "precious") << targets[i];
        if (fs::is_symlink(fs::symlink_status(targets[i]))) {
          EXPECT_EQ(fs::read_symlink(targets[i]), victim) << targets[i];
        } else {
          ADD_FAILURE() << "the link was replaced: " << targets[i];
        }
      } else {
        EXPECT_EQ(read_file(victim), "precious") << targets[i];
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(targets[i]))) << targets[i];
      }
    }
  }
}

// Whether `w` writes without blocking: run in a child process, which an
// alarm ends when a write waits for a FIFO's reader.
bool writes_without_blocking(const Writer& w, Player& p) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // Whatever it says goes nowhere; a writer that blocks is ended by the alarm.
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::alarm(10);
    w.write(p, 1);
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status);
}

// A FIFO at a writer's name (planted, or a user's) is refused at once: no
// writer opens it and waits for a reader, none replaces it. An output path
// the user typed is written as asked: its reader gets the bytes. A shared
// file's link that leads to a FIFO is refused the same way.
TEST(EveryWriter, RefusesAFifoAtItsNameWithoutBlocking) {
  for (const Writer& w : all_writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    Player p(dir.path);
    if (!p.make()) GTEST_SKIP() << "our test ROM was not assembled (ca65 missing)";
    const std::vector<fs::path> targets = w.targets(p);
    std::vector<int> readers;
    for (const fs::path& t : targets) {
      fs::create_directories(t.parent_path());
      ASSERT_EQ(::mkfifo(t.c_str(), 0644), 0) << t;
      // Open before the writer starts, so that its open never waits.
      if (w.typed) readers.push_back(::open(t.c_str(), O_RDONLY | O_NONBLOCK));
    }
    EXPECT_TRUE(writes_without_blocking(w, p)) << "the writer blocked on the FIFO";
    for (const fs::path& t : targets) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(t))) << t;
    for (const int r : readers) {
      char buf[64];
      EXPECT_GT(::read(r, buf, sizeof buf), 0) << "the typed path's reader got nothing";
      ::close(r);
    }
    if (!w.follows_links || w.typed) continue;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const fs::path fifo = dir.path / ("fifo" + std::to_string(i));
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << fifo;
      fs::remove(targets[i]);
      fs::create_symlink(fifo, targets[i]);
    }
    EXPECT_TRUE(writes_without_blocking(w, p)) << "the writer blocked on the FIFO behind its link";
    for (std::size_t i = 0; i < targets.size(); ++i) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(targets[i]))) << targets[i];
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.path / ("fifo" + std::to_string(i)))));
    }
  }
}

}  // namespace
}  // namespace larkspire::app_files_test
