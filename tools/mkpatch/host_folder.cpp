/*
 * Takes a host folder from one build to the next without showing clients a half-written one. The
 * constructor resolves the path, locks the parent folder, clears leftovers of interrupted builds
 * and loads the old host's records, refusing a folder with files those records do not explain.
 * CreateStaging then makes a folder beside the host for the caller to fill, and Publish puts it in
 * the host's place by renaming and removes the old tree. The lock is held until the destructor,
 * which also deletes a staging folder that was not published.
 */
#include "tools/mkpatch/host_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <set>

#include "tools/mkpatch/host_layout.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"

namespace {

// Limits the names in the error text, not the count: with 12 foreign files it says 12, lists 10
// and ends with "...".
constexpr size_t MAX_FOREIGN_SHOWN = 10;

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + PrintableName(path) + ": " + std::strerror(errno);
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) throw MkpatchError(SystemError("cannot find", path));
  return resolved;
}

// The host's name is part of the prefix, so builds of other hosts in the same parent keep their
// folders. For "host" it is ".host.mkpatch-".
std::string StagingPrefix(const std::string& base) { return "." + base + ".mkpatch-"; }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Files (not folders) under `root`, as paths relative to it, deepest folders listed last.
void ListTree(const std::string& root, const std::string& relative, std::vector<std::string>& files,
              std::vector<std::string>& folders) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) throw MkpatchError(SystemError("cannot read the folder", folder));
  std::vector<std::string> subfolders;
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    // Links are not followed: a link to a folder is listed as a file, and the walk cannot leave
    // the tree or go round in circles.
    if (fstatat(dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      throw MkpatchError(SystemError("cannot read", folder + "/" + name));
    }
    (S_ISDIR(st.st_mode) ? subfolders : files).push_back(child);
  }
  for (const auto& child : subfolders) {
    // A folder is listed before its subfolders, so RemoveOldHost can go through the list backwards
    // and meet the innermost ones first.
    folders.push_back(child);
    ListTree(root, child, files, folders);
  }
}

}  // namespace

