#pragma once

#include <mutex>

#include "app/patch_context.h"

// Held while a game file is being written, so that the exit can wait for the file to be whole.
class InstallScope {
 public:
  explicit InstallScope(CPatchContext& context)
      : context_(context), lock_(context.installMutex_) {
    allowed_ = !context.installsStopped_;
  }
  bool Allowed() const { return allowed_; }
  // Recorded before the lock goes, so that an exit waiting on it sees the new patcher.
  void NewPatcherInstalled() { context_.newPatcherInstalled_ = true; }

 private:
  CPatchContext& context_;
  std::unique_lock<std::mutex> lock_;
  bool allowed_;
};
