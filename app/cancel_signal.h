#pragma once

#include <atomic>
#include <functional>
#include <mutex>

// The player's request to stop, pending while the confirmation is asked: sets and clears the
// record's flag, wakes whoever waits on it and tells the one watcher.
class CancelSignal {
 public:
  explicit CancelSignal(std::atomic<bool>& pending) : pending_(pending) {}
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Sets or clears the flag and wakes a worker that waits on it.
  void Set(bool pending);
  // Blocks (without spinning) while the flag is set.
  void WaitWhilePending() { pending_.wait(true); }
  // `watch` is told every change of the flag from now on (null: nobody is).
  void Watch(std::function<void(bool)> watch);

 private:
  std::atomic<bool>& pending_;
  std::mutex watchMutex_;
  std::function<void(bool)> watch_;
};
