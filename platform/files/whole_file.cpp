#include "platform/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files/file_descriptor.h"

namespace {

int Native(const FileDescriptor& fd) { return static_cast<int>(fd.Get().Native()); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool FlushFolder(const std::string& folder) {
  FileDescriptor fd(
      FileHandle::FromNative(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  return fd.Valid() && fsync(Native(fd)) == 0 && fd.Close();
}

// Removes the temporary file without letting its failure hide the error that matters.
void RemoveKeepingErrno(const std::string& path) {
  const int error = errno;
  unlink(path.c_str());
  errno = error;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, std::string_view text, unsigned mode,
                        ExistingFile existing) {
  std::string temporary = path + ".tmp-XXXXXX";
  // mkstemp creates the file readable by its owner alone, so that a secret is never exposed
  // between the creation and the mode below.
  FileDescriptor fd(FileHandle::FromNative(mkstemp(temporary.data())));
  if (!fd.Valid()) return false;
  const bool written = fchmod(Native(fd), static_cast<mode_t>(mode)) == 0 &&
                       WriteAll(fd.Get(), text.data(), text.size()) && fsync(Native(fd)) == 0 &&
                       fd.Close();
  if (!written) {
    RemoveKeepingErrno(temporary);
    return false;
  }
  if (existing == ExistingFile::KEEP) {
    // A link fails where a file exists, in the same step that would put this one in place.
    if (link(temporary.c_str(), path.c_str()) != 0) {
      RemoveKeepingErrno(temporary);
      return false;
    }
    unlink(temporary.c_str());
  } else if (rename(temporary.c_str(), path.c_str()) != 0) {
    RemoveKeepingErrno(temporary);
    return false;
  }
  return FlushFolder(FolderOf(path));
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  FileDescriptor fd(FileHandle::FromNative(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)));
  if (!fd.Valid() || fsync(Native(fd)) != 0 || !fd.Close()) return false;
  if (rename(from.c_str(), to.c_str()) != 0) return false;
  return FlushFolder(FolderOf(to));
}

std::optional<std::string> ReadWholeFile(const std::string& path, size_t limit) {
  FileDescriptor fd(FileHandle::FromNative(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  if (!fd.Valid()) return std::nullopt;
  struct stat st {};
  if (fstat(Native(fd), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return std::nullopt;
  }
  std::string text;
  if (st.st_size > 0 && static_cast<size_t>(st.st_size) <= limit) {
    text.reserve(static_cast<size_t>(st.st_size));
  }
  char block[0x10000];
  for (;;) {
    const int64_t n = ReadBlock(fd.Get(), block, sizeof block);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > limit) {
      errno = EFBIG;
      return std::nullopt;
    }
    text.append(block, static_cast<size_t>(n));
  }
  return text;
}