HostFolder::HostFolder(const std::string& hostDir) {
  std::string given = hostDir;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  // A path of "/" alone survives the stripping and is refused further down.
  if (given.empty()) throw MkpatchError("no host folder given");

  struct stat st {};
  if (stat(given.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw MkpatchError("the host folder " + PrintableName(given) + " is not a folder");
    path_ = RealPath(given);
    exists_ = true;
    // Kept for CreateStaging, which gives the new folder the same permissions.
    mode_ = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    // A folder that does not exist yet cannot be resolved, so its parent is, and the last name is
    // added. Without a slash the parent is ".", and slash + 1 wraps round to 0, which takes the
    // whole name.
    const size_t slash = given.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : given.substr(0, slash);
    const std::string resolvedParent = RealPath(parent);
    path_ = (resolvedParent == "/" ? "" : resolvedParent) + "/" + given.substr(slash + 1);
  } else {
    throw MkpatchError(SystemError("cannot use the host folder", given));
  }
  if (path_ == "/") throw MkpatchError("the host folder cannot be /");
  const size_t slash = path_.rfind('/');
  // "/srv" splits into the parent "/" and the base "srv"; "/srv/host" into "/srv" and "host".
  parent_ = slash == 0 ? "/" : path_.substr(0, slash);
  base_ = path_.substr(slash + 1);

  struct stat parentStat {};
  if (stat(parent_.c_str(), &parentStat) != 0) throw MkpatchError(SystemError("cannot use", parent_));
  // A different device number from the parent's marks a mount point, which a rename cannot
  // replace.
  if (exists_ && st.st_dev != parentStat.st_dev) {
    throw MkpatchError("the host folder " + PrintableName(path_) +
                       " is a mount point; mkpatch swaps the folder as a whole, so give a folder "
                       "inside it");
  }
  if (access(parent_.c_str(), W_OK) != 0) {
    throw MkpatchError(SystemError("mkpatch builds beside the host folder, but cannot write in", parent_));
  }

  // The lock comes first, because the staging folder of a running build looks just like a
  // leftover. The old host is read after it too, so that a build we waited for has finished its
  // swap.
  Lock();
  RemoveInterruptedBuilds();
  if (exists_) ReadOldHost();
}

HostFolder::~HostFolder() {
  // After publishing, the staging name can belong to the old tree, which RemoveOldHost deals with,
  // so it must not be deleted here.
  if (!staging_.empty() && !published_) {
    std::error_code ignored;
    std::filesystem::remove_all(staging_, ignored);
  }
  // Closing the descriptor releases the lock, so this comes after the staging folder is gone.
  if (parentFd_ >= 0) close(parentFd_);
}

// The lock is on the parent, so builds of different hosts in the same parent also wait for each
// other. The system drops it when the process ends, so a crashed build leaves no lock behind.
void HostFolder::Lock() {
  parentFd_ = open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd_ < 0) throw MkpatchError(SystemError("cannot open", parent_));
  // The first try does not block, so the waiting message appears only when there is something to
  // wait for.
  if (flock(parentFd_, LOCK_EX | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) throw MkpatchError(SystemError("cannot lock", parent_));
  std::cerr << "mkpatch: waiting for another mkpatch building in " << PrintableName(parent_) << "\n";
  while (flock(parentFd_, LOCK_EX) != 0) {
    if (errno != EINTR) throw MkpatchError(SystemError("cannot lock", parent_));
  }
}

// Only a build holding the lock uses a staging folder, so any found now was left by one that died.
void HostFolder::RemoveInterruptedBuilds() {
  const std::string prefix = StagingPrefix(base_);
  std::unique_ptr<DIR, DirCloser> dir(opendir(parent_.c_str()));
  if (!dir) throw MkpatchError(SystemError("cannot read the folder", parent_));
  // Gathered first and removed afterwards, so the folder does not change while it is being listed.
  std::vector<std::string> leftovers;
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (name.compare(0, prefix.size(), prefix) == 0 &&
        fstatat(parentFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      leftovers.push_back(parent_ + "/" + name);
    }
  }
  for (const auto& leftover : leftovers) {
    std::error_code error;
    std::filesystem::remove_all(leftover, error);
    if (error) throw MkpatchError("cannot remove " + PrintableName(leftover) + ": " + error.message());
  }
}

void HostFolder::ReadOldHost() {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  ListTree(path_, "", files, folders);
  // A folder with no files counts as empty, even if it holds subfolders.
  if (files.empty()) return;

  const std::string statePath = path_ + "/" + std::string(STATE_FILE);
  std::optional<HostState> state = ReadHostState(statePath);
  if (!state) {
    // Tells a record that exists but cannot be read from one that is absent, since each needs a
    // different remedy.
    if (access(statePath.c_str(), F_OK) == 0) {
      throw MkpatchError("the record " + PrintableName(statePath) +
                         " is damaged; move the host folder away and build a new one");
    }
    throw MkpatchError("the host folder " + PrintableName(path_) +
                       " is not empty and was not made by mkpatch (it has no " + std::string(STATE_FILE) +
                       "); give an empty or new folder");
  }
  oldState_ = std::move(*state);
  const std::string deltasPath = path_ + "/" + std::string(DELTA_INDEX_FILE);
  // The delta index may be absent, and the host then simply has no deltas; one that is present
  // must be readable.
  if (access(deltasPath.c_str(), F_OK) == 0) {
    std::optional<DeltaIndex> deltas = ReadDeltaIndex(deltasPath);
    if (!deltas) {
      throw MkpatchError("the record " + PrintableName(deltasPath) +
                         " is damaged; move the host folder away and build a new one");
    }
    oldDeltas_ = std::move(*deltas);
  }

  // Built from both records, so it has to come after they are loaded.
  const std::set<std::string> known = KnownFiles();
  std::vector<std::string> foreign;
  for (const auto& file : files) {
    if (!known.count(file)) foreign.push_back(file);
  }
  if (foreign.empty()) return;
  std::string message = "the host folder " + PrintableName(path_) + " holds " +
                        std::to_string(foreign.size()) +
                        " file(s) that mkpatch did not write and that a build would drop; move them "
                        "away first:";
  for (size_t i = 0; i < foreign.size() && i < MAX_FOREIGN_SHOWN; ++i) message += "\n  " + PrintableName(foreign[i]);
  if (foreign.size() > MAX_FOREIGN_SHOWN) message += "\n  ...";
  throw MkpatchError(message);
}

const std::string& HostFolder::CreateStaging() {
  // mkdir both tests and takes a name in one step, so a taken name just leads to another random
  // one, up to 100 times.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::string candidate = parent_ + "/" + StagingPrefix(base_) + suffix;
    if (mkdir(candidate.c_str(), 0777) == 0) {
      // Set before the permissions are, so that the destructor removes the folder if chmod fails.
      staging_ = candidate;
      // mkdir's mode is cut by the umask, and the swap would otherwise change the host's
      // permissions.
      if (exists_ && chmod(staging_.c_str(), mode_) != 0) throw MkpatchError(SystemError("cannot set the permissions of", staging_));
      return staging_;
    }
    if (errno != EEXIST) throw MkpatchError(SystemError("cannot create", candidate));
  }
  throw MkpatchError("cannot find a free name for the staging folder in " + PrintableName(parent_));
}

