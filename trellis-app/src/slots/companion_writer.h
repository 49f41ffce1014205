// The "game-files" thread: writes a game's files beside its ROM (battery
// save, slot files and their pictures) off the frame loop, since each write
// waits for the disk to flush the file and its folder. A write hands over a
// copy of the bytes; of the writes of one file still waiting, only the
// newest is made. What became of each comes back to the thread that handed
// it over, which tells the player.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace trellis {

struct CompanionFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};

// One write: the files of one thing the player saves, beside `rom_path`.
struct CompanionWrite {
  std::string rom_path;
  // Written in this order, each through write_beside_rom; after one fails
  // the rest are not written (a slot's picture is not written without it).
  std::vector<CompanionFile> files;
  // Who asked for it, in the caller's own bits, so that each is told.
  std::uint32_t asked = 0;
};

// What became of a write.
struct CompanionWritten {
  std::vector<std::filesystem::path> files;  // the write's files, in order
  // One per file written, in order: none past the first failure.
  std::vector<base::Result<void>> results;
  // The asked bits of every write this one stands for.
  std::uint32_t asked = 0;
};

// How a file is written: write_beside_rom, or a stand-in in tests.
using WriteBesideRom = std::function<base::Result<void>(const std::filesystem::path& file, std::string_view rom_path,
                                                        std::span<const std::uint8_t> bytes)>;

// Makes a write on the calling thread.
CompanionWritten write_companions(const CompanionWrite& write);
CompanionWritten write_companions(const CompanionWrite& write, const WriteBesideRom& write_file);

class CompanionWriter {
 public:
  // Starts the thread; throws std::system_error when none can be started.
  CompanionWriter();
  explicit CompanionWriter(WriteBesideRom write_file);
  // Makes every write handed over, then ends the thread.
  ~CompanionWriter();
  CompanionWriter(const CompanionWriter&) = delete;
  CompanionWriter& operator=(const CompanionWriter&) = delete;

  // Hands a write over. One still waiting whose first file is the same is
  // replaced in its place in the queue: its bytes are never written, and
  // its asked bits go to the new one, so a file's writes keep their order.
  void submit(CompanionWrite write);
  // The writes finished since the last call, in the order they were made.
  std::vector<CompanionWritten> take_finished();
  // Waits until every write handed over so far is made.
  void drain();

 private:
  void run();

  WriteBesideRom write_file_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a write waits, or the end
  std::condition_variable idle_;  // nothing waits or is being written
  std::deque<CompanionWrite> waiting_;
  std::vector<CompanionWritten> finished_;
  bool writing_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace trellis
