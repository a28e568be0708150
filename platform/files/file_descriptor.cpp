/*
 * Wraps the POSIX close, read and write calls: reads and writes interrupted by a signal are
 * repeated, and a partial write goes on from where it stopped.
 */
#include "platform/files/file_descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

bool FileDescriptor::Close() {
  if (fd_ < 0) return true;
  const int rc = close(fd_);
  // Cleared even when close failed, so that the destructor cannot close a number another open has
  // received since.
  fd_ = -1;
  return rc == 0;
}

void CloseInBackground(int fd) {
  if (fd < 0) return;
  try {
    std::thread([fd] { close(fd); }).detach();
  } catch (const std::system_error&) {
    close(fd);
  }
}

ssize_t ReadBlock(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
