/*
 * Looks up paths, creates folders and sets file times through POSIX calls, with file_time
 * converting the times. Failures come back as false or nullopt.
 */
#include "platform/files/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

std::optional<LocalFileInfo> GetFileInfo(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  LocalFileInfo info;
  info.size = static_cast<uint64_t>(st.st_size);
  info.lastWrite = TimespecToFileTime(st.st_mtim);
  info.isDirectory = S_ISDIR(st.st_mode);
  return info;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a dangling link exists here although GetFileInfo
  // finds nothing behind it.
  return lstat(path.c_str(), &st) == 0;
}

bool CreateFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool CreateFolders(const std::string& folder) {
  // An absolute path keeps its leading slash. "/a//b" is then tried as "/a" and "/a/b": the empty
  // piece between the two slashes has end equal to start and is skipped.
  std::string path = !folder.empty() && folder[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start < folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    if (end > start) {
      if (!path.empty() && path.back() != '/') path += '/';
      path.append(folder, start, end - start);
      // Another program may create the same level between the test and the mkdir.
      if (!PathExists(path) && !CreateFolder(path) && errno != EEXIST) return false;
    }
    start = end + 1;
  }
  return true;
}

bool SetFileTimes(int fd, FileTime time) {
  timespec ts[2] = {FileTimeToTimespec(time), FileTimeToTimespec(time)};
  return futimens(fd, ts) == 0;
}

bool SetFileTimes(const std::string& path, FileTime time) {
  timespec ts[2] = {FileTimeToTimespec(time), FileTimeToTimespec(time)};
  return utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}
