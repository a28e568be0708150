#include "platform/files/whole_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>

#include "platform/files/file_control.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_open.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_status.h"

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

#ifdef _WIN32
// A folder's entries are the file system's own records there, written through with the rename.
bool FlushFolder(const std::string&) { return true; }
#else
bool FlushFolder(const std::string& folder) {
  FileDescriptor fd(
      FileHandle::FromNative(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  return fd.Valid() && FlushFile(fd.Get()) && fd.Close();
}
#endif

// Removes the temporary file without letting its failure hide the error that matters.
void RemoveKeepingErrno(const std::string& path) {
  const int error = errno;
  RemoveFile(path);
  errno = error;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, std::string_view text, unsigned mode,
                        ExistingFile existing) {
  std::string temporary = path + ".tmp-XXXXXX";
  // The unique file is readable by its owner alone, so that a secret is never exposed between
  // the creation and the mode below.
  FileDescriptor fd(CreateUniqueFile(temporary));
  if (!fd.Valid()) return false;
  const bool written = SetPermissions(fd.Get(), mode) &&
                       WriteAll(fd.Get(), text.data(), text.size()) && FlushFile(fd.Get()) &&
                       fd.Close();
  if (!written) {
    RemoveKeepingErrno(temporary);
    return false;
  }
  if (existing == ExistingFile::KEEP) {
    // A link fails where a file exists, in the same step that would put this one in place.
    if (!LinkFile(temporary, path)) {
      RemoveKeepingErrno(temporary);
      return false;
    }
    RemoveFile(temporary);
  } else if (!RenamePath(temporary, path)) {
    RemoveKeepingErrno(temporary);
    return false;
  }
  return FlushFolder(FolderOf(path));
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
  // Closed before the rename: an open file cannot be renamed everywhere.
  FileDescriptor fd(OpenFile(from, OpenMode::READ_NO_LINK));
  if (!fd.Valid() || !FlushFile(fd.Get()) || !fd.Close()) return false;
  if (!RenamePath(from, to)) return false;
  return FlushFolder(FolderOf(to));
}

std::optional<std::string> ReadWholeFile(const std::string& path, size_t limit) {
  FileDescriptor fd(OpenFile(path, OpenMode::READ));
  if (!fd.Valid()) return std::nullopt;
  const std::optional<FileStatus> status = StatusOf(fd.Get());
  if (!status) return std::nullopt;
  if (status->kind == FileKind::FOLDER) {
    errno = EISDIR;
    return std::nullopt;
  }
  std::string text;
  if (status->size > 0 && status->size <= limit) text.reserve(static_cast<size_t>(status->size));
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
