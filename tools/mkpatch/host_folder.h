#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/files/open_folder.h"
#include "tools/mkpatch/delta_index.h"
#include "tools/mkpatch/host_state.h"

// The update server's folder as mkpatch keeps it. A build goes into a staging folder beside it
// (same file system, so unchanged downloads are hard links and the swap is one rename); the
// staging folder then takes the host folder's place in one step, so that a web server serves
// either the whole old host or the whole new one. The host folder belongs to mkpatch: files in
// it that mkpatch did not write stop the build rather than being lost.
class HostFolder {
 public:
  // Resolves `hostDir` (it may not exist yet; missing folders above it are made), waits for any
  // other mkpatch building beside it, removes staging folders that interrupted builds left, and
  // reads what the host holds. Throws MkpatchError when the folder cannot be used.
  explicit HostFolder(const std::string& hostDir);
  // Removes the staging folder unless it was published.
  ~HostFolder();
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  // The host folder with links resolved.
  const std::string& Path() const { return path_; }
  const HostState& OldState() const { return oldState_; }
  const DeltaIndex& OldDeltas() const { return oldDeltas_; }

  // Creates the staging folder (with the host folder's permissions) and returns its path.
  const std::string& CreateStaging();

  // Puts the staging folder in the host folder's place, then removes the old host's files.
  // Returns warnings for what could not be cleaned up.
  std::vector<std::string> Publish();

 private:
  void Lock();
  void RemoveInterruptedBuilds();
  void ReadOldHost();
  std::vector<std::string> RemoveOldHost(const std::string& oldTree);
  std::set<std::string> KnownFiles() const;

  std::string path_;
  std::string parent_;
  std::string base_;
  bool exists_ = false;
  unsigned mode_ = 0;
  OpenFolder parentFolder_;  // held open and locked for the whole build
  HostState oldState_;
  DeltaIndex oldDeltas_;
  std::string staging_;
  bool published_ = false;
};