// Needs the folder from CreateStaging, filled and closed. Until the rename succeeds, failures are
// thrown; afterwards the new host is live, so trouble with the old tree comes back as warnings.
std::vector<std::string> HostFolder::Publish() {
  const std::string stagingName = staging_.substr(parent_.size() + (parent_ == "/" ? 0 : 1));
  std::string oldTree;
  if (!exists_) {
    // RENAME_NOREPLACE makes the rename fail if something has taken the host's name in the
    // meantime.
    if (renameat2(parentFd_, stagingName.c_str(), parentFd_, base_.c_str(), RENAME_NOREPLACE) != 0) {
      throw MkpatchError(SystemError("cannot put the new host in place at", path_));
    }
  } else if (renameat2(parentFd_, stagingName.c_str(), parentFd_, base_.c_str(), RENAME_EXCHANGE) == 0) {
    // The exchange swaps both names in one step, so the staging name now holds the old host.
    oldTree = staging_;
  } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    // A file system that cannot swap two names: for a moment there is no host folder at all,
    // which a client sees as an unreachable server, never as a mix of two builds.
    oldTree = staging_ + "-old";
    if (renameat(parentFd_, base_.c_str(), parentFd_, (stagingName + "-old").c_str()) != 0) {
      throw MkpatchError(SystemError("cannot move aside", path_));
    }
    if (renameat(parentFd_, stagingName.c_str(), parentFd_, base_.c_str()) != 0) {
      // The text is made before the old host is moved back, because that rename may change errno.
      const std::string error = SystemError("cannot put the new host in place at", path_);
      renameat(parentFd_, (stagingName + "-old").c_str(), parentFd_, base_.c_str());
      throw MkpatchError(error);
    }
  } else {
    throw MkpatchError(SystemError("cannot put the new host in place at", path_));
  }
  published_ = true;
  // Asks for the renamed entries of the parent folder to reach the disk before the old host is
  // deleted.
  fsync(parentFd_);
  if (oldTree.empty()) return {};
  return RemoveOldHost(oldTree);
}

// Removes only what the old build wrote; anything else that turned up during the build is kept
// under a name that the next build does not clean away.
std::vector<std::string> HostFolder::RemoveOldHost(const std::string& oldTree) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  try {
    ListTree(oldTree, "", files, folders);
  } catch (const MkpatchError& e) {
    return {std::string("the old host was kept at ") + PrintableName(oldTree) + ": " + e.what()};
  }
  // Comes from the old host's records, which are the ones that describe this tree.
  const std::set<std::string> known = KnownFiles();
  for (const auto& file : files) {
    if (known.count(file)) unlink((oldTree + "/" + file).c_str());
  }
  // rmdir refuses a folder that still holds something, so a file that is not known stays where it
  // is, along with the folders above it.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) rmdir((oldTree + "/" + *it).c_str());
  if (rmdir(oldTree.c_str()) == 0 || errno == ENOENT) return {};

  // Lies beside the host and lacks the leading dot of the staging prefix, so
  // RemoveInterruptedBuilds does not match it.
  const std::string kept = path_ + ".mkpatch-leftover-" + std::to_string(time(nullptr));
  if (rename(oldTree.c_str(), kept.c_str()) != 0) {
    return {"files that appeared in the host folder during the build are in " + PrintableName(oldTree)};
  }
  return {"files that appeared in the host folder during the build were moved to " + PrintableName(kept)};
}

// Paths relative to the host folder of what the old build wrote: the fixed files, a download for
// each entry of the state, and the published deltas. ReadOldHost refuses files outside this set,
// and RemoveOldHost deletes only files within it.
std::set<std::string> HostFolder::KnownFiles() const {
  std::set<std::string> known{std::string(MANIFEST_FILE), std::string(MANIFEST_SIGNATURE_FILE), std::string(STATE_FILE),
                              std::string(DELTA_INDEX_FILE)};
  for (const auto& entry : oldState_) known.insert(DownloadName(entry.first));
  for (const auto& [name, versions] : oldDeltas_) {
    for (const auto& delta : versions.deltas) known.insert(DeltaName(name, delta.baseHash));
  }
  return known;
}
