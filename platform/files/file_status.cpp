/*
 * Reads a file's status by path, by open handle or by name within an open folder. The three
 * lookups differ only in the stat call they make; StatusFromStat then turns the answer into a
 * FileStatus. A failed call gives nullopt and leaves errno untouched for the caller.
 */
#include "platform/files/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

FileStatus StatusFromStat(const struct stat& st) {
  FileStatus status;
  // Devices, pipes and sockets match no branch and keep the default kind, OTHER.
  if (S_ISREG(st.st_mode)) {
    status.kind = FileKind::PLAIN;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = FileKind::FOLDER;
  } else if (S_ISLNK(st.st_mode)) {
    status.kind = FileKind::LINK;
  }
  status.size = static_cast<uint64_t>(st.st_size);
  // The mode also holds the file type; the mask drops it, so 0100644 becomes 0644.
  status.permissions = static_cast<FilePermissions>(st.st_mode & 07777);
  status.lastWrite = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  status.lastChange = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  status.device = static_cast<uint64_t>(st.st_dev);
  status.names = static_cast<uint64_t>(st.st_nlink);
  return status;
}

}  // namespace

std::optional<FileStatus> StatusOf(const std::string& path, Links links) {
  struct stat st {};
  const int rc = links == Links::FOLLOW ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return StatusFromStat(st);
}

std::optional<FileStatus> StatusOf(FileHandle file) {
  struct stat st {};
  if (fstat(static_cast<int>(file.Native()), &st) != 0) return std::nullopt;
  return StatusFromStat(st);
}

std::optional<FileStatus> StatusInFolder(FileHandle folder, const std::string& name, Links links) {
  struct stat st {};
  const int flags = links == Links::FOLLOW ? 0 : AT_SYMLINK_NOFOLLOW;
  // The lookup starts from the open folder, so it still finds the entry after the folder has been
  // renamed.
  if (fstatat(static_cast<int>(folder.Native()), name.c_str(), &st, flags) != 0) {
    return std::nullopt;
  }
  return StatusFromStat(st);
}
