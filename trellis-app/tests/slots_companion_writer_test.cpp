#include "slots/companion_writer.h"

#include "base/gate.h"
#include "base/test_files.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace companion_writer_test {
namespace {

using base::test::read_file;
using base::test::TempDir;
using trellis::CompanionWrite;
using trellis::CompanionWriter;
using trellis::CompanionWritten;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

CompanionWrite write_of(const fs::path& file, std::string_view text, std::uint32_t asked) {
  return {"", {{file, bytes_of(text)}}, asked};
}

// A stand-in for the disk: notes every file written, and holds the first
// write at the gate, so that writes can be handed over behind it.
struct HeldDisk {
  base::test::Gate gate;
  std::mutex mutex;
  std::vector<std::string> made;  // "{file name}={bytes}", in the order written

  trellis::WriteBesideRom writer() {
    return [this](const fs::path& file, std::string_view, std::span<const std::uint8_t> bytes) {
      gate.pass();
      std::lock_guard lock(mutex);
      made.push_back(file.filename().string() + "=" + std::string(bytes.begin(), bytes.end()));
      return base::Result<void>{};
    };
  }
};

// Writes of one file that wait behind a slow one come down to the newest:
// the older bytes are never written, every asker of them is told with the
// newest's outcome, and each file's writes keep the order they were handed
// over in, the other files' too.
TEST(CompanionWriterThreads, OnlyTheNewestWaitingWriteOfAFileIsMade) {
  HeldDisk disk;
  CompanionWriter writer(disk.writer());
  writer.submit(write_of("game.sav", "first", 1));
  ASSERT_TRUE(disk.gate.wait_for_arrival()) << "the first write never reached the disk";
  writer.submit(write_of("game.s1.state", "slot", 4));
  writer.submit(write_of("game.sav", "second", 1));
  writer.submit(write_of("game.sav", "third", 2));
  disk.gate.open();
  writer.drain();

  EXPECT_EQ(disk.made, (std::vector<std::string>{"game.sav=first", "game.s1.state=slot", "game.sav=third"}));
  const std::vector<CompanionWritten> done = writer.take_finished();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].asked, 1u);
  EXPECT_EQ(done[1].files, std::vector<fs::path>{"game.s1.state"});
  EXPECT_EQ(done[2].files, std::vector<fs::path>{"game.sav"});
  EXPECT_EQ(done[2].asked, 3u) << "the replaced write's asker is told too";
  for (const CompanionWritten& d : done) EXPECT_TRUE(d.results.at(0));
  EXPECT_TRUE(writer.take_finished().empty());
}

// On the disk: a write's files in order, and a failure comes back with the
// system's reason while the files after it are left unwritten. Whatever
// was handed over is on the disk once the writer is gone.
TEST(CompanionWriterThreads, WritesReachTheDiskAndFailuresComeBack) {
  TempDir dir;
  const fs::path rom = dir.path / "game.nes";
  base::test::write_file(rom, "ROM");
  std::vector<CompanionWritten> done;
  {
    CompanionWriter writer;
    writer.submit({rom.string(),
                   {{dir.path / "game.s1.state", bytes_of("state")}, {dir.path / "game.s1.png", bytes_of("png")}},
                   1});
    writer.submit(
        {rom.string(),
         {{dir.path / "gone" / "game.s2.state", bytes_of("state")}, {dir.path / "game.s2.png", bytes_of("png")}},
         2});
    writer.drain();
    done = writer.take_finished();
    writer.submit({rom.string(), {{dir.path / "game.sav", bytes_of("battery")}}, 4});
  }
  EXPECT_EQ(read_file(dir.path / "game.s1.state"), "state");
  EXPECT_EQ(read_file(dir.path / "game.s1.png"), "png");
  EXPECT_FALSE(fs::exists(dir.path / "game.s2.png"));
  EXPECT_EQ(read_file(dir.path / "game.sav"), "battery");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].results.size(), 2u);
  EXPECT_TRUE(done[0].results[0] && done[0].results[1]);
  ASSERT_EQ(done[1].results.size(), 1u);
  ASSERT_FALSE(done[1].results[0]);
  EXPECT_EQ(done[1].results[0].error().cause(), "No such file or directory");
}

}  // namespace
}  // namespace companion_writer_test
