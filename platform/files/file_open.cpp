/*
 * Opens and creates files with POSIX calls: an OpenMode becomes flags for open, close-on-exec is
 * added, and the result is wrapped in a FileHandle. Unique files skip that path and leave naming
 * and creation to mkstemp. A failed call yields -1, which FileHandle counts as invalid.
 */
#include "platform/files/file_open.h"

#include <fcntl.h>
#include <stdlib.h>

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
      // With O_EXCL the check and the creation are one step, so two processes cannot both create
      // the file.
      return O_WRONLY | O_CREAT | O_EXCL;
    case OpenMode::READ_WRITE_NEW:
      return O_RDWR | O_CREAT | O_EXCL;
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

FileHandle CreateUniqueFile(std::string& path) {
  return FileHandle::FromNative(mkstemp(path.data()));
}

FileHandle HoldForReplacement(const std::string& path) {
  return OpenFile(path, OpenMode::READ_NO_LINK);
}
