#include "patch/install_ledger.h"

#include "patch/leftover_files.h"
#include "patch/partial_file.h"

bool InstallLedger::StopInstalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  // A new patcher handed over to be renamed counts once it is in place.
  const bool allInPlace = renamer_.Finish();
  return newPatcherInstalled_ && allInPlace;
}

bool InstallLedger::FinishInstalls() {
  if (renamer_.Finish()) return true;
  // Which file missed its name is not told: a new patcher handed over may be one of them, and the
  // exit must not take it for one in place.
  std::lock_guard<std::mutex> lock(mutex_);
  newPatcherInstalled_ = false;
  return false;
}

void InstallLedger::ClearLeftoversOnce(const std::string& folder) {
  if (cleanedFolders_.insert(folder).second) RemoveDeadPartialFiles(folder);
}

bool InstallLedger::PutInPlace(PartialFile& partial, const std::string& target,
                               FileHandle replaced) {
  if (renameInBackground) installedInBackground_.insert(target);
  return partial.HandOver(renamer_, target, replaced, renameInBackground);
}
