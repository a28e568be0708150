#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files/file_handle.h"

// An open file, closed on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(FileHandle handle = FileHandle()) : handle_(handle) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }
  FileHandle Get() const { return handle_; }
  bool Valid() const { return handle_.Valid(); }
  // Closes now; false when the close reported an error (a write that did not reach the file).
  bool Close();
  // Hands the file over to the caller, who closes it.
  FileHandle Release() {
    const FileHandle handle = handle_;
    handle_ = FileHandle();
    return handle;
  }

 private:
  FileHandle handle_;
};

// Closes `file` now; false when the close reported an error.
bool CloseFile(FileHandle file);

// Closes `file` on a thread of its own: freeing a large file's blocks at its last close takes a
// while, and nobody needs to wait for it. Here and now when no thread can be had.
void CloseInBackground(FileHandle file);

// Removes the file at `path` and closes `file`, which holds it open; with `inBackground` the
// close is CloseInBackground's. Where an open file cannot be removed (Windows) the file is
// closed first, on this thread; elsewhere the name goes first and the blocks with the close.
// False when the name could not be removed.
bool RemoveAndClose(const std::string& path, FileHandle file, bool inBackground);

// Reads up to `size` bytes, retrying reads cut short by signals; -1 on error.
int64_t ReadBlock(FileHandle file, void* buffer, size_t size);

// Reads up to `size` bytes at `offset` without moving the file's position, retrying reads cut
// short by signals; -1 on error.
int64_t ReadAt(FileHandle file, void* buffer, size_t size, uint64_t offset);

// Writes all `size` bytes; false on error.
bool WriteAll(FileHandle file, const void* data, size_t size);
