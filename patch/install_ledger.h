#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "platform/files/durable_renamer.h"

class PartialFile;

// What the run has installed and is still putting in place, and whether it may install more:
// the installs (InstallScope) and the exit meet here.
class InstallLedger {
 public:
  // Set by the patch worker for its run: installed files are put in place by a thread of their
  // own, and an install returns before its file has its name (FinishInstalls waits for that).
  std::atomic<bool> renameInBackground{false};

  // Installs without waiting for the disk, as the client did before it made them durable: only
  // the benchmarks do this, to measure what the waiting costs. Before the worker starts.
  void SkipFlushes() { renamer_.SkipFlushes(); }
  bool FlushesInstalls() const { return renamer_.Flushes(); }

  // Waits until no game file is being installed and lets no new install begin: what the exit
  // calls before the process ends. Never waits on a download or a retry pause. Returns whether
  // an install put the new patcher in place: the worker sets selfUpdateReady only after its
  // step, which a stop confirmed during that install keeps it from reaching before the exit.
  bool StopInstalls();
  // Waits until every file installed so far is in place under its name, durable, and durably
  // entered in its folder: before a program is started that may read them. False when one could
  // not be put in place.
  bool FinishInstalls();
  // For the paths that write game files, with an InstallScope held. The first time this run
  // writes in `folder`, what killed runs left there goes.
  void ClearLeftoversOnce(const std::string& folder);
  // Puts a finished file in place under `target` once its data is durable (see
  // renameInBackground); `replaced` (or an invalid handle) is held open on the file it replaces.
  bool PutInPlace(PartialFile& partial, const std::string& target, FileHandle replaced);
  // Whether `path` was put in place this run while renames were left to the background: a path
  // listed again must be judged by the file its earlier entry installed, once that has its name,
  // not by the file it replaces. The worker's only, as PutInPlace is in such a run.
  bool InstalledInBackground(const std::string& path) const {
    return installedInBackground_.count(path) != 0;
  }

 private:
  friend class InstallScope;
  std::mutex mutex_;
  bool stopped_ = false;
  // Guarded by mutex_: the folders this run has cleared of killed runs' partial files.
  std::set<std::string> cleanedFolders_;
  DurableRenamer renamer_;
  std::set<std::string> installedInBackground_;
  bool newPatcherInstalled_ = false;
};
