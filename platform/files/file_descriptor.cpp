/*
 * Closes, reads and writes files through POSIX descriptors, which are unpacked from the FileHandle
 * passed in. FileDescriptor owns its handle, while the free functions borrow one, or close it and
 * leave the caller's copy stale. Reads and writes start over when a signal interrupts them, so
 * EINTR does not reach the caller.
 */
#include "platform/files/file_descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

bool FileDescriptor::Close() {
  if (!handle_.Valid()) return true;
  const int rc = close(static_cast<int>(handle_.Native()));
  // Forgotten even when close fails: the number may soon belong to another file, and the
  // destructor calls Close again.
  handle_ = FileHandle();
  return rc == 0;
}

bool CloseFile(FileHandle file) {
  return !file.Valid() || close(static_cast<int>(file.Native())) == 0;
}

void CloseInBackground(FileHandle file) {
  if (!file.Valid()) return;
  const int fd = static_cast<int>(file.Native());
  try {
    std::thread([fd] { close(fd); }).detach();
  } catch (const std::system_error&) {
    close(fd);
  }
}

bool RemoveAndClose(const std::string& path, FileHandle file, bool inBackground) {
  const bool removed = unlink(path.c_str()) == 0;
  if (inBackground) {
    CloseInBackground(file);
  } else {
    CloseFile(file);
  }
  return removed;
}

int64_t ReadBlock(FileHandle file, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(file.Native()), buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t ReadAt(FileHandle file, void* buffer, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t n =
        pread(static_cast<int>(file.Native()), buffer, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WriteAll(FileHandle file, const void* data, size_t size) {
  const int fd = static_cast<int>(file.Native());
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the data: 4 of 10 bytes leaves 6 for the next round.
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
