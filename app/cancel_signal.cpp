/*
 * Changes the flag and wakes its waiters first, then calls the watcher under the lock Watch takes.
 */
#include "app/cancel_signal.h"

#include <utility>

void CancelSignal::Set(bool pending) {
  pending_.store(pending);
  pending_.notify_all();
  std::lock_guard<std::mutex> lock(watchMutex_);
  if (watch_) watch_(pending);
}

void CancelSignal::Watch(std::function<void(bool)> watch) {
  std::lock_guard<std::mutex> lock(watchMutex_);
  watch_ = std::move(watch);
}
