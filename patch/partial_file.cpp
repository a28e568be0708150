/*
 * Creates a uniquely named file beside its target and deletes it on destruction unless HandOver
 * has passed it to the renamer. Create must succeed before Fd or HandOver, which both use the
 * descriptor it stores.
 */
#include "patch/partial_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "patch/leftover_files.h"
#include "platform/files/durable_renamer.h"

PartialFile::~PartialFile() {
  if (!path_.empty() && !kept_) unlink(path_.c_str());
}

bool PartialFile::Create(const std::string& folder, const std::string& file, mode_t mode) {
  // Shared by all threads of the process; with the process id it keeps their names apart.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = PartialFileName(folder, file, getpid(), counter.fetch_add(1));
    // Read as well: the first bytes tell whether the file is a program, and a delta is rebuilt
    // through a mapping of it.
    int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_ = std::make_unique<FileDescriptor>(fd);
      path_ = candidate;
      return true;
    }
    // Only a name already taken is worth another try; other errors would repeat.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool PartialFile::HandOver(DurableRenamer& renamer, const std::string& target, int replacedFd,
                           bool later) {
  // From here the destructor leaves the path alone, even if PutInPlace fails.
  kept_ = true;
  if (later) {
    // The true returned here means queued, not yet in place.
    renamer.Add(fd_->Release(), path_, target, replacedFd);
    return true;
  }
  return renamer.PutInPlace(fd_->Release(), path_, target, replacedFd);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}
