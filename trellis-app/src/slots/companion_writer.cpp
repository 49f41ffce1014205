/*
 * Writes batches of files on a worker thread fed by a queue. submit puts a batch in waiting_; run
 * takes the front one, writes it with the mutex released and puts the outcome in finished_, which
 * take_finished empties. One mutex guards both queues and the two flags. wake_ tells the worker of
 * work or the end, and idle_ tells drain that nothing is left.
 */
#include "slots/companion_writer.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "slots/beside_rom.h"

namespace trellis {

namespace {

base::Result<void> write_to_disk(const std::filesystem::path& file, std::string_view rom_path,
                                 std::span<const std::uint8_t> bytes) {
  return write_beside_rom(file, rom_path, bytes);
}

}  // namespace

CompanionWritten write_companions(const CompanionWrite& write) { return write_companions(write, write_to_disk); }

CompanionWritten write_companions(const CompanionWrite& write, const WriteBesideRom& write_file) {
  CompanionWritten out;
  out.asked = write.asked;
  for (const CompanionFile& f : write.files) out.files.push_back(f.path);
  // If the second of three files fails, files holds 3 paths and results 2 entries, the last one
  // the failure.
  for (const CompanionFile& f : write.files) {
    out.results.push_back(write_file(f.path, write.rom_path, f.bytes));
    if (!out.results.back()) break;
  }
  return out;
}

CompanionWriter::CompanionWriter() : CompanionWriter(write_to_disk) {}

// thread_ is the last member declared, so the mutex, conditions and queues exist before run uses
// them.
CompanionWriter::CompanionWriter(WriteBesideRom write_file)
    : write_file_(std::move(write_file)), thread_([this] { run(); }) {}

CompanionWriter::~CompanionWriter() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CompanionWriter::submit(CompanionWrite write) {
  {
    std::lock_guard lock(mutex_);
    const auto same_file = [&](const CompanionWrite& w) {
      return !w.files.empty() && !write.files.empty() && w.files.front().path == write.files.front().path;
    };
    // A batch the worker has already taken is no longer in waiting_, so a newer one queues behind
    // it.
    if (const auto older = std::find_if(waiting_.begin(), waiting_.end(), same_file); older != waiting_.end()) {
      write.asked |= older->asked;
      *older = std::move(write);
      return;
    }
    waiting_.push_back(std::move(write));
  }
  wake_.notify_one();
}

std::vector<CompanionWritten> CompanionWriter::take_finished() {
  std::lock_guard lock(mutex_);
  return std::exchange(finished_, {});
}

void CompanionWriter::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return waiting_.empty() && !writing_; });
}

void CompanionWriter::run() {
  pthread_setname_np(pthread_self(), "game-files");
  std::unique_lock lock(mutex_);
  for (;;) {
    // Everything handed over is written before the thread ends.
    wake_.wait(lock, [&] { return !waiting_.empty() || ending_; });
    if (waiting_.empty()) return;
    CompanionWrite write = std::move(waiting_.front());
    waiting_.pop_front();
    // Set under the same lock as the pop, or drain could see an empty queue while this batch is
    // unwritten.
    writing_ = true;
    lock.unlock();
    CompanionWritten written = write_companions(write, write_file_);
    // The bytes are let go before the lock is taken again.
    write = {};
    lock.lock();
    // Stored before writing_ is cleared, so after drain returns take_finished has this outcome.
    finished_.push_back(std::move(written));
    writing_ = false;
    if (waiting_.empty()) idle_.notify_all();
  }
}

}  // namespace trellis
