/*
 * Lists a folder through one directory stream and looks up, removes and opens entries through that
 * stream's descriptor rather than by path. Open has to succeed before entries are read or acted
 * on, and the destructor closes the stream.
 */
#include "platform/files/folder_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

struct FolderReader::State {
  DIR* dir = nullptr;
  bool failed = false;
};

FolderReader::FolderReader() : state_(std::make_unique<State>()) {}

FolderReader::~FolderReader() {
  if (state_->dir != nullptr) closedir(state_->dir);
}

bool FolderReader::Open(const std::string& path, Links links) {
  if (links == Links::FOLLOW) {
    state_->dir = opendir(path.c_str());
    return state_->dir != nullptr;
  }
  // A final "/" would make the system follow a link to a folder all the same.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns fd and closedir closes both; on failure fd is still this method's
  // to close, and errno is kept across that for the caller.
  state_->dir = fdopendir(fd);
  if (state_->dir == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  return true;
}

bool FolderReader::Next(std::string& name) {
  for (;;) {
    // readdir tells an error from the end only through errno.
    errno = 0;
    const dirent* entry = readdir(state_->dir);
    if (entry == nullptr) {
      state_->failed = errno != 0;
      return false;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Copied at once, since the next readdir may overwrite the entry.
    name = entry->d_name;
    return true;
  }
}

bool FolderReader::Failed() const { return state_->failed; }

std::optional<FileStatus> FolderReader::StatusOf(const std::string& name, Links links) const {
  return StatusInFolder(FileHandle::FromNative(dirfd(state_->dir)), name, links);
}

bool FolderReader::Remove(const std::string& name) const {
  // Without AT_REMOVEDIR this removes files and links but fails on a folder.
  return unlinkat(dirfd(state_->dir), name.c_str(), 0) == 0;
}

FileHandle FolderReader::OpenForReading(const std::string& name) const {
  return FileHandle::FromNative(openat(dirfd(state_->dir), name.c_str(), O_RDONLY | O_CLOEXEC));
}
