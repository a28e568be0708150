/*
 * Prepares a host folder, gives a build a place to write beside it, and swaps the result in. The
 * constructor resolves the path, locks the parent folder, clears staging folders left there and
 * loads the old build's records. CreateStaging then makes an empty sibling folder for the caller
 * to fill, and Publish renames it into place and clears the old tree. The lock comes first because
 * clearing and reading rely on no other build running there. CreateStaging has to succeed before
 * Publish, which derives its names from staging_. Failures up to the swap throw MkpatchError;
 * trouble clearing the old tree afterwards comes back as warnings.
 */
#include "tools/mkpatch/host_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <set>

#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"
#include "platform/files/folder_reader.h"
#include "tools/mkpatch/host_layout.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"

namespace {

// Caps the names in ReadOldHost's error: with 12 foreign files it prints 10 and then "...".
constexpr size_t MAX_FOREIGN_SHOWN = 10;

// Takes the reason from errno, so call it straight after the failed operation, before another call
// can overwrite it.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + PrintableName(path) + ": " + std::strerror(errno);
}

std::string RealPath(const std::string& path) {
  std::optional<std::string> resolved = ResolvePath(path);
  if (!resolved) throw MkpatchError(SystemError("cannot find", path));
  return std::move(*resolved);
}

// CreateStaging and RemoveInterruptedBuilds must agree on this prefix, or leftovers would not be
// found. For base "s1" it is ".s1.mkpatch-".
std::string StagingPrefix(const std::string& base) { return "." + base + ".mkpatch-"; }

// Files (not folders) under `root`, as paths relative to it, deepest folders listed last.
void ListTree(const std::string& root, const std::string& relative, std::vector<std::string>& files,
              std::vector<std::string>& folders) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  FolderReader dir;
  if (!dir.Open(folder)) throw MkpatchError(SystemError("cannot read the folder", folder));
  std::vector<std::string> subfolders;
  std::string name;
  while (dir.Next(name)) {
    const std::string child = relative.empty() ? name : relative + "/" + name;
    // A link to a folder counts as a file here, so the walk stays inside `root` and cannot run in
    // circles.
    const std::optional<FileStatus> status = dir.StatusOf(name, Links::DO_NOT_FOLLOW);
    if (!status) throw MkpatchError(SystemError("cannot read", folder + "/" + name));
    (status->kind == FileKind::FOLDER ? subfolders : files).push_back(child);
  }
  for (const auto& child : subfolders) {
    // A folder is listed before its own subfolders ("a", then "a/b"), so RemoveOldHost can walk
    // the list backwards to reach the innermost first.
    folders.push_back(child);
    ListTree(root, child, files, folders);
  }
}

}  // namespace

