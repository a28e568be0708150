#pragma once

#include <cstddef>
#include <string>

#include "platform/files/file_handle.h"

// A whole file mapped into memory; an empty file maps to nothing (Data() null, Size() 0).
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // For reading, a private view; with `onlyPlainFile`, fails on a folder or a device. False when
  // the file cannot be opened or mapped (errno tells why).
  bool MapForReading(const std::string& path, bool onlyPlainFile);
  // The first `size` bytes of `file` (open for reading and writing, at least that long) for
  // writing: what is written lands in the file.
  bool MapForWriting(FileHandle file, size_t size);
  // The mapping will be read once from its start.
  void AdviseSequential();

  void* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};
