// A gate that threads wait at until a test opens it: a stand-in for a disk
// that holds a write, so that a test knows what happens while it waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base::test {

class Gate {
 public:
  // Waits until the gate is open. A test that goes wrong (nothing opens it)
  // gets the gate opened after `give_up`, and fails instead of hanging.
  void pass(std::chrono::milliseconds give_up = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, give_up, [&] { return open_; });
  }
  // Waits until a thread has come to the gate; false when none came within
  // `give_up` (the test fails instead of hanging).
  [[nodiscard]] bool wait_for_arrival(std::chrono::milliseconds give_up = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, give_up, [&] { return arrived_ > 0; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

}  // namespace base::test