HostFolder::HostFolder(const std::string& hostDir) {
  // Trailing slashes would leave an empty last name below. One character is kept, so "///" becomes
  // "/" and is refused further down.
  std::string given = hostDir;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  if (given.empty()) throw MkpatchError("no host folder given");

  const std::optional<FileStatus> givenStatus = StatusOf(given);
  if (givenStatus) {
    if (givenStatus->kind != FileKind::FOLDER)
      throw MkpatchError("the host folder " + PrintableName(given) + " is not a folder");
    path_ = RealPath(given);
    exists_ = true;
    mode_ = givenStatus->permissions;
  } else if (errno == ENOENT) {
    const size_t slash = given.rfind('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : given.substr(0, slash);
    // A first build into /srv/patch/s1 should not need /srv/patch made by hand.
    if (!Exists(parent) && !CreateFolders(parent))
      throw MkpatchError(SystemError("cannot create the folder", parent));
    // The folder itself does not exist yet, so only its parent can be resolved.
    const std::string resolvedParent = RealPath(parent);
    // Without a slash, npos + 1 wraps to 0 and the whole of `given` is the name. A parent of "/"
    // is dropped so that the path does not start with two slashes.
    path_ = (resolvedParent == "/" ? "" : resolvedParent) + "/" + given.substr(slash + 1);
  } else {
    throw MkpatchError(SystemError("cannot use the host folder", given));
  }
  if (path_ == "/") throw MkpatchError("the host folder cannot be /");
  // Split from the resolved path: when a link was given, staging and swap happen beside its
  // target, and the link stays.
  const size_t slash = path_.rfind('/');
  parent_ = slash == 0 ? "/" : path_.substr(0, slash);
  base_ = path_.substr(slash + 1);

  const std::optional<FileStatus> parentStatus = StatusOf(parent_);
  if (!parentStatus) throw MkpatchError(SystemError("cannot use", parent_));
  // Different device numbers mean two file systems, and a rename cannot cross from one to the
  // other.
  if (exists_ && givenStatus->device != parentStatus->device) {
    throw MkpatchError("the host folder " + PrintableName(path_) +
                       " is a mount point; mkpatch swaps the folder as a whole, so give a folder "
                       "inside it");
  }
  // Asked before Lock, so that a missing permission is reported at once and not after a wait.
  if (!MayWriteInto(parent_)) {
    throw MkpatchError(
        SystemError("mkpatch builds beside the host folder, but cannot write in", parent_));
  }

  Lock();
  RemoveInterruptedBuilds();
  if (exists_) ReadOldHost();
}

HostFolder::~HostFolder() {
  // After Publish the staging name may hold the old host, which is RemoveOldHost's to clear. The
  // error code keeps a failed removal from throwing out of the destructor.
  if (!staging_.empty() && !published_) {
    std::error_code ignored;
    std::filesystem::remove_all(staging_, ignored);
  }
}

void HostFolder::Lock() {
  if (!parentFolder_.Open(parent_)) throw MkpatchError(SystemError("cannot open", parent_));
  // Tried without blocking first, so that the user is told why before the blocking Lock below. The
  // lock is on the parent, so builds of /srv/s1 and /srv/s2 also wait for each other.
  const OpenFolder::TryLockResult tried = parentFolder_.TryLock();
  if (tried == OpenFolder::TryLockResult::LOCKED) return;
  if (tried == OpenFolder::TryLockResult::FAILED)
    throw MkpatchError(SystemError("cannot lock", parent_));
  std::cerr << "mkpatch: waiting for another mkpatch building in " << PrintableName(parent_)
            << "\n";
  if (!parentFolder_.Lock()) throw MkpatchError(SystemError("cannot lock", parent_));
}

// Only a build holding the lock uses a staging folder, so any found now was left by one that died.
void HostFolder::RemoveInterruptedBuilds() {
  const std::string prefix = StagingPrefix(base_);
  FolderReader dir;
  if (!dir.Open(parent_)) throw MkpatchError(SystemError("cannot read the folder", parent_));
  // Collected first and removed after the loop, so that the parent folder does not change while it
  // is being read.
  std::vector<std::string> leftovers;
  std::string name;
  while (dir.Next(name)) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::optional<FileStatus> status = dir.StatusOf(name, Links::DO_NOT_FOLLOW);
    if (status && status->kind == FileKind::FOLDER) leftovers.push_back(parent_ + "/" + name);
  }
  for (const auto& leftover : leftovers) {
    std::error_code error;
    std::filesystem::remove_all(leftover, error);
    if (error)
      throw MkpatchError("cannot remove " + PrintableName(leftover) + ": " + error.message());
  }
}

void HostFolder::ReadOldHost() {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  ListTree(path_, "", files, folders);
  // Folders alone do not count: a host folder with nothing but empty folders in it is treated as
  // new.
  if (files.empty()) return;

  const std::string statePath = path_ + "/" + std::string(STATE_FILE);
  std::optional<HostState> state = ReadHostState(statePath);
  if (!state) {
    // Tells a record that is there but cannot be used from one that is missing, as the two need
    // different advice.
    if (Exists(statePath)) {
      throw MkpatchError("the record " + PrintableName(statePath) +
                         " is damaged; move the host folder away and build a new one");
    }
    throw MkpatchError("the host folder " + PrintableName(path_) +
                       " is not empty and was not made by mkpatch (it has no " +
                       std::string(STATE_FILE) + "); give an empty or new folder");
  }
  oldState_ = std::move(*state);
  const std::string deltasPath = path_ + "/" + std::string(DELTA_INDEX_FILE);
  // The delta index may be missing, which leaves oldDeltas_ empty; one that is there but
  // unreadable stops the build.
  if (Exists(deltasPath)) {
    std::optional<DeltaIndex> deltas = ReadDeltaIndex(deltasPath);
    if (!deltas) {
      throw MkpatchError("the record " + PrintableName(deltasPath) +
                         " is damaged; move the host folder away and build a new one");
    }
    oldDeltas_ = std::move(*deltas);
  }

  // Has to follow the loading of oldState_ and oldDeltas_, from which KnownFiles works; earlier,
  // the old downloads would all look foreign.
  const std::set<std::string> known = KnownFiles();
  std::vector<std::string> foreign;
  for (const auto& file : files) {
    if (!known.count(file) && !IsObjectName(file)) foreign.push_back(file);
  }
  if (foreign.empty()) return;
  std::string message =
      "the host folder " + PrintableName(path_) + " holds " + std::to_string(foreign.size()) +
      " file(s) that mkpatch did not write and that a build would drop; move them "
      "away first:";
  for (size_t i = 0; i < foreign.size() && i < MAX_FOREIGN_SHOWN; ++i)
    message += "\n  " + PrintableName(foreign[i]);
  if (foreign.size() > MAX_FOREIGN_SHOWN) message += "\n  ...";
  throw MkpatchError(message);
}

