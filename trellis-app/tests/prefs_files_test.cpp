/*
 * Checks, on real files in temporary folders, how files are read under a size cap and what happens
 * to one whose content is refused. The read tests put different things at a path and expect either
 * the bytes or an error whose kind separates a missing file from one that is there but unusable.
 * The tests after them follow the refused bytes into numbered copies, ".bad", ".bad.2" and so on
 * up to kBadCopies, which must not destroy an earlier copy or anything a link points to. The last
 * test covers paths that a file cannot store because they are not UTF-8. Warnings are compared
 * word for word through captured standard error, so a change of wording has to be made here too.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/test_files.h"
#include "prefs/files.h"

namespace fs = std::filesystem;

namespace prefs_files_test {
namespace {

using base::test::read_file;
using base::test::TempDir;
using base::test::write_file;
using trellis::ReadError;

// A unix socket bound at `path` (closed again: the name stays). A socket's
// name holds at most 107 bytes and a build folder can be deeper than that,
// so it is bound through the folder's descriptor.
void make_socket(const fs::path& path) {
  // O_PATH gives a descriptor that only marks the folder's place, which is all the name below
  // needs.
  const int dir = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  // The kernel resolves this prefix to the open folder, so the length no longer depends on its
  // depth: "/proc/self/fd/5/settings.toml" is 29 bytes. The folder must stay open until the bind
  // is done.
  const std::string name = "/proc/self/fd/" + std::to_string(dir) + "/" + path.filename().native();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, so that a null byte is left after the name; the zeroed struct supplies it.
  ASSERT_LT(name.size(), sizeof addr.sun_path);
  name.copy(addr.sun_path, sizeof addr.sun_path - 1);
  // An EXPECT rather than an ASSERT, so that a failed bind still reaches the two closes.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ::close(dir);
}

// What is at a name decides: only a regular file is read, and nothing
// blocks (a FIFO without a writer would wait forever in a plain open).
TEST(ReadFile, OnlyRegularFilesUpToTheCap) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and work from the
    // path alone.
    void (*make)(const fs::path&);
    ReadError::Kind kind;
    const char* reason;  // nullptr: read
  };
  // The cap is 8 bytes, so 5 and 8 are read and 9 is refused. Where the reason is null, the kind
  // is only a filler and is not compared. The device row matters because /dev/zero never ends, and
  // its reported size would not show that.
  const Case cases[] = {
      {"file", [](const fs::path& p) { write_file(p, "12345"); }, ReadError::Kind::Missing, nullptr},
      {"file at the cap", [](const fs::path& p) { write_file(p, std::string(8, 'x')); }, ReadError::Kind::Missing,
       nullptr},
      {"link to a file",
       [](const fs::path& p) {
         write_file(p.string() + ".real", "12345");
         fs::create_symlink(p.string() + ".real", p);
       },
       ReadError::Kind::Missing, nullptr},
      {"nothing", [](const fs::path&) {}, ReadError::Kind::Missing, "No such file or directory"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); },
       ReadError::Kind::Missing, "No such file or directory"},
      {"over the cap", [](const fs::path& p) { write_file(p, std::string(9, 'x')); }, ReadError::Kind::Unreadable,
       "larger than 8 bytes"},
      {"sparse giant",
       [](const fs::path& p) {
         // Grows the file to 2^40 bytes without filling the disk, so the refusal has to come
         // without reading the content through.
         write_file(p, "x");
         fs::resize_file(p, 1ull << 40);
       },
       ReadError::Kind::Unreadable, "larger than 8 bytes"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, ReadError::Kind::Unreadable, "Is a directory"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ReadError::Kind::Unreadable,
       "not a regular file"},
      {"socket", [](const fs::path& p) { make_socket(p); }, ReadError::Kind::Unreadable, "No such device or address"},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, ReadError::Kind::Unreadable,
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A fresh folder for each case lets them all use the same name without meeting each other's
    // leftovers.
    const fs::path path = dir.path / "settings.toml";
    c.make(path);
    auto got = trellis::read_file(path, 8);
    if (!c.reason) {
      ASSERT_TRUE(got) << got.error().reason;
      // The unqualified read_file is the test helper, not the function under test. It follows
      // links, so the linked file is compared with its target's bytes.
      EXPECT_EQ(*got, read_file(path));
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(got.error().reason, c.reason);
  }
}

// Beside a ROM a link is never followed: it is there (not missing) and
// unusable, whether it leads to a file or nowhere.
TEST(ReadFile, RefusedLinksAreUnreadableNotMissing) {
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
    const char* reason;  // nullptr: read
  };
  // Both the good target and the dangling one give the same reason, so the answer must come from
  // the link itself and not from what it leads to.
  const Case cases[] = {
      {"file", [](const fs::path& p) { write_file(p, "12345"); }, nullptr},
      {"link to a file",
       [](const fs::path& p) {
         write_file(p.string() + ".real", "12345");
         fs::create_symlink(p.string() + ".real", p);
       },
       "a link, not followed"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); }, "a link, not followed"},
      {"link to a FIFO",
       [](const fs::path& p) {
         // No process writes to this FIFO, so following the link with a plain open would hang the
         // test instead of failing it.
         ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         fs::create_symlink(p.string() + ".fifo", p);
       },
       "a link, not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path / "game.sav";
    c.make(path);
    auto got = trellis::read_file(path, 8, trellis::LinkAtPath::Refuse);
    if (!c.reason) {
      ASSERT_TRUE(got) << got.error().reason;
      EXPECT_EQ(*got, "12345");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ReadError::Kind::Unreadable);
    EXPECT_EQ(got.error().reason, c.reason);
    // The refusal leaves the link in place.
    EXPECT_TRUE(fs::is_symlink(path));
  }
}

TEST(ReadFile, AFileOfAnotherUserIsUnreadableNotMissing) {
  TempDir dir;
  const fs::path path = dir.path / "game.sav";
  write_file(path, "progress");
  // Takes away every permission bit, the owner's too. Root is not held back by these bits, hence
  // the read through as_unprivileged_user below.
  fs::permissions(path, fs::perms::none);
  base::test::as_unprivileged_user([&] {
    // The cap of 100 is far above the 8 bytes of "progress", so size cannot be the reason for the
    // refusal.
    auto got = trellis::read_file(path, 100);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ReadError::Kind::Unreadable);
    EXPECT_EQ(got.error().reason, "Permission denied");
  });
}

// The ".bad" copy goes through the atomic writer: a link planted at its
// name (a ROM download carrying game.cheats.toml.bad -> ../.bashrc) is
// replaced, never written through, and the copy is as private as the file.
TEST(KeepBadCopy, ReplacesAPlantedLinkAndKeepsTheFilesPermissions) {
  TempDir dir;
  const fs::path victim = dir.path / "bashrc";
  write_file(victim, "# the user's own\n");
  const fs::path file = dir.path / "roms" / "game.cheats.toml";
  write_file(file, "[[code]\nbroken");
  // Narrower than the permissions new files usually get, so a copy made with the defaults would
  // show in the last check.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // A relative target is resolved from the link's own folder, so this leads from roms up to the
  // victim file.
  fs::create_symlink("../bashrc", dir.path / "roms" / "game.cheats.toml.bad");

  auto kept = trellis::keep_bad_copy(file, "[[code]\nbroken");
  ASSERT_TRUE(kept) << kept.error().full();
  EXPECT_EQ(*kept, dir.path / "roms" / "game.cheats.toml.bad");
  EXPECT_EQ(read_file(victim), "# the user's own\n");
  // symlink_status looks at the name itself; a plain status would follow a surviving link and
  // report a regular file as well.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*kept)));
  EXPECT_EQ(read_file(*kept), "[[code]\nbroken");
  EXPECT_EQ(fs::status(*kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The result tells the caller whether to keep its hands off the file: false once a copy is kept,
// true when the original holds the only bytes and must not be written in this run.
TEST(SetAside, SaysWhatBecameOfTheFile) {
  TempDir dir;
  const fs::path file = dir.path / "index.toml";
  const std::string bytes = "broken [";
  write_file(file, bytes);
  const std::string warning = "warning: ignoring " + file.string() + ": why; ";

  testing::internal::CaptureStderr();
  EXPECT_FALSE(trellis::set_aside(file, "why", &bytes));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + "kept as " + file.string() + ".bad\n");
  EXPECT_EQ(read_file(file.string() + ".bad"), bytes);

  testing::internal::CaptureStderr();
  // Without bytes there is nothing to copy, so the file stays as it is even though free copy names
  // remain.
  EXPECT_TRUE(trellis::set_aside(file, "why", nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + "left as it is, and not written this run\n");

  // Every copy's name is taken by another copy: nothing is overwritten.
  for (int n = 2; n <= trellis::kBadCopies; ++n) write_file(file.string() + ".bad." + std::to_string(n), "older");
  // The bytes must differ from those already in ".bad": a copy with the same content counts as
  // kept, and the full set of names would then not matter.
  const std::string other = "broken ]";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(trellis::set_aside(file, "why", &other));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + "keeping " + file.string() +
                                                        ".bad: 10 earlier copies are kept already; left as it is, "
                                                        "and not written this run\n");
  EXPECT_EQ(read_file(file.string() + ".bad"), bytes);
}

// A copy once kept is never overwritten by a later one of the same file:
// the library refused index.toml at one start and kept index.toml.bad, and
// the next start's copy replaced it, with an hour of play time in it.
TEST(KeepBadCopy, NeverOverwritesAnEarlierCopy) {
  TempDir dir;
  const fs::path file = dir.path / "index.toml";
  const fs::path victim = dir.path / "victim";
  write_file(victim, "the user's own");
  // The first copy has no number: copy(1) ends in ".bad" and copy(2) in ".bad.2".
  auto copy = [&](int n) { return file.string() + (n == 1 ? ".bad" : ".bad." + std::to_string(n)); };
  struct Step {
    const char* name;
    std::string bytes;
    // A std::function, since some of these steps capture the folder's paths.
    std::function<void()> before;
    int kept_as;  // the copy's number; 0: none can be kept
  };
  // The steps share one folder and build on each other, so their order counts. The third step
  // finds its bytes in copy 1 and adds no file. The link at 3 is replaced, but the folder at 4
  // cannot be, so "fourth" goes to 5. The last step fills 6 to 10 and leaves no name free.
  const Step steps[] = {
      {"first refusal", "index with play times", [] {}, 1},
      {"the next start's", "rescanned index", [] {}, 2},
      {"bytes kept already", "index with play times", [] {}, 1},
      {"a link planted at the next name", "third", [&] { fs::create_symlink(victim, copy(3)); }, 3},
      {"a folder at the next name", "fourth", [&] { fs::create_directory(copy(4)); }, 5},
      {"every name taken", "one too many",
       [&] {
         for (int n = 6; n <= trellis::kBadCopies; ++n) write_file(copy(n), "copy " + std::to_string(n));
       },
       0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    // Writes the refused file anew for each step, as a later start of the program would find it.
    write_file(file, step.bytes);
    auto kept = trellis::keep_bad_copy(file, step.bytes);
    if (step.kept_as == 0) {
      ASSERT_FALSE(kept);
      // The message names the first copy, whichever names were tried, and its 10 is the value of
      // kBadCopies.
      EXPECT_EQ(kept.error().full(), "keeping " + copy(1) + ": 10 earlier copies are kept already");
    } else {
      ASSERT_TRUE(kept) << kept.error().full();
      EXPECT_EQ(kept->string(), copy(step.kept_as));
      EXPECT_EQ(read_file(*kept), step.bytes);
    }
  }
  // Looks at the whole folder once more after the last step: a later step could have damaged a
  // copy that was right when it was made.
  EXPECT_EQ(read_file(copy(1)), "index with play times");
  EXPECT_EQ(read_file(copy(2)), "rescanned index");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy(3))));
  EXPECT_EQ(read_file(victim), "the user's own");
  EXPECT_TRUE(fs::is_directory(copy(4)));
  EXPECT_EQ(read_file(copy(5)), "fourth");
  // Running out of names must not open an eleventh.
  EXPECT_FALSE(fs::exists(file.string() + ".bad.11"));
}

TEST(UnstorablePaths, EachPathIsNamedOncePerFile) {
  // One object serves all the calls, because what has been reported already is remembered in it.
  trellis::UnstorablePaths unstorable;
  testing::internal::CaptureStderr();
  // The bytes c3 a9 are an e with an acute accent in UTF-8, so this path can be stored and prints
  // nothing. In the next call a lone e9 is not valid UTF-8.
  EXPECT_TRUE(unstorable.storable("/games/caf\xc3\xa9.nes", "/d/recent.toml"));
  EXPECT_FALSE(unstorable.storable("/games/caf\xe9.nes", "/d/recent.toml"));
  // The same path for another file is reported again, since the user needs to know about both
  // files.
  EXPECT_FALSE(unstorable.storable("/games/caf\xe9.nes", "/d/settings.toml"));
  EXPECT_FALSE(unstorable.storable("/games/\xff.nes", "/d/recent.toml"));
  // Repeats an earlier pair of path and file: the answer is still false, but no line is printed.
  // The five calls thus give three warnings.
  EXPECT_FALSE(unstorable.storable("/games/caf\xe9.nes", "/d/recent.toml"));
  // The bad byte is shown as the replacement character U+FFFD, which is ef bf bd in UTF-8, so the
  // warning itself stays valid text.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: /d/recent.toml: left out /games/caf\xef\xbf\xbd.nes: the name is not UTF-8, which the file "
            "cannot hold\n"
            "warning: /d/settings.toml: left out /games/caf\xef\xbf\xbd.nes: the name is not UTF-8, which the file "
            "cannot hold\n"
            "warning: /d/recent.toml: left out /games/\xef\xbf\xbd.nes: the name is not UTF-8, which the file cannot "
            "hold\n");
}

}  // namespace
}  // namespace prefs_files_test
