#pragma once

#include <sys/types.h>

#include <cstddef>

// An open file descriptor, closed on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }
  int Get() const { return fd_; }
  // Closes now; false when the close reported an error (a write that did not reach the file).
  bool Close();
  // Hands the descriptor over to the caller, who closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Closes `fd` on a thread of its own: freeing a large file's blocks at its last close takes a
// while, and nobody needs to wait for it. Here and now when no thread can be had.
void CloseInBackground(int fd);

// Reads up to `size` bytes, retrying reads cut short by signals; -1 on error.
ssize_t ReadBlock(int fd, void* buffer, size_t size);

// Writes all `size` bytes; false on error.
bool WriteAll(int fd, const void* data, size_t size);