const std::string& HostFolder::CreateStaging() {
  std::random_device random;
  // A name already taken leads to another random one, up to 100 tries; another error ends the
  // search at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::string candidate = parent_ + "/" + StagingPrefix(base_) + suffix;
    if (CreateFolder(candidate, 0777)) {
      // Set before the permissions, so that the destructor removes the folder if setting them
      // fails.
      staging_ = candidate;
      if (exists_ && !SetPermissions(staging_, mode_))
        throw MkpatchError(SystemError("cannot set the permissions of", staging_));
      return staging_;
    }
    if (errno != EEXIST) throw MkpatchError(SystemError("cannot create", candidate));
  }
  throw MkpatchError("cannot find a free name for the staging folder in " + PrintableName(parent_));
}

std::vector<std::string> HostFolder::Publish() {
  // The renames below work on names inside the open parent folder: "/srv/.s1.mkpatch-0a1b2c3d" is
  // cut to ".s1.mkpatch-0a1b2c3d".
  const std::string stagingName = staging_.substr(parent_.size() + (parent_ == "/" ? 0 : 1));
  std::string oldTree;
  if (!exists_) {
    // Fails rather than replace something that took the name since the constructor found it free.
    if (!parentFolder_.RenameNoReplace(stagingName, base_)) {
      throw MkpatchError(SystemError("cannot put the new host in place at", path_));
    }
  } else if (parentFolder_.Exchange(stagingName, base_)) {
    // The exchange left the old host under the staging name.
    oldTree = staging_;
  } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    // A file system that cannot swap two names: for a moment there is no host folder at all,
    // which a client sees as an unreachable server, never as a mix of two builds.
    oldTree = staging_ + "-old";
    if (!parentFolder_.Rename(base_, stagingName + "-old")) {
      throw MkpatchError(SystemError("cannot move aside", path_));
    }
    if (!parentFolder_.Rename(stagingName, base_)) {
      // The text is built before the old host is moved back, since that rename may change errno.
      const std::string error = SystemError("cannot put the new host in place at", path_);
      parentFolder_.Rename(stagingName + "-old", base_);
      throw MkpatchError(error);
    }
  } else {
    throw MkpatchError(SystemError("cannot put the new host in place at", path_));
  }
  published_ = true;
  parentFolder_.Flush();
  if (oldTree.empty()) return {};
  return RemoveOldHost(oldTree);
}

// Removes only what the old build wrote; anything else that turned up during the build is kept
// under a name that the next build does not clean away.
std::vector<std::string> HostFolder::RemoveOldHost(const std::string& oldTree) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  // The new host is already being served, so a failure here becomes a warning instead of an
  // exception.
  try {
    ListTree(oldTree, "", files, folders);
  } catch (const MkpatchError& e) {
    return {std::string("the old host was kept at ") + PrintableName(oldTree) + ": " + e.what()};
  }
  const std::set<std::string> known = KnownFiles();
  for (const auto& file : files) {
    if (known.count(file) || IsObjectName(file)) RemoveFile(oldTree + "/" + file);
  }
  // Innermost folders go first, so that their parents are empty in turn. A folder still holding an
  // unknown file stays, and so do those above it.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    RemoveEmptyFolder(oldTree + "/" + *it);
  if (RemoveEmptyFolder(oldTree) || errno == ENOENT) return {};

  // This name lacks the leading dot of StagingPrefix, so RemoveInterruptedBuilds does not match
  // it.
  const std::string kept = path_ + ".mkpatch-leftover-" + std::to_string(time(nullptr));
  if (!RenamePath(oldTree, kept)) {
    return {"files that appeared in the host folder during the build are in " +
            PrintableName(oldTree)};
  }
  return {"files that appeared in the host folder during the build were moved to " +
          PrintableName(kept)};
}

// Built from the old build's records, not the new one's. Objects are not in the set, so callers
// also test IsObjectName.
std::set<std::string> HostFolder::KnownFiles() const {
  std::set<std::string> known{std::string(MANIFEST_FILE), std::string(MANIFEST_SIGNATURE_FILE),
                              std::string(MANIFEST_STATEMENT_FILE), std::string(STATE_FILE),
                              std::string(DELTA_INDEX_FILE)};
  // An entry "a/b.dat" adds "a/b.dat.mz".
  for (const auto& entry : oldState_) known.insert(DownloadName(entry.first));
  for (const auto& [name, versions] : oldDeltas_) {
    for (const auto& delta : versions.deltas) known.insert(DeltaName(name, delta.baseHash));
  }
  return known;
}
