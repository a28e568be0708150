#pragma once

#include <cstdint>

#include "platform/files/file_handle.h"

// Starts writing a file out to disk while it is still being written, a window at a time, without
// waiting for it: the flush that makes the whole file durable then finds little left to do.
class EarlyWriteback {
 public:
  // With an invalid `file`, does nothing.
  explicit EarlyWriteback(FileHandle file) : file_(file) {}
  // The file now holds `written` bytes from its start.
  void Wrote(uint64_t written);

 private:
  FileHandle file_;
  uint64_t started_ = 0;
};
