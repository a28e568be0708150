#pragma once

#include <cstdint>

// Starts writing a file out to disk while it is still being written, a window at a time, without
// waiting for it: the flush that makes the whole file durable then finds little left to do.
class EarlyWriteback {
 public:
  // With `fd` -1, does nothing.
  explicit EarlyWriteback(int fd) : fd_(fd) {}
  // The file now holds `written` bytes from its start.
  void Wrote(uint64_t written);

 private:
  int fd_;
  uint64_t started_ = 0;
};
