#pragma once

#include <mutex>

#include "patch/install_ledger.h"

// Held while a game file is being written, so that the exit can wait for the file to be whole.
class InstallScope {
 public:
  explicit InstallScope(InstallLedger& ledger) : ledger_(ledger), lock_(ledger.mutex_) {
    allowed_ = !ledger.stopped_;
  }
  bool Allowed() const { return allowed_; }
  // Recorded before the lock goes, so that an exit waiting on it sees the new patcher.
  void NewPatcherInstalled() { ledger_.newPatcherInstalled_ = true; }

 private:
  InstallLedger& ledger_;
  std::unique_lock<std::mutex> lock_;
  bool allowed_;
};
