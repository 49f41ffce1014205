/*
 * Checks error context chains, saturating number conversion, path name splitting, absolute paths,
 * and the gate other tests use to hold a thread. Most cases sit in tables whose loops use EXPECT,
 * so one wrong row does not hide the rows after it. The path test also builds a small tree with a
 * symbolic link under /tmp, and the gate test runs real threads with bounded waits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/gate.h"
#include "base/path_names.h"
#include "base/saturate.h"

namespace {

// The text given at construction stays the cause, while context added later goes in front of it
// and becomes the top.
TEST(Error, ChainJoinsOutermostFirst) {
  base::Error e("No such file or directory");
  e.context("reading x.nes");
  EXPECT_EQ(e.full(), "reading x.nes: No such file or directory");
  EXPECT_EQ(e.top(), "reading x.nes");
  EXPECT_EQ(e.cause(), "No such file or directory");
}

TEST(Saturate, NanAndRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    int32_t want;
  };
  // Fractions are cut toward zero, so -3.9 gives -3 and not -4; values beyond the range stop at
  // its nearer end, and NaN, which has no nearer end, gives 0.
  for (auto c : {Case{nan, 0}, Case{1e20f, INT32_MAX}, Case{-1e20f, INT32_MIN}, Case{3.9f, 3}, Case{-3.9f, -3}})
    EXPECT_EQ(base::saturate_cast<int32_t>(c.in), c.want) << c.in;
  EXPECT_EQ(base::saturate_cast<uint8_t>(300.0), 255);
  EXPECT_EQ(base::saturate_cast<uint8_t>(-5.0), 0);
  EXPECT_EQ(base::saturate_cast<uint32_t>(std::numeric_limits<double>::infinity()), UINT32_MAX);
}

// A null in the table means the function must return no value. A leading dot belongs to the stem,
// so ".zip" has no extension, and only the last dot splits "archive.tar.gz".
TEST(PathNames, NameStemExtension) {
  struct Case {
    const char* path;
    const char* name;
    const char* stem;
    const char* ext;
  };
  const Case cases[] = {
      {"roms/Game.NES", "Game.NES", "Game", "NES"},
      {"roms/.zip", ".zip", ".zip", nullptr},
      {"roms/archive.tar.gz", "archive.tar.gz", "archive.tar", "gz"},
      {"roms/dir/", "dir", "dir", nullptr},
      {"..", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
      {"noext", "noext", "noext", nullptr},
      // "\" is a character of a name: archives from other systems make them.
      {"roms/USA\\Game.nes", "USA\\Game.nes", "USA\\Game", "nes"},
      {"roms\\", "roms\\", "roms\\", nullptr},
  };
  for (const auto& c : cases) {
    auto name = base::file_name(c.path);
    auto stem = base::file_stem(c.path);
    auto ext = base::extension(c.path);
    EXPECT_EQ(name.has_value(), c.name != nullptr) << c.path;
    if (name && c.name) {
      EXPECT_EQ(*name, c.name);
    }
    if (stem && c.stem) {
      EXPECT_EQ(*stem, c.stem);
    }
    EXPECT_EQ(stem.has_value(), c.stem != nullptr) << c.path;
    EXPECT_EQ(ext.has_value(), c.ext != nullptr) << c.path;
    if (ext && c.ext) {
      EXPECT_EQ(*ext, c.ext);
    }
  }
}

// Paths are taken as the system resolves them: "." parts and doubled
// separators go, ".." stays where it was typed, since a link before it
// decides where it leads.
TEST(PathNames, AbsolutePathKeepsDotDot) {
  // Relative inputs are expected under the current folder, so the wanted strings are built from it
  // at run time.
  const std::string here = std::filesystem::current_path().string();
  struct Case {
    const char* in;
    std::string want;
  };
  const Case cases[] = {
      {"/a/b/../c", "/a/b/../c"},
      {"/a/./b//c/", "/a/b/c"},
      {"/a/b/..", "/a/b/.."},
      {"/", "/"},
      {"//x/./", "/x"},
      {"x/../y", here + "/x/../y"},
      {"./", here},
      {".", here},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::absolute_path(c.in).native(), c.want) << c.in;

  // base/jump links to a folder elsewhere: base/jump/../game.nes is the
  // game beside that folder, never base/game.nes.
  char tmpl[] = "/tmp/larkspire-paths-XXXXXX";
  // mkdtemp writes the chosen name over the X's in tmpl, so the array must be writable and dir may
  // be made from it only afterwards.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  std::filesystem::create_directories(dir / "base");
  std::filesystem::create_directories(dir / "elsewhere" / "inner");
  // A relative link target is resolved from the link's own folder, here base, hence the leading
  // "..".
  std::filesystem::create_symlink("../elsewhere/inner", dir / "base" / "jump");
  std::ofstream(dir / "base" / "game.nes") << "base";
  std::ofstream(dir / "elsewhere" / "game.nes") << "elsewhere";
  const std::filesystem::path taken = base::absolute_path(dir / "base/./jump//../game.nes");
  EXPECT_EQ(taken, dir / "base/jump/../game.nes");
  std::string got;
  // Opening the path lets the system follow jump into elsewhere/inner and step up to elsewhere;
  // had ".." been folded away as text, this would read "base".
  std::ifstream(taken) >> got;
  EXPECT_EQ(got, "elsewhere");
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace gate_test {
namespace {

using namespace std::chrono_literals;

// A test that waits for a thread at the gate fails, rather than hangs, when
// none comes.
TEST(Gate, AWaitForAnArrivalEndsWhenNoneComes) {
  struct Case {
    const char* name;
    bool comes;
    std::chrono::milliseconds give_up;
  };
  const Case cases[] = {{"a thread comes to the gate", true, 10s}, {"none comes", false, 100ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the waiting thread, which a wait that never ends leaves
    // behind.
    const auto gate = std::make_shared<base::test::Gate>();
    // Joined at the end of each round, before the gate goes; pass() gives up by itself after 10 s,
    // so the join ends even if the ASSERT below returns before open().
    std::jthread writer;
    if (c.comes) writer = std::jthread([gate] { gate->pass(); });
    std::promise<bool> arrived;
    std::future<bool> told = arrived.get_future();
    // Detached and owning its gate and promise, so a stuck wait can outlive the round without
    // blocking the test.
    std::thread([gate, give_up = c.give_up, arrived = std::move(arrived)]() mutable {
      arrived.set_value(gate->wait_for_arrival(give_up));
    }).detach();
    // 20 s is longer than either give-up time, so running out means the gate's own limit failed;
    // get() would then block.
    ASSERT_EQ(told.wait_for(20s), std::future_status::ready) << "the wait did not end";
    EXPECT_EQ(told.get(), c.comes);
    gate->open();
  }
}

}  // namespace
}  // namespace gate_test
