#include "app/patch_context.h"

// Constructed before any other global of the program that may use it (the application object
// lives in a later initialisation group).
CPatchContext theContext __attribute__((init_priority(200)));

void CPatchContext::SetCancelPending(bool pending) {
  cancelPending.store(pending);
  cancelPending.notify_all();
  std::lock_guard<std::mutex> lock(cancelWatchMutex_);
  if (cancelWatch_) cancelWatch_(pending);
}

void CPatchContext::WatchCancel(std::function<void(bool)> watch) {
  std::lock_guard<std::mutex> lock(cancelWatchMutex_);
  cancelWatch_ = std::move(watch);
}

void CPatchContext::WaitWhileCancelPending() { cancelPending.wait(true); }

bool CPatchContext::StopInstalls() {
  std::lock_guard<std::mutex> lock(installMutex_);
  installsStopped_ = true;
  // A new patcher handed over to be renamed counts once it is in place.
  const bool allInPlace = renamer_.Finish();
  return newPatcherInstalled_ && allInPlace;
}

bool CPatchContext::FinishInstalls() { return renamer_.Finish(); }
