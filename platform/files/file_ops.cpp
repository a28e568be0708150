/*
 * Looks up, creates, renames, links and removes files and folders, each by a thin call into POSIX.
 * Success is the system's 0 turned into true; on failure errno is left as the call set it. Times
 * pass through ExactTime on the way in and out, because the system counts in seconds and
 * nanoseconds.
 */
#include "platform/files/file_ops.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/files/exact_time.h"

namespace {

timespec ToTimespec(FileTime time) {
  const ExactTime exact = FileTimeToExactTime(time);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(exact.seconds);
  ts.tv_nsec = static_cast<long>(exact.nanoseconds);
  return ts;
}

}  // namespace

std::optional<LocalFileInfo> GetFileInfo(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  LocalFileInfo info;
  info.size = static_cast<uint64_t>(st.st_size);
  info.lastWrite = ExactTimeToFileTime({st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
  info.isDirectory = S_ISDIR(st.st_mode);
  return info;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link is present here but not for Exists.
  return lstat(path.c_str(), &st) == 0;
}

bool CreateFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool SetFileTimes(FileHandle file, FileTime time) {
  // The system takes the access time first and the modification time second; both get the same
  // value.
  timespec ts[2] = {ToTimespec(time), ToTimespec(time)};
  return futimens(static_cast<int>(file.Native()), ts) == 0;
}

bool SetFileTimes(const std::string& path, FileTime time) {
  timespec ts[2] = {ToTimespec(time), ToTimespec(time)};
  // The flag 0 follows a symbolic link, so the target's times change and not the link's.
  return utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// access judges by the real user id, which differs from the effective one in a set-id program.
bool MayWriteInto(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

bool CreateFolder(const std::string& path, FilePermissions permissions) {
  return mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RemoveEmptyFolder(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool RenamePath(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool LinkFile(const std::string& from, const std::string& to) {
  return link(from.c_str(), to.c_str()) == 0;
}

bool SetPermissions(const std::string& path, FilePermissions permissions) {
  return chmod(path.c_str(), static_cast<mode_t>(permissions)) == 0;
}

std::optional<std::string> ResolvePath(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath fails when a component is missing, and it writes at most PATH_MAX bytes, the
  // terminator included.
  if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}
