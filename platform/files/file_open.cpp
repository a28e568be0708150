#include "platform/files/file_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

int Flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::READ:
      return O_RDONLY;
    case OpenMode::READ_NO_LINK:
      return O_RDONLY | O_NOFOLLOW;
    case OpenMode::WRITE:
      return O_WRONLY | O_CREAT;
    case OpenMode::WRITE_EMPTIED:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::WRITE_NEW:
      return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    case OpenMode::READ_WRITE_NEW:
      return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    case OpenMode::WRITE_NO_LINK:
      return O_WRONLY | O_NOFOLLOW;
  }
  return O_RDONLY;
}

}  // namespace

FileHandle OpenFile(const std::string& path, OpenMode mode, FilePermissions permissions) {
  const int flags = Flags(mode);
  const int fd = (flags & O_CREAT) != 0
                     ? open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(permissions))
                     : open(path.c_str(), flags | O_CLOEXEC);
  return FileHandle::FromNative(fd);
}

FileHandle OpenFileWithoutLinks(const std::string& path, OpenMode mode,
                                FilePermissions permissions) {
  // Kernels before 5.6 have no openat2; asked once, the answer holds for the process.
  static std::atomic<bool> noOpenat2{false};
  const int flags = Flags(mode) | O_NOFOLLOW | O_CLOEXEC;
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? static_cast<uint64_t>(permissions) : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return FileHandle::FromNative(fd);
    noOpenat2 = true;
  }
  return FileHandle::FromNative(
      open(path.c_str(), flags, static_cast<mode_t>((flags & O_CREAT) != 0 ? permissions : 0)));
}

FileHandle CreateUniqueFile(std::string& path) {
  return FileHandle::FromNative(mkstemp(path.data()));
}

FileHandle HoldForReplacement(const std::string& path) {
  return OpenFile(path, OpenMode::READ_NO_LINK);
}
